#include "recording/AudioRouteDetector.h"

#include "platform/audio/PulseContext.h"

#include <algorithm>

namespace kestrelune {
namespace {

template <typename Info>
std::optional<AudioTransportType> transportTypeOf(const std::optional<QList<Info>> &devices, const QString &name)
{
    if (!devices || name.isEmpty()) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(*devices, name, &Info::name);
    return found == devices->end() ? std::nullopt : std::optional(found->transportType());
}

} // namespace

AudioRouteDetector::AudioRouteDetector(std::shared_ptr<PulseContext> context)
    : m_context(std::move(context))
{
}

AudioRouteDetector::AudioRouteDetector()
    : AudioRouteDetector(PulseContext::shared())
{
}

std::optional<AudioTransportType> AudioRouteDetector::defaultDeviceTransportType(DefaultAudioDevice device) const
{
    const auto server = m_context->serverInfo();
    if (!server) {
        return std::nullopt;
    }
    if (device == DefaultAudioDevice::output) {
        return transportTypeOf(m_context->sinks(), server->defaultSinkName);
    }
    return transportTypeOf(m_context->sources(), server->defaultSourceName);
}

} // namespace kestrelune
