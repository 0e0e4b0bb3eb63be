#include "transcription/SingleBufferTranscriptionService.h"

#include "transcription/SonioxTranscriptionService.h"

#include <algorithm>

namespace kestrelune {

std::shared_ptr<SingleBufferTranscriptionService> SingleBufferTranscriptionService::create(
    std::shared_ptr<SonioxTranscriptionService> transcriptionService)
{
    return std::shared_ptr<SingleBufferTranscriptionService>(
        new SingleBufferTranscriptionService(std::move(transcriptionService)));
}

SingleBufferTranscriptionService::SingleBufferTranscriptionService(
    std::shared_ptr<SonioxTranscriptionService> transcriptionService)
    // The service takes audio from any thread, so chunks go out from the capture thread that completed them.
    : ChunkedTranscriptionService(
        [weakService = std::weak_ptr(transcriptionService)](
            const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk) {
            if (const auto service = weakService.lock()) {
                service->sendAudio(mix(micChunk, systemChunk));
            }
        })
    , m_transcriptionService(std::move(transcriptionService))
{
}

SingleBufferTranscriptionService::~SingleBufferTranscriptionService() = default;

QCoro::Task<void> SingleBufferTranscriptionService::startClient(EventHandler handler)
{
    co_await m_transcriptionService->start(std::move(handler));
}

QCoro::Task<void> SingleBufferTranscriptionService::stopClient()
{
    co_await m_transcriptionService->stop(true);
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
