#include "transcription/ChunkedTranscriptionService.h"

#include <cstring>

namespace kestrelune {

namespace {

constexpr PCMAudioFormat chunkFormat { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };
constexpr double chunkDurationSeconds = 0.1;

} // namespace

ChunkedTranscriptionService::ChunkedTranscriptionService(MultiBufferAccumulator::ChunkHandler onChunkReady)
    : m_bufferAccumulator(chunkDurationSeconds, chunkFormat)
{
    m_bufferAccumulator.setOnChunkReady(std::move(onChunkReady));
}

ChunkedTranscriptionService::~ChunkedTranscriptionService() = default;

TransciptionService::EventHandler ChunkedTranscriptionService::onTranscriptionEvent() const
{
    return m_onTranscriptionEvent;
}

void ChunkedTranscriptionService::setOnTranscriptionEvent(EventHandler handler)
{
    m_onTranscriptionEvent = std::move(handler);
}

QCoro::Task<void> ChunkedTranscriptionService::start()
{
    const auto self = shared_from_this();
    auto handler = [weakSelf = weak_from_this()](const TranscriptionEvent &event) {
        if (const auto pipeline = weakSelf.lock(); pipeline && pipeline->m_onTranscriptionEvent) {
            pipeline->m_onTranscriptionEvent(event);
        }
    };
    auto starting = startClient(std::move(handler));
    co_await std::move(starting);
}

QCoro::Task<void> ChunkedTranscriptionService::stop()
{
    const auto self = shared_from_this();
    m_bufferAccumulator.flushRemaining();
    co_await stopClient();
}

void ChunkedTranscriptionService::appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType)
{
    m_bufferAccumulator.append(buffer, streamType);
}

qsizetype ChunkedTranscriptionService::sampleCount(const std::optional<PCMAudioBuffer> &chunk)
{
    return chunk && !chunk->planes.isEmpty() ? chunk->planes.first().size() / qsizetype(sizeof(qint16)) : 0;
}

qint16 ChunkedTranscriptionService::sampleAt(const std::optional<PCMAudioBuffer> &chunk, qsizetype index)
{
    if (index >= sampleCount(chunk)) {
        return 0;
    }
    qint16 sample = 0;
    std::memcpy(&sample, chunk->planes.first().constData() + index * qsizetype(sizeof(qint16)), sizeof sample);
    return sample;
}

} // namespace kestrelune
