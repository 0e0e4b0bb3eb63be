/*
 * Puts each question to the sound server anew on every call and keeps no answer. A query that
 * brings nothing back counts as a no.
 */
#include "recording/PermissionProbes.h"

#include "platform/audio/PulseContext.h"

#include <algorithm>

namespace kestrelune {

bool canReachSoundServer(PulseContext &context)
{
    return context.serverInfo().has_value();
}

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
    // A default sink missing from the list, or listed without a monitor, gives false.
    return found != sinks->end() && !found->monitorSourceName.isEmpty();
}

} // namespace kestrelune
