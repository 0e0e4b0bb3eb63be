#pragma once

#include "recording/AudioBufferMixer.h"
#include "transcription/MultiBufferAccumulator.h"
#include "transcription/TransciptionService.h"

#include <memory>

namespace kestrelune {

class SonioxTranscriptionService;

// An alternative pipeline that mixes both streams into one and sends it over one proxy connection:
// chunks of 100 ms of 16 kHz mono 16-bit audio, the two streams summed. Events pass to the handler
// unchanged.
//
// start() and stop() on the main thread; appendAudioBuffer() on any thread. Always held in a shared
// pointer; the service's handler holds it weakly.
class SingleBufferTranscriptionService final : public TransciptionService,
                                               public std::enable_shared_from_this<SingleBufferTranscriptionService> {
public:
    [[nodiscard]] static std::shared_ptr<SingleBufferTranscriptionService> create(
        std::shared_ptr<SonioxTranscriptionService> transcriptionService);
    ~SingleBufferTranscriptionService() override;

    [[nodiscard]] EventHandler onTranscriptionEvent() const override;
    void setOnTranscriptionEvent(EventHandler handler) override;
    QCoro::Task<void> start() override;
    // Flushes and stops the connection; no end-of-stream signal and no wait for the last text.
    QCoro::Task<void> stop() override;
    void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) override;

    // Two mono 16-bit chunks summed sample by sample, clipped to the 16-bit range; the shorter (or
    // missing) one counts as silence where it ends.
    [[nodiscard]] static QByteArray mix(
        const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk);

private:
    explicit SingleBufferTranscriptionService(std::shared_ptr<SonioxTranscriptionService> transcriptionService);

    std::shared_ptr<SonioxTranscriptionService> m_transcriptionService;
    AudioBufferMixer m_bufferMixer;
    MultiBufferAccumulator m_bufferAccumulator;
    EventHandler m_onTranscriptionEvent = [](const TranscriptionEvent &) {};
};

} // namespace kestrelune
