#pragma once

#include "transcription/ChunkedTranscriptionService.h"

#include <memory>

namespace kestrelune {

class SonioxTranscriptionService;

// An alternative pipeline that mixes both streams into one and sends it over one proxy connection,
// the two streams summed.
class SingleBufferTranscriptionService final : public ChunkedTranscriptionService {
public:
    [[nodiscard]] static std::shared_ptr<SingleBufferTranscriptionService> create(
        std::shared_ptr<SonioxTranscriptionService> transcriptionService);
    ~SingleBufferTranscriptionService() override;

    // Two mono 16-bit chunks summed sample by sample, clipped to the 16-bit range; the shorter (or
    // missing) one counts as silence where it ends.
    [[nodiscard]] static QByteArray mix(
        const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk);

private:
    explicit SingleBufferTranscriptionService(std::shared_ptr<SonioxTranscriptionService> transcriptionService);

    QCoro::Task<void> startClient(EventHandler handler) override;
    // Stops the connection; no end-of-stream signal and no wait for the last text.
    QCoro::Task<void> stopClient() override;

    std::shared_ptr<SonioxTranscriptionService> m_transcriptionService;
};

} // namespace kestrelune
