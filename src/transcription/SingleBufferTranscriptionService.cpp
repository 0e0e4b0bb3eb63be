#include "transcription/SingleBufferTranscriptionService.h"

#include "transcription/SonioxTranscriptionService.h"

#include <algorithm>
#include <cstring>

namespace kestrelune {

namespace {

constexpr PCMAudioFormat chunkFormat { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };

qsizetype sampleCount(const std::optional<PCMAudioBuffer> &chunk)
{
    return chunk && !chunk->planes.isEmpty() ? chunk->planes.first().size() / qsizetype(sizeof(qint16)) : 0;
}

int sampleAt(const std::optional<PCMAudioBuffer> &chunk, qsizetype index)
{
    if (index >= sampleCount(chunk)) {
        return 0;
    }
    qint16 sample = 0;
    std::memcpy(&sample, chunk->planes.first().constData() + index * qsizetype(sizeof(qint16)), sizeof sample);
    return sample;
}

} // namespace

std::shared_ptr<SingleBufferTranscriptionService> SingleBufferTranscriptionService::create(
    std::shared_ptr<SonioxTranscriptionService> transcriptionService)
{
    std::shared_ptr<SingleBufferTranscriptionService> pipeline(
        new SingleBufferTranscriptionService(std::move(transcriptionService)));
    // The service takes audio from any thread, so chunks go out from the capture thread that completed them.
    pipeline->m_bufferAccumulator.setOnChunkReady(
        [weakService = std::weak_ptr(pipeline->m_transcriptionService)](
            const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk) {
            if (const auto service = weakService.lock()) {
                service->sendAudio(mix(micChunk, systemChunk));
            }
        });
    return pipeline;
}

SingleBufferTranscriptionService::SingleBufferTranscriptionService(
    std::shared_ptr<SonioxTranscriptionService> transcriptionService)
    : m_transcriptionService(std::move(transcriptionService))
    , m_bufferAccumulator(0.1, chunkFormat)
{
}

SingleBufferTranscriptionService::~SingleBufferTranscriptionService() = default;

TransciptionService::EventHandler SingleBufferTranscriptionService::onTranscriptionEvent() const
{
    return m_onTranscriptionEvent;
}

void SingleBufferTranscriptionService::setOnTranscriptionEvent(EventHandler handler)
{
    m_onTranscriptionEvent = std::move(handler);
}

QCoro::Task<void> SingleBufferTranscriptionService::start()
{
    const auto self = shared_from_this();
    auto handler = [weakSelf = weak_from_this()](const TranscriptionEvent &event) {
        if (const auto pipeline = weakSelf.lock(); pipeline && pipeline->m_onTranscriptionEvent) {
            pipeline->m_onTranscriptionEvent(event);
        }
    };
    auto starting = m_transcriptionService->start(std::move(handler));
    co_await std::move(starting);
}

QCoro::Task<void> SingleBufferTranscriptionService::stop()
{
    const auto self = shared_from_this();
    m_bufferAccumulator.flushRemaining();
    co_await m_transcriptionService->stop(true);
}

void SingleBufferTranscriptionService::appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType)
{
    m_bufferAccumulator.append(buffer, streamType);
}

QByteArray SingleBufferTranscriptionService::mix(
    const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk)
{
    const qsizetype frames = std::max(sampleCount(micChunk), sampleCount(systemChunk));
    QByteArray audio(frames * qsizetype(sizeof(qint16)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(audio.data());
    for (qsizetype frame = 0; frame < frames; ++frame) {
        samples[frame] = qint16(std::clamp(sampleAt(micChunk, frame) + sampleAt(systemChunk, frame), -32768, 32767));
    }
    return audio;
}

} // namespace kestrelune
