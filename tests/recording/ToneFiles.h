#pragma once

#include "platform/media/AudioFormat.h"
#include "platform/media/AudioPCMBuffer.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrelune::test {

// A sine tone in any PCM format, the same in every channel, continuing from `startFrame`.
[[nodiscard]] AudioPCMBuffer toneBuffer(
    const AudioFormat &format, quint32 frames, double frequency, double amplitude, qint64 startFrame = 0);

// The float format of capture files, for building input buffers.
[[nodiscard]] AudioFormat floatFormat(double sampleRate, quint32 channelCount, bool interleaved = false);

// Writes `seconds` of a tone through the recording's file writer, in 10 ms buffers.
void writeToneFile(
    const QString &path, double seconds, double sampleRate, quint32 channelCount, double frequency, double amplitude);

// A whole file decoded to float channels at its own rate, with what libavformat says about it.
struct DecodedAudio {
    QString container;
    QString codec;
    std::optional<double> statedDuration;
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    [[nodiscard]] qint64 frames() const { return channels.empty() ? 0 : qint64(channels.front().size()); }
    [[nodiscard]] double seconds() const { return double(frames()) / sampleRate; }
    // One channel's samples from `from` to `to` seconds.
    [[nodiscard]] std::span<const float> window(quint32 channel, double from, double to) const;
};

// Throws MediaError when the file cannot be read.
[[nodiscard]] DecodedAudio decodeFile(const QString &path);

// The sine of one frequency that best matches the samples: its amplitude, and the root mean square
// of what is left once it is taken away (distortion, gaps, clicks, other tones).
struct ToneFit {
    double amplitude = 0;
    double residual = 0;
};

[[nodiscard]] ToneFit fitTone(std::span<const float> samples, double sampleRate, double frequency);

} // namespace kestrelune::test
