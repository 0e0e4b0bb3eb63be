/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop over a socket pair. The
 * handler writes one byte, the notifier wakes on the other end, and readPendingSignals() emits
 * terminationRequested for each byte. The descriptors are globals because a handler receives no
 * object, and a non-null m_notifier marks the instance that owns them.
 */
#include "platform/desktop/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrelune {
namespace {

constexpr std::array handledSignals { SIGTERM, SIGINT };

// The handler's end and the event loop's end of the pipe; -1 while no instance exists.
std::atomic<int> writeEnd = -1;
int readEnd = -1;

void writeSignalNumber(int signalNumber)
{
    // The handler can interrupt code that is about to look at errno, which write() may change.
    const int savedErrno = errno;
    const int descriptor = writeEnd.load();
    if (descriptor >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request the event loop will read.
        static_cast<void>(::write(descriptor, &byte, 1));
    }
    errno = savedErrno;
}

void restoreDefaultHandlers()
{
    for (const int signalNumber : handledSignals) {
        struct sigaction action { };
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (writeEnd.load() >= 0) {
        return;
    }
    std::array<int, 2> pair {};
    // Non-blocking at both ends: the handler must not hang on a full buffer, and the reading loop
    // must stop once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair.data()) != 0) {
        return;
    }
    readEnd = pair[0];
    writeEnd = pair[1];
    for (const int signalNumber : handledSignals) {
        struct sigaction action { };
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            // When the second signal fails the first is already redirected, so the defaults return
            // before the descriptors close.
            restoreDefaultHandlers();
            ::close(pair[0]);
            ::close(pair[1]);
            readEnd = -1;
            writeEnd = -1;
            return;
        }
    }
    m_notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPendingSignals);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier) {
        return;
    }
    // Handlers go first, then the notifier, then the descriptors, so neither is left using a
    // closed one.
    restoreDefaultHandlers();
    m_notifier.reset();
    const int descriptor = writeEnd.exchange(-1);
    ::close(descriptor);
    ::close(readEnd);
    readEnd = -1;
}

void TerminationSignals::readPendingSignals()
{
    unsigned char signalNumber = 0;
    while (::read(readEnd, &signalNumber, 1) == 1) {
        Q_EMIT terminationRequested(signalNumber);
    }
}

} // namespace kestrelune
