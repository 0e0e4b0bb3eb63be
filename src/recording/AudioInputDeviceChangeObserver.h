#pragma once

#include "platform/audio/PulseContext.h"

#include <functional>
#include <memory>

namespace kestrelune {

// Calls its handler on the main thread whenever the list of input devices or the default input
// device changes, until it is destroyed. Create and destroy it on the main thread.
class AudioInputDeviceChangeObserver {
public:
    [[nodiscard]] static std::unique_ptr<AudioInputDeviceChangeObserver> startObserving(
        std::function<void()> onChange, std::shared_ptr<PulseContext> context = PulseContext::shared());

    AudioInputDeviceChangeObserver(std::function<void()> onChange, std::shared_ptr<PulseContext> context);
    AudioInputDeviceChangeObserver(const AudioInputDeviceChangeObserver &) = delete;
    AudioInputDeviceChangeObserver &operator=(const AudioInputDeviceChangeObserver &) = delete;

private:
    PulseSubscription m_subscription;
};

} // namespace kestrelune
