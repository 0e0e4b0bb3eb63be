#include "transcription/DualChannelTranscriptionService.h"

#include "transcription/QueuedResumption.h"
#include "transcription/SpeechmaticsTranscriptionService.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace kestrelune {

std::shared_ptr<DualChannelTranscriptionService> DualChannelTranscriptionService::create(
    std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService)
{
    return std::shared_ptr<DualChannelTranscriptionService>(
        new DualChannelTranscriptionService(std::move(transcriptionService)));
}

DualChannelTranscriptionService::DualChannelTranscriptionService(
    std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService)
    // The chunks come from the capture threads; the connection belongs to the main thread.
    : ChunkedTranscriptionService(
        [weakClient = std::weak_ptr(transcriptionService)](
            const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk) {
            const QByteArray audio = interleave(micChunk, systemChunk);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weakClient, audio] {
                    if (const auto client = weakClient.lock()) {
                        client->sendAudio(audio);
                    }
                },
                Qt::QueuedConnection);
        })
    , m_transcriptionService(std::move(transcriptionService))
{
}

DualChannelTranscriptionService::~DualChannelTranscriptionService() = default;

QCoro::Task<void> DualChannelTranscriptionService::startClient(EventHandler handler)
{
    co_await m_transcriptionService->connect(std::move(handler));
}

QCoro::Task<void> DualChannelTranscriptionService::stopClient()
{
    // The flushed audio was queued for the main thread; it goes out before the connection closes.
    co_await QueuedResumption {};
    co_await m_transcriptionService->disconnect();
}

QByteArray DualChannelTranscriptionService::interleave(
    const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk)
{
    const qsizetype frames = std::max(sampleCount(micChunk), sampleCount(systemChunk));
    QByteArray audio(frames * 2 * qsizetype(sizeof(qint16)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(audio.data());
    for (qsizetype frame = 0; frame < frames; ++frame) {
        samples[2 * frame] = sampleAt(micChunk, frame);
        samples[2 * frame + 1] = sampleAt(systemChunk, frame);
    }
    return audio;
}

} // namespace kestrelune
