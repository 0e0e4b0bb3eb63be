#pragma once

#include <QProcess>

namespace kestrelune::test {

// Makes a program that a test runs beside itself (an X server, a bus, a sound server, the application)
// end with the test however the test ends, killed or crashed included, together with whatever that
// program starts in turn. Left running, such a program would hold the test's output, which ctest reads
// to its end, and keep its display number, sockets and CPU from every later test.
//
// The program gets SIGKILL from the kernel when the test process dies (when bound on the test's main
// thread: the signal follows the thread that forked), and leads a process group of its own, which a
// watchdog process kills once the test process is gone. It inherits no descriptor of the test's
// beyond its standard input, output and error, which QProcess sets up; the caller keeps those away
// from the test's own output unless the program is to write there.
//
// Call before starting `process`; it replaces any child process modifier set before.
void bindToTest(QProcess &process);

} // namespace kestrelune::test
