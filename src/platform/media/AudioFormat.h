#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrelune {

// The sample type of a PCM format.
enum class AudioCommonFormat {
    float32,
    float64,
    int16,
    int32,
};

// A PCM format: sample type, rate and channel count, and whether the channels share one interleaved
// plane or each has a plane of its own.
struct AudioFormat {
    AudioCommonFormat commonFormat = AudioCommonFormat::float32;
    double sampleRate = 0;
    quint32 channelCount = 0;
    bool interleaved = false;

    // The rate is compared as a number, so a rate that is not a number makes two formats unequal.
    bool operator==(const AudioFormat &) const = default;

    // Whether the media libraries can work with it: a whole rate of at least 1 Hz that fits their
    // integer rates, and 1 to maxChannelCount channels.
    [[nodiscard]] bool isValid() const;
    [[nodiscard]] quint32 bytesPerSample() const;
    // Planes a buffer of this format has: one when interleaved, else one per channel.
    [[nodiscard]] quint32 planeCount() const { return interleaved ? 1 : channelCount; }
    // For instance "2 ch, 44100 Hz, Int16, interleaved".
    [[nodiscard]] QString description() const;

    static constexpr quint32 maxChannelCount = 64;
};

} // namespace kestrelune
