#pragma once

#include <QString>

namespace kestrelune {

class SingleInstance;

// Starts the freshly installed program as a new process of the application. The guard's socket and
// lock are let go first, or the new process would take itself for a later start and hand over to
// this one, which is about to end. When the program cannot be started the guard is claimed again
// and false is returned; the caller quits only on success.
[[nodiscard]] bool relaunchApplication(SingleInstance *instance, const QString &program);

} // namespace kestrelune
