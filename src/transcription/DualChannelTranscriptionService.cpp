#include "transcription/DualChannelTranscriptionService.h"

#include "transcription/QueuedResumption.h"
#include "transcription/SpeechmaticsTranscriptionService.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstring>

namespace kestrelune {

namespace {

constexpr PCMAudioFormat chunkFormat { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved };

qsizetype sampleCount(const std::optional<PCMAudioBuffer> &chunk)
{
    return chunk && !chunk->planes.isEmpty() ? chunk->planes.first().size() / qsizetype(sizeof(qint16)) : 0;
}

qint16 sampleAt(const std::optional<PCMAudioBuffer> &chunk, qsizetype index)
{
    if (index >= sampleCount(chunk)) {
        return 0;
    }
    qint16 sample = 0;
    std::memcpy(&sample, chunk->planes.first().constData() + index * qsizetype(sizeof(qint16)), sizeof sample);
    return sample;
}

} // namespace

std::shared_ptr<DualChannelTranscriptionService> DualChannelTranscriptionService::create(
    std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService)
{
    std::shared_ptr<DualChannelTranscriptionService> pipeline(
        new DualChannelTranscriptionService(std::move(transcriptionService)));
    // The chunks come from the capture threads; the connection belongs to the main thread.
    pipeline->m_bufferAccumulator.setOnChunkReady(
        [weakClient = std::weak_ptr(pipeline->m_transcriptionService)](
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
        });
    return pipeline;
}

DualChannelTranscriptionService::DualChannelTranscriptionService(
    std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService)
    : m_transcriptionService(std::move(transcriptionService))
    , m_bufferAccumulator(0.1, chunkFormat)
{
}

DualChannelTranscriptionService::~DualChannelTranscriptionService() = default;

TransciptionService::EventHandler DualChannelTranscriptionService::onTranscriptionEvent() const
{
    return m_onTranscriptionEvent;
}

void DualChannelTranscriptionService::setOnTranscriptionEvent(EventHandler handler)
{
    m_onTranscriptionEvent = std::move(handler);
}

QCoro::Task<void> DualChannelTranscriptionService::start()
{
    const auto self = shared_from_this();
    auto handler = [weakSelf = weak_from_this()](const TranscriptionEvent &event) {
        if (const auto pipeline = weakSelf.lock(); pipeline && pipeline->m_onTranscriptionEvent) {
            pipeline->m_onTranscriptionEvent(event);
        }
    };
    auto connecting = m_transcriptionService->connect(std::move(handler));
    co_await std::move(connecting);
}

QCoro::Task<void> DualChannelTranscriptionService::stop()
{
    const auto self = shared_from_this();
    m_bufferAccumulator.flushRemaining();
    co_await QueuedResumption {};
    co_await m_transcriptionService->disconnect();
}

void DualChannelTranscriptionService::appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType)
{
    m_bufferAccumulator.append(buffer, streamType);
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
