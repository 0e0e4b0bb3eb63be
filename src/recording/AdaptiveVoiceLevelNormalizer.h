#pragma once

#include "recording/AudioBufferNormalizing.h"

#include <mutex>

namespace kestrelune {

// Moves the peak level of speech into a target band with a gain that follows the signal from buffer
// to buffer, and limits every sample to a ceiling. Any thread; the gain is guarded by a lock.
class AdaptiveVoiceLevelNormalizer final : public AudioBufferNormalizing {
public:
    struct Settings {
        float minAmplitude = 0.04F;
        float maxAmplitude = 0.2F;
        float smoothing = 0.25F;
        float limiterCeiling = 0.98F;

        bool operator==(const Settings &) const = default;
    };

    AdaptiveVoiceLevelNormalizer() = default;
    explicit AdaptiveVoiceLevelNormalizer(Settings settings);

    [[nodiscard]] const Settings &settings() const { return m_settings; }
    [[nodiscard]] float currentGain() const;

    // Only 32-bit float buffers are changed; a silent buffer leaves the gain as it is.
    void apply(AudioPCMBuffer &buffer) override;
    void reset() override;

private:
    Settings m_settings;
    mutable std::mutex m_lock;
    float m_currentGain = 1.0F;
};

} // namespace kestrelune
