#include "transcription/MultiBufferAccumulator.h"

#include "foundation/ClientDiagnostics.h"
#include "platform/Error.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/AudioPCMBuffer.h"
#include "transcription/PCMMediaFormat.h"

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrelune {

MultiBufferAccumulator::MultiBufferAccumulator(double chunkDurationSeconds, PCMAudioFormat targetFormat)
    : m_chunkDurationSeconds(chunkDurationSeconds)
    , m_targetFormat(targetFormat)
{
}

MultiBufferAccumulator::~MultiBufferAccumulator() = default;

void MultiBufferAccumulator::setOnChunkReady(ChunkHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_onChunkReady = std::move(handler);
}

void MultiBufferAccumulator::append(const PCMAudioBuffer &buffer, StreamType streamType)
{
    const std::lock_guard lock(m_mutex);
    appendBuffer(buffer, stateOf(streamType));
    if (!isChunkReady()) {
        return;
    }
    std::optional<PCMAudioBuffer> micChunk = convertAccumulated(m_micState);
    std::optional<PCMAudioBuffer> systemChunk = convertAccumulated(m_screenState);
    if (m_onChunkReady) {
        m_onChunkReady(micChunk, systemChunk);
    }
    empty(m_micState);
    empty(m_screenState);
}

void MultiBufferAccumulator::flushRemaining()
{
    const std::lock_guard lock(m_mutex);
    if (m_micState.framesAccumulated > 0 || m_screenState.framesAccumulated > 0) {
        std::optional<PCMAudioBuffer> micChunk = convertAccumulated(m_micState);
        std::optional<PCMAudioBuffer> systemChunk = convertAccumulated(m_screenState);
        if (m_onChunkReady) {
            m_onChunkReady(micChunk, systemChunk);
        }
    }
    empty(m_micState);
    empty(m_screenState);
}

qint64 MultiBufferAccumulator::framesAccumulated(StreamType streamType) const
{
    const std::lock_guard lock(m_mutex);
    return (streamType == StreamType::microphone ? m_micState : m_screenState).framesAccumulated;
}

qint64 MultiBufferAccumulator::capacity(StreamType streamType) const
{
    const std::lock_guard lock(m_mutex);
    return (streamType == StreamType::microphone ? m_micState : m_screenState).capacity;
}

MultiBufferAccumulator::AudioStreamState &MultiBufferAccumulator::stateOf(StreamType streamType)
{
    return streamType == StreamType::microphone ? m_micState : m_screenState;
}

void MultiBufferAccumulator::appendBuffer(const PCMAudioBuffer &buffer, AudioStreamState &state)
{
    if (!buffer.isValid()) {
        return;
    }
    if (!state.sourceFormat) {
        state.sourceFormat = buffer.format;
    }
    if (!state.buffer) {
        state.buffer = PCMAudioBuffer { buffer.format, QList<QByteArray>(buffer.planes.size()) };
        state.capacity = qint64(buffer.format.sampleRate * m_chunkDurationSeconds * 1.5);
    }
    // Samples of another format would be misread as the chunk's own.
    if (buffer.format != state.buffer->format) {
        return;
    }
    const qint64 newCount = state.framesAccumulated + buffer.frameCount();
    if (newCount > state.capacity) {
        ClientDiagnostics::printLine(
            u" Buffer overflow: "_s + QString::number(newCount) + u" > "_s + QString::number(state.capacity));
        return;
    }
    for (qsizetype plane = 0; plane < buffer.planes.size(); ++plane) {
        state.buffer->planes[plane].append(buffer.planes.at(plane));
    }
    state.framesAccumulated = newCount;
}

bool MultiBufferAccumulator::isChunkReady() const
{
    if (!m_micState.sourceFormat || !m_screenState.sourceFormat) {
        return false;
    }
    return m_micState.framesAccumulated >= qint64(m_micState.sourceFormat->sampleRate * m_chunkDurationSeconds)
        && m_screenState.framesAccumulated >= qint64(m_screenState.sourceFormat->sampleRate * m_chunkDurationSeconds);
}

std::optional<PCMAudioBuffer> MultiBufferAccumulator::convertAccumulated(AudioStreamState &state)
{
    if (!state.buffer || !state.sourceFormat || state.framesAccumulated == 0) {
        return std::nullopt;
    }
    const PCMAudioFormat &source = state.buffer->format;
    if (source == m_targetFormat) {
        return state.buffer;
    }
    if (!state.converter || state.converterFormat != source) {
        state.converter = AudioConverter::create(mediaFormatOf(source), mediaFormatOf(m_targetFormat));
        state.converterFormat = source;
    }
    const auto outputFrames = qint64(double(state.framesAccumulated) * m_targetFormat.sampleRate / source.sampleRate);
    if (!state.converter || outputFrames <= 0 || outputFrames > std::numeric_limits<int>::max()
        || state.framesAccumulated > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    try {
        AudioPCMBuffer input(state.converter->inputFormat(), quint32(state.framesAccumulated));
        input.setFrameLength(quint32(state.framesAccumulated));
        for (qsizetype plane = 0; plane < state.buffer->planes.size(); ++plane) {
            const QByteArray &bytes = state.buffer->planes.at(plane);
            std::memcpy(input.plane(quint32(plane)), bytes.constData(), std::size_t(bytes.size()));
        }
        AudioPCMBuffer output(state.converter->outputFormat(), quint32(outputFrames));
        if (!state.converter->convert(input, output)) {
            ClientDiagnostics::printLine(u"Conversion error: the audio could not be converted"_s);
            return std::nullopt;
        }
        const quint32 planeCount = output.format().planeCount();
        const std::size_t planeBytes = std::size_t(output.frameLength()) * output.format().bytesPerSample()
            * (output.format().interleaved ? output.format().channelCount : 1);
        PCMAudioBuffer chunk { m_targetFormat, {} };
        for (quint32 plane = 0; plane < planeCount; ++plane) {
            chunk.planes.append(QByteArray(reinterpret_cast<const char *>(output.plane(plane)), qsizetype(planeBytes)));
        }
        return chunk;
    } catch (const std::exception &error) {
        ClientDiagnostics::printLine(u"Conversion error: "_s + describeError(error));
        return std::nullopt;
    }
}

void MultiBufferAccumulator::empty(AudioStreamState &state)
{
    state.sourceFormat.reset();
    state.buffer.reset();
    state.framesAccumulated = 0;
    state.capacity = 0;
}

} // namespace kestrelune
