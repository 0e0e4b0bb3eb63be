#pragma once

#include "transcription/MultiBufferAccumulator.h"
#include "transcription/TransciptionService.h"

#include <memory>

namespace kestrelune {

class SpeechmaticsTranscriptionService;

// An alternative pipeline that sends both streams over one Speechmatics connection as two labelled
// channels: chunks of 100 ms of 16 kHz 16-bit audio, microphone on the first channel and system audio
// on the second, interleaved frame by frame. Events pass to the handler unchanged.
//
// start() and stop() on the main thread; appendAudioBuffer() on any thread. Always held in a shared
// pointer; the client's handler holds it weakly.
class DualChannelTranscriptionService final : public TransciptionService,
                                              public std::enable_shared_from_this<DualChannelTranscriptionService> {
public:
    [[nodiscard]] static std::shared_ptr<DualChannelTranscriptionService> create(
        std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService);
    ~DualChannelTranscriptionService() override;

    [[nodiscard]] EventHandler onTranscriptionEvent() const override;
    void setOnTranscriptionEvent(EventHandler handler) override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) override;

    // Two mono 16-bit chunks as one two-channel interleaved block; the shorter (or missing) one is
    // padded with silence.
    [[nodiscard]] static QByteArray interleave(
        const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk);

private:
    explicit DualChannelTranscriptionService(std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService);

    std::shared_ptr<SpeechmaticsTranscriptionService> m_transcriptionService;
    MultiBufferAccumulator m_bufferAccumulator;
    EventHandler m_onTranscriptionEvent = [](const TranscriptionEvent &) {};
};

} // namespace kestrelune
