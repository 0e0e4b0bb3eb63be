#pragma once

#include "recording/AudioMixing.h"

#include <QFile>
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

    QCoro::Task<void> mixAudio(QString microphonePath, QString systemAudioPath, QString outputPath) override
    {
        calls.append({ microphonePath, systemAudioPath, outputPath });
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

} // namespace kestrelune::test
