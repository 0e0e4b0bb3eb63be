#include "transcription/RealtimeAudioPacketizer.h"

#include "platform/media/AudioConverter.h"
#include "platform/media/AudioPCMBuffer.h"
#include "transcription/PCMMediaFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrelune {

namespace {

// A margin for the frames a resampler releases late, on top of a buffer's expected output.
constexpr qint64 resamplerMarginFrames = 32;

// A reusable buffer that holds at least `frames`, remade only when it is too small.
[[nodiscard]] bool ensureCapacity(std::unique_ptr<AudioPCMBuffer> &buffer, const AudioFormat &format, qint64 frames)
{
    if (frames > qint64(std::numeric_limits<int>::max())) {
        return false;
    }
    if (!buffer || buffer->format() != format || buffer->frameCapacity() < quint64(frames)) {
        buffer = std::make_unique<AudioPCMBuffer>(format, quint32(frames));
    }
    return true;
}

} // namespace

RealtimeAudioPacketizer::RealtimeAudioPacketizer(int packetDurationMs, double sampleRate)
    : m_targetFormat { sampleRate, PCMSampleType::int16, 1, PCMLayout::interleaved }
    , m_packetFrameCount(int(packetDurationMs * sampleRate / 1000))
{
    m_pendingSamples.reserve(2 * std::size_t(m_packetFrameCount));
}

RealtimeAudioPacketizer::~RealtimeAudioPacketizer() = default;

qint64 RealtimeAudioPacketizer::outputFrameCapacity(qint64 sourceFrames, double sourceRate) const
{
    const auto expected = qint64(double(sourceFrames) * m_targetFormat.sampleRate / sourceRate);
    return std::max<qint64>(m_packetFrameCount, expected + resamplerMarginFrames);
}

QList<PCMAudioBuffer> RealtimeAudioPacketizer::packetize(const PCMAudioBuffer &buffer)
{
    if (!appendConverted(buffer)) {
        return {};
    }
    return drainPackets();
}

bool RealtimeAudioPacketizer::appendConverted(const PCMAudioBuffer &buffer)
{
    if (!buffer.isValid()) {
        return false;
    }
    if (buffer.format == m_targetFormat) {
        const QByteArray &plane = buffer.planes.first();
        const auto *samples = reinterpret_cast<const qint16 *>(plane.constData());
        m_pendingSamples.insert(m_pendingSamples.end(), samples, samples + plane.size() / qsizetype(sizeof(qint16)));
        return true;
    }
    if (!m_converter || needsNewConverter(buffer.format)) {
        m_converterSourceFormat = buffer.format;
        m_converter = AudioConverter::create(mediaFormatOf(buffer.format), mediaFormatOf(m_targetFormat));
        if (!m_converter) {
            return false;
        }
    }
    const qint64 frames = buffer.frameCount();
    try {
        if (!ensureCapacity(m_converterInput, m_converter->inputFormat(), frames)
            || !ensureCapacity(m_converterOutput, m_converter->outputFormat(),
                outputFrameCapacity(frames, buffer.format.sampleRate))) {
            return false;
        }
    } catch (const std::exception &) {
        return false;
    }
    m_converterInput->setFrameLength(quint32(frames));
    for (qsizetype plane = 0; plane < buffer.planes.size(); ++plane) {
        const QByteArray &bytes = buffer.planes.at(plane);
        std::memcpy(m_converterInput->plane(quint32(plane)), bytes.constData(), std::size_t(bytes.size()));
    }
    if (!m_converter->convert(*m_converterInput, *m_converterOutput) || m_converterOutput->frameLength() == 0) {
        return false;
    }
    const auto samples = std::as_const(*m_converterOutput).samples<qint16>(0);
    m_pendingSamples.insert(m_pendingSamples.end(), samples.begin(), samples.end());
    return true;
}

bool RealtimeAudioPacketizer::needsNewConverter(const PCMAudioFormat &format) const
{
    return !m_converterSourceFormat || *m_converterSourceFormat != format;
}

QList<PCMAudioBuffer> RealtimeAudioPacketizer::drainPackets()
{
    const auto packetSize = std::size_t(m_packetFrameCount);
    if (packetSize == 0 || m_pendingSamples.size() < packetSize) {
        return {};
    }
    QList<PCMAudioBuffer> packets;
    std::size_t consumed = 0;
    while (m_pendingSamples.size() - consumed >= packetSize) {
        packets.append(makeBuffer(m_pendingSamples.data() + consumed, qsizetype(packetSize)));
        consumed += packetSize;
    }
    m_pendingSamples.erase(m_pendingSamples.begin(), m_pendingSamples.begin() + std::ptrdiff_t(consumed));
    return packets;
}

QList<PCMAudioBuffer> RealtimeAudioPacketizer::flush()
{
    if (m_pendingSamples.empty()) {
        return {};
    }
    PCMAudioBuffer packet = makeBuffer(m_pendingSamples.data(), qsizetype(m_pendingSamples.size()));
    m_pendingSamples.clear();
    return { std::move(packet) };
}

PCMAudioBuffer RealtimeAudioPacketizer::makeBuffer(const qint16 *samples, qsizetype count) const
{
    return PCMAudioBuffer {
        m_targetFormat,
        { QByteArray(reinterpret_cast<const char *>(samples), count * qsizetype(sizeof(qint16))) },
    };
}

} // namespace kestrelune
