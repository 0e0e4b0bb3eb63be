#pragma once

#include "platform/audio/AudioTransportType.h"

#include <memory>
#include <optional>

namespace kestrelune {

class PulseContext;

enum class DefaultAudioDevice {
    output,
    input,
};

// Tells how the default output or input device is attached, so the system-audio capture can skip
// recording what the built-in microphone already hears from the built-in speakers. Keeps no state.
class AudioRouteDetector {
public:
    explicit AudioRouteDetector(std::shared_ptr<PulseContext> context);
    // On the process's shared connection to the sound server.
    AudioRouteDetector();

    // Nothing when the server cannot be reached or has no such default device.
    [[nodiscard]] std::optional<AudioTransportType> defaultDeviceTransportType(DefaultAudioDevice device) const;

private:
    std::shared_ptr<PulseContext> m_context;
};

} // namespace kestrelune
