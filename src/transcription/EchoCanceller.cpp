#include "transcription/EchoCanceller.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace kestrelune {

namespace {

template <typename Sample> [[nodiscard]] std::span<const Sample> samplesOf(const QByteArray &plane)
{
    return { reinterpret_cast<const Sample *>(plane.constData()), std::size_t(plane.size()) / sizeof(Sample) };
}

} // namespace

EchoCanceller::EchoCanceller(float threshold, int holdFrames)
    : m_threshold(threshold)
    , m_holdFrames(holdFrames)
{
}

void EchoCanceller::observeSystemPacket(const PCMAudioBuffer &packet)
{
    bool audible = false;
    if (!packet.planes.isEmpty()) {
        const QByteArray &plane = packet.planes.first();
        if (packet.format.sampleType == PCMSampleType::float32) {
            const auto samples = samplesOf<float>(plane);
            audible = std::any_of(
                samples.begin(), samples.end(), [this](float sample) { return std::abs(sample) > m_threshold; });
        } else if (packet.format.sampleType == PCMSampleType::int16) {
            const auto samples = samplesOf<qint16>(plane);
            audible = std::any_of(samples.begin(), samples.end(),
                [this](qint16 sample) { return std::abs(float(sample)) / 32768.0F > m_threshold; });
        }
    }
    m_lastSpeakerHadAudio = audible;
    if (audible) {
        m_silenceFramesRemaining = m_holdFrames;
    }
}

void EchoCanceller::gateMicrophonePacket(PCMAudioBuffer &packet)
{
    if (!m_lastSpeakerHadAudio && m_silenceFramesRemaining <= 0) {
        return;
    }
    for (QByteArray &plane : packet.planes) {
        plane.fill('\0');
    }
    const qint64 frames = packet.frameCount();
    m_silenceFramesRemaining = int(std::max<qint64>(0, m_silenceFramesRemaining - frames));
}

} // namespace kestrelune
