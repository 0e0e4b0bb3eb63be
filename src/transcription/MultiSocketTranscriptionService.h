#pragma once

#include "transcription/EchoCanceller.h"
#include "transcription/RealtimeAudioPacketizer.h"
#include "transcription/TransciptionService.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class ServiceContainer;
class SonioxTranscriptionService;
class UserDefaults;

// The transcription pipeline of a recording: one realtime connection per audio stream (microphone and
// system audio), each fed 100 ms packets of 16 kHz mono 16-bit audio, with an echo gate that silences
// the microphone while the system audio plays. Every partial or committed event of either stream is
// handed on in its speaker variant, with a speaker number unique across both streams for the current
// recording; other events pass unchanged and carry no stream.
//
// start(), stop() and teardown on the main thread; appendAudioBuffer() on any thread, the two streams
// at the same time if need be. Always held in a shared pointer; the services' handlers hold it weakly.
class MultiSocketTranscriptionService final : public TransciptionService,
                                              public std::enable_shared_from_this<MultiSocketTranscriptionService> {
public:
    struct Timings {
        // How long stop() waits for each stream's end after finalizing it, and how often it looks.
        std::chrono::milliseconds finishedStreamWait { std::chrono::seconds(2) };
        std::chrono::milliseconds finishedStreamPollInterval { 50 };
    };

    [[nodiscard]] static std::shared_ptr<MultiSocketTranscriptionService> create(bool shouldStartMicDiarizationAtZero,
        std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
        std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService);
    [[nodiscard]] static std::shared_ptr<MultiSocketTranscriptionService> create(bool shouldStartMicDiarizationAtZero,
        std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
        std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService, Timings timings);
    // Two proxy services labelled "nova_2", "microphone" and "system", built from the container.
    [[nodiscard]] static std::shared_ptr<MultiSocketTranscriptionService> create(
        bool shouldStartMicDiarizationAtZero, ServiceContainer &container, std::shared_ptr<UserDefaults> defaults);
    ~MultiSocketTranscriptionService() override;
    MultiSocketTranscriptionService(const MultiSocketTranscriptionService &) = delete;
    MultiSocketTranscriptionService &operator=(const MultiSocketTranscriptionService &) = delete;

    [[nodiscard]] EventHandler onTranscriptionEvent() const override;
    void setOnTranscriptionEvent(EventHandler handler) override;

    // Resets the speaker numbering, then starts the microphone stream and the system stream in turn;
    // the first failure is thrown and nothing started before it is undone.
    QCoro::Task<void> start() override;
    // Flushes both packetizers, then finishes both streams side by side: each is finalized, given up to
    // the finished-stream wait to report its end, and stopped. Never fails.
    QCoro::Task<void> stop() override;
    void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) override;

private:
    enum class SpeakerStream {
        microphone,
        system,
    };

    struct SpeakerCacheKey {
        SpeakerStream stream = SpeakerStream::microphone;
        qint64 rawSpeakerNumber = 0;
        bool operator==(const SpeakerCacheKey &) const = default;
    };
    friend size_t qHash(const SpeakerCacheKey &key, size_t seed) noexcept
    {
        return qHashMulti(seed, int(key.stream), key.rawSpeakerNumber);
    }

    // Packets cut from one stream's buffers; its lock keeps them in cut order up to the socket.
    struct StreamPackets {
        std::mutex mutex;
        RealtimeAudioPacketizer packetizer { 100, 16000 };
    };

    MultiSocketTranscriptionService(bool shouldStartMicDiarizationAtZero,
        std::shared_ptr<SonioxTranscriptionService> micTranscriptionService,
        std::shared_ptr<SonioxTranscriptionService> speakerTranscriptionService, Timings timings);

    [[nodiscard]] std::function<void(const TranscriptionEvent &)> forwardingHandler(StreamType streamType);
    void forwardTranscriptionEvent(const TranscriptionEvent &event, StreamType streamType);
    [[nodiscard]] qint64 resolveSpeakerNumber(StreamType streamType, std::optional<qint64> rawSpeaker);
    [[nodiscard]] qint64 speakerNumber(const SpeakerCacheKey &key);
    void resetSpeakerNumbering();
    void gate(QList<PCMAudioBuffer> &packets, StreamType streamType);
    void send(const QList<PCMAudioBuffer> &packets, StreamType streamType);
    QCoro::Task<void> finishStreamService(std::shared_ptr<SonioxTranscriptionService> service);

    std::shared_ptr<SonioxTranscriptionService> m_micTranscriptionService;
    std::shared_ptr<SonioxTranscriptionService> m_speakerTranscriptionService;
    StreamPackets m_micPackets;
    StreamPackets m_speakerPackets;
    // Taken inside a stream's lock, never the other way round.
    std::mutex m_echoMutex;
    EchoCanceller m_echoCanceller { 0.01F, 1920 };
    const bool m_shouldStartMicDiarizationAtZero;
    std::mutex m_speakerNumberMutex;
    QHash<SpeakerCacheKey, qint64> m_speakerNumberCache;
    std::optional<SpeakerCacheKey> m_firstMicSpeakerKey;
    qint64 m_nextSpeakerNumber = 1;
    EventHandler m_onTranscriptionEvent = [](const TranscriptionEvent &) {};
    Timings m_timings;
};

} // namespace kestrelune
