#pragma once

#include "transcription/PCMAudioBuffer.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace kestrelune::test {

// A capture buffer in any format whose every channel carries the same signal, sample(frame) on the
// scale -1 to 1 for the frame's position in the whole stream.
inline PCMAudioBuffer makeBuffer(
    const PCMAudioFormat &format, qint64 firstFrame, qint64 frames, const std::function<double(qint64)> &sample)
{
    const int planeCount = format.layout == PCMLayout::interleaved ? 1 : format.channelCount;
    const int samplesPerFrame = format.layout == PCMLayout::interleaved ? format.channelCount : 1;
    const int bytes = format.bytesPerSample();
    QList<QByteArray> planes;
    for (int plane = 0; plane < planeCount; ++plane) {
        planes.append(QByteArray(qsizetype(frames * samplesPerFrame * bytes), '\0'));
    }
    for (qint64 frame = 0; frame < frames; ++frame) {
        const double value = sample(firstFrame + frame);
        for (int plane = 0; plane < planeCount; ++plane) {
            char *target = planes[plane].data() + frame * samplesPerFrame * bytes;
            for (int channel = 0; channel < samplesPerFrame; ++channel, target += bytes) {
                switch (format.sampleType) {
                case PCMSampleType::int16: {
                    const auto v = qint16(std::lround(value * 32767));
                    std::memcpy(target, &v, sizeof v);
                    break;
                }
                case PCMSampleType::int32: {
                    const auto v = qint32(std::llround(value * 2147483647.0));
                    std::memcpy(target, &v, sizeof v);
                    break;
                }
                case PCMSampleType::float32: {
                    const auto v = float(value);
                    std::memcpy(target, &v, sizeof v);
                    break;
                }
                case PCMSampleType::float64:
                    std::memcpy(target, &value, sizeof value);
                    break;
                }
            }
        }
    }
    return PCMAudioBuffer { format, planes };
}

inline std::function<double(qint64)> sine(double frequency, double sampleRate, double amplitude = 0.5)
{
    return [=](qint64 frame) {
        return amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / sampleRate);
    };
}

// 16 kHz mono 16-bit buffers holding exactly these samples.
inline PCMAudioBuffer makeTargetBuffer(const QList<qint16> &samples)
{
    return PCMAudioBuffer { { 16000, PCMSampleType::int16, 1, PCMLayout::interleaved },
        { QByteArray(
            reinterpret_cast<const char *>(samples.constData()), samples.size() * qsizetype(sizeof(qint16))) } };
}

inline QList<qint16> samplesOf(const QByteArray &bytes)
{
    QList<qint16> samples(bytes.size() / qsizetype(sizeof(qint16)));
    std::memcpy(samples.data(), bytes.constData(), std::size_t(samples.size()) * sizeof(qint16));
    return samples;
}

} // namespace kestrelune::test
