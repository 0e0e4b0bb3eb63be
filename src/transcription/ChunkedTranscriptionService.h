#pragma once

#include "transcription/MultiBufferAccumulator.h"
#include "transcription/TransciptionService.h"

#include <memory>

namespace kestrelune {

// What the alternative pipelines share: both streams gathered into pairs of chunks of 100 ms of 16 kHz
// mono 16-bit audio for the subclass to send, and every event of its client passed to the handler
// unchanged.
//
// start() and stop() on the main thread; appendAudioBuffer() on any thread. Always held in a shared
// pointer; the client's handler holds it weakly.
class ChunkedTranscriptionService : public TransciptionService,
                                    public std::enable_shared_from_this<ChunkedTranscriptionService> {
public:
    ~ChunkedTranscriptionService() override;

    [[nodiscard]] EventHandler onTranscriptionEvent() const final;
    void setOnTranscriptionEvent(EventHandler handler) final;
    QCoro::Task<void> start() final;
    // Flushes what either stream holds, then stops the client.
    QCoro::Task<void> stop() final;
    void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) final;

protected:
    // `onChunkReady` runs on the capture thread that completed a pair.
    explicit ChunkedTranscriptionService(MultiBufferAccumulator::ChunkHandler onChunkReady);

    // `handler` forwards every event to the pipeline's handler while the pipeline exists.
    virtual QCoro::Task<void> startClient(EventHandler handler) = 0;
    virtual QCoro::Task<void> stopClient() = 0;

    [[nodiscard]] static qsizetype sampleCount(const std::optional<PCMAudioBuffer> &chunk);
    // Silence past the chunk's end.
    [[nodiscard]] static qint16 sampleAt(const std::optional<PCMAudioBuffer> &chunk, qsizetype index);

private:
    MultiBufferAccumulator m_bufferAccumulator;
    EventHandler m_onTranscriptionEvent = [](const TranscriptionEvent &) {};
};

} // namespace kestrelune
