#include "platform/media/AudioPCMBuffer.h"

#include "platform/media/MediaError.h"

#include <algorithm>

namespace kestrelune {

namespace {

// Planes start on cache-line boundaries so vectorised loops over one plane never straddle two planes' data.
constexpr std::size_t planeAlignment = 64;

} // namespace

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat &format, quint32 frameCapacity)
    : m_format(format)
    , m_frameCapacity(frameCapacity)
{
    if (!format.isValid()) {
        throw MediaError(QStringLiteral("Invalid audio format: ") + format.description());
    }
    const std::size_t planeBytes
        = std::size_t(frameCapacity) * format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    m_planeStride = (planeBytes + planeAlignment - 1) / planeAlignment * planeAlignment;
    m_data.resize(m_planeStride * format.planeCount());
}

void AudioPCMBuffer::setFrameLength(quint32 frames)
{
    m_frameLength = std::min(frames, m_frameCapacity);
}

} // namespace kestrelune
