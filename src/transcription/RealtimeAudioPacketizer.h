#pragma once

#include "transcription/PCMAudioBuffer.h"

#include <QList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace kestrelune {

class AudioConverter;
class AudioPCMBuffer;

// Turns capture buffers of any rate, sample type and channel layout into packets of exactly one
// packet duration of 16 kHz mono signed 16-bit audio, so a realtime connection receives a steady
// stream of equal messages whatever the capture's buffer size. One converter is kept per source
// format and never drained between buffers, so consecutive buffers resample as one continuous signal.
//
// Not thread-safe: its owner serialises the calls.
class RealtimeAudioPacketizer {
public:
    explicit RealtimeAudioPacketizer(int packetDurationMs = 100, double sampleRate = 16000);
    ~RealtimeAudioPacketizer();
    RealtimeAudioPacketizer(const RealtimeAudioPacketizer &) = delete;
    RealtimeAudioPacketizer &operator=(const RealtimeAudioPacketizer &) = delete;

    [[nodiscard]] const PCMAudioFormat &targetFormat() const { return m_targetFormat; }
    [[nodiscard]] int packetFrameCount() const { return m_packetFrameCount; }
    // Converted samples waiting for the next packet; always fewer than one packet between calls.
    [[nodiscard]] qsizetype pendingFrameCount() const { return qsizetype(m_pendingSamples.size()); }
    // The capture format the current converter was built for; none before the first conversion.
    [[nodiscard]] std::optional<PCMAudioFormat> converterSourceFormat() const { return m_converterSourceFormat; }
    // Room given to one buffer's converted output: the expected frame count plus a margin for what the
    // resampler held back, never less than one packet.
    [[nodiscard]] qint64 outputFrameCapacity(qint64 sourceFrames, double sourceRate) const;

    // The full packets this buffer completes, in order; none for a buffer that cannot be converted
    // (it is dropped and the samples already pending stay).
    [[nodiscard]] QList<PCMAudioBuffer> packetize(const PCMAudioBuffer &buffer);
    // What is pending as at most one short packet; the packetizer is empty afterwards.
    [[nodiscard]] QList<PCMAudioBuffer> flush();

private:
    [[nodiscard]] bool appendConverted(const PCMAudioBuffer &buffer);
    [[nodiscard]] bool needsNewConverter(const PCMAudioFormat &format) const;
    [[nodiscard]] QList<PCMAudioBuffer> drainPackets();
    [[nodiscard]] PCMAudioBuffer makeBuffer(const qint16 *samples, qsizetype count) const;

    PCMAudioFormat m_targetFormat;
    int m_packetFrameCount = 0;
    std::unique_ptr<AudioConverter> m_converter;
    std::optional<PCMAudioFormat> m_converterSourceFormat;
    // Reused from one buffer to the next while they fit, to spare an allocation per capture buffer.
    std::unique_ptr<AudioPCMBuffer> m_converterInput;
    std::unique_ptr<AudioPCMBuffer> m_converterOutput;
    std::vector<qint16> m_pendingSamples;
};

} // namespace kestrelune
