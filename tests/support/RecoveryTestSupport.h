#pragma once

#include "foundation/AppLogger.h"
#include "foundation/SystemLogWriter.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioFileWriter.h"
#include "recording/AudioMixer.h"
#include "recording/AudioMixing.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestrelune::test {

// Stands in for the real mixer: records its calls and, when it succeeds, does what the real one
// promises (output written, sources deleted).
class FakeAudioMixer final : public AudioMixing {
public:
    QList<QStringList> calls;
    bool fails = false;
    // When set, a mix waits for it before it succeeds or fails, as a long export does.
    QFuture<void> held;

    QCoro::Task<void> mixAudio(QString microphonePath, QString systemAudioPath, QString outputPath) override
    {
        calls.append({ microphonePath, systemAudioPath, outputPath });
        if (held.isValid()) {
            co_await held;
        }
        if (fails) {
            throw std::runtime_error("mix failed");
        }
        QFile output(outputPath);
        if (!output.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the output");
        }
        output.write("merged audio");
        output.close();
        QFile::remove(microphonePath);
        QFile::remove(systemAudioPath);
        co_return;
    }
};

// Writes a file with the given bytes, making nothing else.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write a test file");
    }
}

// A fifth of a second of silence through the recording's own file writer, as a capture file.
inline void writeCaptureFile(const QString &path)
{
    constexpr double sampleRate = 48000;
    AudioFileWriter writer(path, sampleRate, 1);
    AudioPCMBuffer silence(AudioFormat { AudioCommonFormat::float32, sampleRate, 1, false }, 9600);
    silence.setFrameLength(silence.frameCapacity());
    writer.write(silence);
    writer.close();
}

// A capture file as a recording killed before its first buffer leaves it: the header alone, never
// finished.
inline void writeHeaderOnlyCaptureFile(const QString &path)
{
    const QString beingWritten = path + QStringLiteral("-open.caf");
    AudioFileWriter writer(beingWritten, 48000, 1);
    if (!QFile::copy(beingWritten, path)) {
        throw std::runtime_error("cannot copy a capture file");
    }
    writer.close();
    QFile::remove(beingWritten);
}

// The application's mixer, logging into a folder and nowhere else.
inline std::shared_ptr<AudioMixer> makeAudioMixer(const QString &logsFolder)
{
    class SilentSystemLog final : public SystemLogWriter {
    public:
        void write(const SystemLogRecord &) override { }
    };
    AppLogger::Options options;
    options.logsFolder = logsFolder;
    options.subsystem = QStringLiteral("test.kestrelune");
    options.systemLog = std::make_shared<SilentSystemLog>();
    return std::make_shared<AudioMixer>(std::make_shared<AppLogger>(std::move(options)));
}

} // namespace kestrelune::test
