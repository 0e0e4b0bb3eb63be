#include "ToneFiles.h"

#include "platform/media/AudioFileReader.h"
#include "recording/AudioFileWriter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrelune::test {

AudioPCMBuffer toneBuffer(
    const AudioFormat &format, quint32 frames, double frequency, double amplitude, qint64 startFrame)
{
    AudioPCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    const quint32 channels = format.channelCount;
    auto fill = [&](auto sampleOf) {
        using Sample = decltype(sampleOf(0.0));
        for (quint32 plane = 0; plane < format.planeCount(); ++plane) {
            const std::span<Sample> samples = buffer.samples<Sample>(plane);
            const quint32 perFrame = format.interleaved ? channels : 1;
            for (std::size_t index = 0; index < samples.size(); ++index) {
                const double time = double(startFrame + qint64(index / perFrame)) / format.sampleRate;
                samples[index] = sampleOf(amplitude * std::sin(2 * std::numbers::pi * frequency * time));
            }
        }
    };
    switch (format.commonFormat) {
    case AudioCommonFormat::float32:
        fill([](double value) { return float(value); });
        break;
    case AudioCommonFormat::float64:
        fill([](double value) { return value; });
        break;
    case AudioCommonFormat::int16:
        fill([](double value) { return qint16(std::lround(value * 32767)); });
        break;
    case AudioCommonFormat::int32:
        fill([](double value) { return qint32(std::llround(value * 2147483647.0)); });
        break;
    }
    return buffer;
}

AudioFormat floatFormat(double sampleRate, quint32 channelCount, bool interleaved)
{
    return AudioFormat { AudioCommonFormat::float32, sampleRate, channelCount, interleaved };
}

void writeToneFile(
    const QString &path, double seconds, double sampleRate, quint32 channelCount, double frequency, double amplitude)
{
    AudioFileWriter writer(path, sampleRate, channelCount);
    const AudioFormat format = floatFormat(sampleRate, channelCount);
    const auto total = qint64(std::llround(seconds * sampleRate));
    const auto chunk = qint64(sampleRate / 100);
    for (qint64 written = 0; written < total; written += chunk) {
        writer.write(toneBuffer(format, quint32(std::min(chunk, total - written)), frequency, amplitude, written));
    }
    writer.close();
}

std::span<const float> DecodedAudio::window(quint32 channel, double from, double to) const
{
    const std::vector<float> &samples = channels.at(channel);
    const auto first = std::clamp<std::size_t>(std::size_t(from * sampleRate), 0, samples.size());
    const auto last = std::clamp<std::size_t>(std::size_t(to * sampleRate), first, samples.size());
    return std::span<const float>(samples).subspan(first, last - first);
}

DecodedAudio decodeFile(const QString &path)
{
    AudioFileReader reader(path);
    DecodedAudio decoded;
    decoded.container = reader.containerName();
    decoded.codec = reader.codecName();
    decoded.statedDuration = reader.durationSeconds();
    const AudioFormat stored = reader.trackFormat().value_or(AudioFormat {});
    decoded.sampleRate = stored.sampleRate;
    const AudioFormat format = floatFormat(stored.sampleRate, stored.channelCount);
    reader.startDecoding(format);
    decoded.channels.resize(format.channelCount);
    AudioPCMBuffer chunk(format, 4096);
    while (reader.read(chunk) > 0) {
        for (quint32 channel = 0; channel < format.channelCount; ++channel) {
            const std::span<const float> samples = std::as_const(chunk).samples<float>(channel);
            decoded.channels[channel].insert(decoded.channels[channel].end(), samples.begin(), samples.end());
        }
    }
    return decoded;
}

ToneFit fitTone(std::span<const float> samples, double sampleRate, double frequency)
{
    if (samples.empty()) {
        return {};
    }
    const double step = 2 * std::numbers::pi * frequency / sampleRate;
    double sine = 0;
    double cosine = 0;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        sine += samples[index] * std::sin(step * double(index));
        cosine += samples[index] * std::cos(step * double(index));
    }
    sine *= 2 / double(samples.size());
    cosine *= 2 / double(samples.size());
    double leftOver = 0;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const double rest
            = samples[index] - sine * std::sin(step * double(index)) - cosine * std::cos(step * double(index));
        leftOver += rest * rest;
    }
    return { std::hypot(sine, cosine), std::sqrt(leftOver / double(samples.size())) };
}

} // namespace kestrelune::test
