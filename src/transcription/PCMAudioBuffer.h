#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace kestrelune {

class AudioPCMBuffer;

enum class PCMSampleType {
    int16,
    int32,
    float32,
    float64,
};

// Interleaved: one plane with the channels' samples alternating frame by frame. Planar: one plane
// per channel.
enum class PCMLayout {
    interleaved,
    planar,
};

struct PCMAudioFormat {
    double sampleRate = 0;
    PCMSampleType sampleType = PCMSampleType::int16;
    int channelCount = 0;
    PCMLayout layout = PCMLayout::interleaved;

    [[nodiscard]] int bytesPerSample() const;
    [[nodiscard]] bool isValid() const;

    bool operator==(const PCMAudioFormat &) const = default;
};

// One captured buffer of PCM audio in native byte order, as capture hands it to a transcription
// pipeline. A value: the planes share their bytes when copied, so it crosses threads cheaply.
struct PCMAudioBuffer {
    PCMAudioFormat format;
    QList<QByteArray> planes;

    // Whole frames held; 0 for a buffer that is not valid.
    [[nodiscard]] qint64 frameCount() const;
    // A valid format, the plane count its layout calls for, planes of equal size holding whole frames.
    [[nodiscard]] bool isValid() const;

    bool operator==(const PCMAudioBuffer &) const = default;
};

// Samples converted to 16-bit interleaved frames, as a transcription service takes them.
[[nodiscard]] PCMAudioBuffer transcriptionPayload(const AudioPCMBuffer &buffer);

} // namespace kestrelune
