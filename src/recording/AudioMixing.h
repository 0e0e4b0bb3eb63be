#pragma once

#include <QCoroTask>
#include <QString>

namespace kestrelune {

// Merges a recording's microphone and system-audio files into the one M4A file that is uploaded.
class AudioMixing {
public:
    virtual ~AudioMixing() = default;

    // On success the output holds both sources summed from time zero and both sources are deleted
    // (what is no longer a regular file at a source's path, such as a symbolic link, is left and logged).
    // On failure the output and both sources are as they were. Fails with AudioMixer::AudioMixerError,
    // MediaError when a source cannot be read, or std::filesystem::filesystem_error when the result
    // cannot be moved into place.
    [[nodiscard]] virtual QCoro::Task<void> mixAudio(
        QString microphonePath, QString systemAudioPath, QString outputPath)
        = 0;
};

// Whether a file next to the output is the temporary export of a mix of that output, which a mix
// killed before moving its result into place leaves behind: the output's name without its extension,
// "-export-", a UUID, and the output's extension ("m4a" when it has none).
[[nodiscard]] bool isTemporaryExportName(const QString &fileName, const QString &outputName);

} // namespace kestrelune
