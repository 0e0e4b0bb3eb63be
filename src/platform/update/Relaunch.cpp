/*
 * Gives up the guard, starts the program without arguments, and undoes the first step on failure.
 */
#include "platform/update/Relaunch.h"

#include "platform/desktop/SingleInstance.h"

#include <QProcess>

namespace kestrelune {

bool relaunchApplication(SingleInstance *instance, const QString &program)
{
    if (instance != nullptr) {
        instance->release();
    }
    // Detached, so the new process outlives this one.
    if (QProcess::startDetached(program, {})) {
        return true;
    }
    if (instance != nullptr) {
        instance->claim();
    }
    return false;
}

} // namespace kestrelune
