#include "TestAudioFiles.h"

#include "platform/media/AudioComposition.h"
#include "platform/media/AudioFileOutput.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/M4AExportSession.h"

#include <QFile>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrelune::test {

void writeToneM4A(const QString &path, double seconds, double frequency)
{
    constexpr double sampleRate = 48000;
    const QString capture = path + QStringLiteral(".tone.caf");
    {
        const AudioFormat format { AudioCommonFormat::float32, sampleRate, 1, false };
        AudioFileOutput output(capture, format);
        const auto frames = quint32(std::lround(seconds * sampleRate));
        AudioPCMBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        auto samples = buffer.samples<float>(0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = float(0.1 * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
        }
        output.write(buffer);
    }
    AudioComposition composition;
    if (!composition.addAudioTrack(AudioFileReader(capture), 1)) {
        throw std::runtime_error("the tone's capture file does not read back");
    }
    M4AExportSession(std::move(composition)).exportAudio(path);
    QFile::remove(capture);
}

double secondsOfAudioIn(const QString &path)
{
    AudioFileReader reader(path);
    const AudioFormat format { AudioCommonFormat::float32, 48000, 1, false };
    reader.startDecoding(format);
    AudioPCMBuffer buffer(format, 48000);
    qint64 frames = 0;
    while (const quint32 read = reader.read(buffer)) {
        frames += read;
    }
    return double(frames) / format.sampleRate;
}

} // namespace kestrelune::test
