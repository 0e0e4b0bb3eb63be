#include "transcription/MultiSocketTranscriptionService.h"

#include "foundation/Cancellation.h"
#include "transcription/QueuedResumption.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace kestrelune {

std::shared_ptr<MultiSocketTranscriptionService> MultiSocketTranscriptionService::create(
    bool shouldStartMicDiarizationAtZero, std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
    std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService)
{
    return create(shouldStartMicDiarizationAtZero, std::move(micTranscriptionService),
        std::move(speakerTranscriptionService), Timings {});
}

std::shared_ptr<MultiSocketTranscriptionService> MultiSocketTranscriptionService::create(
    bool shouldStartMicDiarizationAtZero, std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
    std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService, Timings timings)
{
    return std::shared_ptr<MultiSocketTranscriptionService>(
        new MultiSocketTranscriptionService(shouldStartMicDiarizationAtZero, std::move(micTranscriptionService),
            std::move(speakerTranscriptionService), timings));
}

std::shared_ptr<MultiSocketTranscriptionService> MultiSocketTranscriptionService::create(
    bool shouldStartMicDiarizationAtZero, ServiceContainer &container, std::shared_ptr<UserDefaults> defaults)
{
    auto mic = SonioxTranscriptionService::create(
        u"nova_2"_s, u"microphone"_s, SonioxTranscriptionService::Dependencies::fromContainer(container, defaults));
    auto system = SonioxTranscriptionService::create(
        u"nova_2"_s, u"system"_s, SonioxTranscriptionService::Dependencies::fromContainer(container, defaults));
    return create(shouldStartMicDiarizationAtZero, std::move(mic), std::move(system));
}

MultiSocketTranscriptionService::MultiSocketTranscriptionService(bool shouldStartMicDiarizationAtZero,
    std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
    std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService, Timings timings)
    : m_micTranscriptionService(std::move(micTranscriptionService))
    , m_speakerTranscriptionService(std::move(speakerTranscriptionService))
    , m_shouldStartMicDiarizationAtZero(shouldStartMicDiarizationAtZero)
    , m_timings(timings)
{
}

MultiSocketTranscriptionService::~MultiSocketTranscriptionService() = default;

TransciptionService::EventHandler MultiSocketTranscriptionService::onTranscriptionEvent() const
{
    return m_onTranscriptionEvent;
}

void MultiSocketTranscriptionService::setOnTranscriptionEvent(EventHandler handler)
{
    m_onTranscriptionEvent = std::move(handler);
}

QCoro::Task<void> MultiSocketTranscriptionService::start()
{
    const auto self = shared_from_this();
    resetSpeakerNumbering();
    auto micStart = m_micTranscriptionService->start(forwardingHandler(StreamType::microphone));
    co_await std::move(micStart);
    auto speakerStart = m_speakerTranscriptionService->start(forwardingHandler(StreamType::system));
    co_await std::move(speakerStart);
}

void MultiSocketTranscriptionService::appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType)
{
    StreamPackets &stream = streamType == StreamType::microphone ? m_micPackets : m_speakerPackets;
    const std::lock_guard streamLock(stream.mutex);
    QList<PCMAudioBuffer> packets = stream.packetizer.packetize(buffer);
    if (packets.isEmpty()) {
        return;
    }
    gate(packets, streamType);
    send(packets, streamType);
}

QCoro::Task<void> MultiSocketTranscriptionService::stop()
{
    const auto self = shared_from_this();
    // Audio the capture threads queued for the sockets before stop() goes out before the rest.
    co_await QueuedResumption {};
    QList<PCMAudioBuffer> speakerPackets;
    QList<PCMAudioBuffer> micPackets;
    {
        const std::lock_guard speakerLock(m_speakerPackets.mutex);
        speakerPackets = m_speakerPackets.packetizer.flush();
        gate(speakerPackets, StreamType::system);
    }
    {
        const std::lock_guard micLock(m_micPackets.mutex);
        micPackets = m_micPackets.packetizer.flush();
        gate(micPackets, StreamType::microphone);
    }
    send(micPackets, StreamType::microphone);
    send(speakerPackets, StreamType::system);

    auto micFinished = finishStreamService(m_micTranscriptionService);
    auto speakerFinished = finishStreamService(m_speakerTranscriptionService);
    co_await std::move(micFinished);
    co_await std::move(speakerFinished);
}

void MultiSocketTranscriptionService::gate(QList<PCMAudioBuffer> &packets, StreamType streamType)
{
    const std::lock_guard echoLock(m_echoMutex);
    for (PCMAudioBuffer &packet : packets) {
        if (streamType == StreamType::system) {
            m_echoCanceller.observeSystemPacket(packet);
        } else {
            m_echoCanceller.gateMicrophonePacket(packet);
        }
    }
}

void MultiSocketTranscriptionService::send(const QList<PCMAudioBuffer> &packets, StreamType streamType)
{
    SonioxTranscriptionService &service
        = streamType == StreamType::microphone ? *m_micTranscriptionService : *m_speakerTranscriptionService;
    for (const PCMAudioBuffer &packet : packets) {
        service.sendAudio(packet.planes.first());
    }
}

QCoro::Task<void> MultiSocketTranscriptionService::finishStreamService(
    std::shared_ptr<SonioxTranscriptionService> service)
{
    service->socket().beginFinalizing();
    co_await service->finalize();
    QElapsedTimer waited;
    waited.start();
    while (!service->didReceiveFinishedStream()
        && std::chrono::milliseconds(waited.elapsed()) < m_timings.finishedStreamWait) {
        try {
            co_await sleepFor(m_timings.finishedStreamPollInterval, CancellationToken {});
        } catch (const CancelledError &) {
            // An early wake-up only means looking again sooner; the overall wait stays bounded.
        }
    }
    co_await service->stop(true);
}

std::function<void(const TranscriptionEvent &)> MultiSocketTranscriptionService::forwardingHandler(
    StreamType streamType)
{
    return [weakSelf = weak_from_this(), streamType](const TranscriptionEvent &event) {
        if (const auto self = weakSelf.lock()) {
            self->forwardTranscriptionEvent(event, streamType);
        }
    };
}

void MultiSocketTranscriptionService::forwardTranscriptionEvent(const TranscriptionEvent &event, StreamType streamType)
{
    using Event = TranscriptionEvent;
    TranscriptionEvent forwarded = event;
    if (const auto *partial = event.as<Event::PartialTranscript>()) {
        forwarded.value = Event::PartialTranscriptWithSpeaker { partial->text, resolveSpeakerNumber(streamType, {}) };
    } else if (const auto *partial = event.as<Event::PartialTranscriptWithSpeaker>()) {
        forwarded.value = Event::PartialTranscriptWithSpeaker { partial->text,
            resolveSpeakerNumber(streamType, partial->speakerNumber) };
    } else if (const auto *committed = event.as<Event::CommittedTranscript>()) {
        forwarded.value = Event::CommittedTranscriptWithSpeaker { committed->text, resolveSpeakerNumber(streamType, {}),
            std::nullopt, std::nullopt };
    } else if (const auto *committed = event.as<Event::CommittedTranscriptWithSpeaker>()) {
        forwarded.value = Event::CommittedTranscriptWithSpeaker { committed->text,
            resolveSpeakerNumber(streamType, committed->speakerNumber), committed->startMs, committed->endMs };
    }
    if (m_onTranscriptionEvent) {
        m_onTranscriptionEvent(forwarded);
    }
}

qint64 MultiSocketTranscriptionService::resolveSpeakerNumber(StreamType streamType, std::optional<qint64> rawSpeaker)
{
    const std::lock_guard lock(m_speakerNumberMutex);
    const SpeakerStream stream
        = streamType == StreamType::microphone ? SpeakerStream::microphone : SpeakerStream::system;
    if (!rawSpeaker) {
        if (stream == SpeakerStream::microphone) {
            return 0;
        }
        return speakerNumber({ SpeakerStream::system, 0 });
    }
    if (stream == SpeakerStream::microphone && m_shouldStartMicDiarizationAtZero && !m_firstMicSpeakerKey) {
        m_firstMicSpeakerKey = SpeakerCacheKey { SpeakerStream::microphone, *rawSpeaker };
        m_speakerNumberCache.insert(*m_firstMicSpeakerKey, 0);
        return 0;
    }
    return speakerNumber({ stream, *rawSpeaker });
}

qint64 MultiSocketTranscriptionService::speakerNumber(const SpeakerCacheKey &key)
{
    const auto cached = m_speakerNumberCache.constFind(key);
    if (cached != m_speakerNumberCache.constEnd()) {
        return *cached;
    }
    const qint64 number = m_nextSpeakerNumber++;
    m_speakerNumberCache.insert(key, number);
    return number;
}

void MultiSocketTranscriptionService::resetSpeakerNumbering()
{
    const std::lock_guard lock(m_speakerNumberMutex);
    m_speakerNumberCache.clear();
    m_firstMicSpeakerKey.reset();
    m_nextSpeakerNumber = 1;
}

} // namespace kestrelune
