#include "recording/AdaptiveVoiceLevelNormalizer.h"

#include "platform/media/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>

namespace kestrelune {

AdaptiveVoiceLevelNormalizer::AdaptiveVoiceLevelNormalizer(Settings settings)
    : m_settings(settings)
{
}

float AdaptiveVoiceLevelNormalizer::currentGain() const
{
    const std::lock_guard lock(m_lock);
    return m_currentGain;
}

void AdaptiveVoiceLevelNormalizer::apply(AudioPCMBuffer &buffer)
{
    if (buffer.format().commonFormat != AudioCommonFormat::float32) {
        return;
    }
    const quint32 planes = buffer.format().planeCount();
    float peak = 0;
    for (quint32 plane = 0; plane < planes; ++plane) {
        for (const float sample : buffer.samples<float>(plane)) {
            peak = std::max(peak, std::abs(sample));
        }
    }
    if (peak == 0) {
        return;
    }

    float gain = 0;
    {
        const std::lock_guard lock(m_lock);
        const float level = peak * m_currentGain;
        float target = m_currentGain;
        if (level < m_settings.minAmplitude) {
            target = m_settings.minAmplitude / peak;
        } else if (level > m_settings.maxAmplitude) {
            target = m_settings.maxAmplitude / peak;
        }
        // Without a cap, near-silence would be raised into the band and the noise floor with it; the
        // band's own width is as much as quiet speech needs.
        target = std::min(target, m_settings.maxAmplitude / m_settings.minAmplitude);
        m_currentGain += m_settings.smoothing * (target - m_currentGain);
        gain = m_currentGain;
    }

    const float ceiling = m_settings.limiterCeiling;
    for (quint32 plane = 0; plane < planes; ++plane) {
        for (float &sample : buffer.samples<float>(plane)) {
            sample = std::clamp(sample * gain, -ceiling, ceiling);
        }
    }
}

void AdaptiveVoiceLevelNormalizer::reset()
{
    const std::lock_guard lock(m_lock);
    m_currentGain = 1.0F;
}

} // namespace kestrelune
