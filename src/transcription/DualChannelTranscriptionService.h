#pragma once

#include "transcription/ChunkedTranscriptionService.h"

#include <memory>

namespace kestrelune {

class SpeechmaticsTranscriptionService;

// An alternative pipeline that sends both streams over one Speechmatics connection as two labelled
// channels: microphone on the first channel and system audio on the second, interleaved frame by frame.
class DualChannelTranscriptionService final : public ChunkedTranscriptionService {
public:
    [[nodiscard]] static std::shared_ptr<DualChannelTranscriptionService> create(
        std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService);
    ~DualChannelTranscriptionService() override;

    // Two mono 16-bit chunks as one two-channel interleaved block; the shorter (or missing) one is
    // padded with silence.
    [[nodiscard]] static QByteArray interleave(
        const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk);

private:
    explicit DualChannelTranscriptionService(std::shared_ptr<SpeechmaticsTranscriptionService> transcriptionService);

    QCoro::Task<void> startClient(EventHandler handler) override;
    QCoro::Task<void> stopClient() override;

    std::shared_ptr<SpeechmaticsTranscriptionService> m_transcriptionService;
};

} // namespace kestrelune
