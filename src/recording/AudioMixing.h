#pragma once

#include <QCoroTask>
#include <QString>

namespace kestrelune {

// Merges a recording's microphone and system-audio files into the one M4A file that is uploaded.
class AudioMixing {
public:
    virtual ~AudioMixing() = default;

    // On success the output holds both sources summed from time zero and both sources are deleted.
    // On failure the output and both sources are as they were. Fails with AudioMixer::AudioMixerError,
    // MediaError when a source cannot be read, or std::filesystem::filesystem_error when the result
    // cannot be moved into place.
    [[nodiscard]] virtual QCoro::Task<void> mixAudio(
        QString microphonePath, QString systemAudioPath, QString outputPath)
        = 0;
};

} // namespace kestrelune
