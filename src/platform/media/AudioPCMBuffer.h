#pragma once

#include "platform/media/AudioFormat.h"

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrelune {

// PCM samples in one format: room for `frameCapacity` frames, of which the first `frameLength` hold audio.
class AudioPCMBuffer {
public:
    // Throws MediaError when the format is not valid. The samples start as silence and the length at 0.
    AudioPCMBuffer(const AudioFormat &format, quint32 frameCapacity);

    [[nodiscard]] const AudioFormat &format() const { return m_format; }
    [[nodiscard]] quint32 frameCapacity() const { return m_frameCapacity; }
    [[nodiscard]] quint32 frameLength() const { return m_frameLength; }
    // Clamped to the capacity.
    void setFrameLength(quint32 frames);
    // When the first frame was captured, on the monotonic clock; nothing when that is not known.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> captureTime() const { return m_captureTime; }
    void setCaptureTime(std::optional<std::chrono::steady_clock::time_point> time) { m_captureTime = time; }

    // The start of a plane's bytes, for code that hands planes to the media libraries.
    [[nodiscard]] quint8 *plane(quint32 index) { return m_data.data() + index * m_planeStride; }
    [[nodiscard]] const quint8 *plane(quint32 index) const { return m_data.data() + index * m_planeStride; }

    // A plane's samples up to the frame length: one channel, or every channel of each frame in turn
    // when interleaved. Sample must match the format's sample type.
    template <typename Sample> [[nodiscard]] std::span<Sample> samples(quint32 planeIndex)
    {
        return { reinterpret_cast<Sample *>(plane(planeIndex)), samplesPerPlane() };
    }
    template <typename Sample> [[nodiscard]] std::span<const Sample> samples(quint32 planeIndex) const
    {
        return { reinterpret_cast<const Sample *>(plane(planeIndex)), samplesPerPlane() };
    }

private:
    [[nodiscard]] std::size_t samplesPerPlane() const
    {
        return std::size_t(m_frameLength) * (m_format.interleaved ? m_format.channelCount : 1);
    }

    AudioFormat m_format;
    quint32 m_frameCapacity = 0;
    quint32 m_frameLength = 0;
    std::size_t m_planeStride = 0;
    std::vector<quint8> m_data;
    std::optional<std::chrono::steady_clock::time_point> m_captureTime;
};

} // namespace kestrelune
