#pragma once

#include "transcription/PCMAudioBuffer.h"
#include "transcription/StreamType.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class AudioConverter;

// Collects microphone and system-audio buffers until both streams hold one chunk of audio, converts
// both chunks to one target format and hands them over together. A stream that receives nothing
// holds back both until flushRemaining(); a stream that runs more than half a chunk ahead of the other
// drops what does not fit. Each stream keeps one converter per source format, not drained between
// chunks, so its audio resamples as one continuous signal.
//
// Thread-safe: capture threads may append both streams at the same time; the handler runs on the
// thread whose buffer completed the pair, one pair at a time.
class MultiBufferAccumulator {
public:
    // Either chunk may be missing (nothing to convert, or the conversion failed).
    using ChunkHandler = std::function<void(
        const std::optional<PCMAudioBuffer> &micChunk, const std::optional<PCMAudioBuffer> &systemChunk)>;

    MultiBufferAccumulator(double chunkDurationSeconds, PCMAudioFormat targetFormat);
    ~MultiBufferAccumulator();
    MultiBufferAccumulator(const MultiBufferAccumulator &) = delete;
    MultiBufferAccumulator &operator=(const MultiBufferAccumulator &) = delete;

    void setOnChunkReady(ChunkHandler handler);
    [[nodiscard]] const PCMAudioFormat &targetFormat() const { return m_targetFormat; }

    // Adds the buffer to its stream and hands over a pair when both streams hold a chunk.
    void append(const PCMAudioBuffer &buffer, StreamType streamType);
    // Hands over what either stream holds (a stream without frames gives none), then empties both.
    void flushRemaining();

    // Frames a stream holds; for tests and diagnostics.
    [[nodiscard]] qint64 framesAccumulated(StreamType streamType) const;
    // Room a stream's chunk buffer has: one and a half chunks at its source rate; 0 before its first buffer.
    [[nodiscard]] qint64 capacity(StreamType streamType) const;

private:
    struct AudioStreamState {
        std::optional<PCMAudioFormat> sourceFormat;
        std::optional<PCMAudioBuffer> buffer;
        qint64 framesAccumulated = 0;
        qint64 capacity = 0;
        std::unique_ptr<AudioConverter> converter;
        std::optional<PCMAudioFormat> converterFormat;
    };

    void appendBuffer(const PCMAudioBuffer &buffer, AudioStreamState &state);
    [[nodiscard]] bool isChunkReady() const;
    [[nodiscard]] std::optional<PCMAudioBuffer> convertAccumulated(AudioStreamState &state);
    static void empty(AudioStreamState &state);
    [[nodiscard]] AudioStreamState &stateOf(StreamType streamType);

    double m_chunkDurationSeconds;
    PCMAudioFormat m_targetFormat;
    mutable std::mutex m_mutex;
    AudioStreamState m_micState;
    AudioStreamState m_screenState;
    ChunkHandler m_onChunkReady;
};

} // namespace kestrelune
