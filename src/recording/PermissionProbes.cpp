#include "recording/PermissionProbes.h"

#include "platform/audio/PulseContext.h"

#include <algorithm>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xlib.h>

namespace kestrelune {

bool canCaptureMicrophone(PulseContext &context)
{
    const auto sources = context.sources();
    return sources && std::ranges::any_of(*sources, [](const PulseSourceInfo &source) { return !source.isMonitor(); });
}

bool canCaptureSystemAudio(PulseContext &context)
{
    const auto server = context.serverInfo();
    if (!server || server->defaultSinkName.isEmpty()) {
        return false;
    }
    const auto sinks = context.sinks();
    if (!sinks) {
        return false;
    }
    const auto found = std::ranges::find(*sinks, server->defaultSinkName, &PulseSinkInfo::name);
    return found != sinks->end() && !found->monitorSourceName.isEmpty();
}

bool canUseKeyboardExtensions(const std::optional<QByteArray> &displayName)
{
    Display *display = XOpenDisplay(displayName ? displayName->constData() : nullptr);
    if (!display) {
        return false;
    }
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    const bool available = XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError) != False
        && XQueryExtension(display, "RECORD", &opcode, &firstEvent, &firstError) != False;
    XCloseDisplay(display);
    return available;
}

} // namespace kestrelune
