#pragma once

#include "platform/Error.h"
#include "platform/media/AudioExportSession.h"
#include "recording/AudioMixing.h"

#include <QString>

#include <memory>

namespace kestrelune {

class AppLogger;

// Sums the microphone file and the system-audio file from time zero into an M4A file: the export
// goes to a temporary file next to the output and is renamed into place, and only then are the
// sources deleted. Decoding, mixing and encoding run on a worker thread, a frame at a time, so the
// caller's thread is never blocked and a recording's audio never has to fit in memory. Keeps no
// state between calls; callable from any thread with an event loop.
class AudioMixer final : public AudioMixing {
public:
    class AudioMixerError : public Error {
    public:
        enum class Kind {
            // No step raises it; it stays one of the error's cases for callers that tell them apart.
            failedToLoadAsset,
            failedToCreateComposition,
            exportFailed,
            invalidInput,
        };

        AudioMixerError(Kind kind, QString message, int systemError = 0);

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] const QString &message() const { return m_message; }
        // The operating system's error number behind a failed export (ENOSPC for a full disk); zero
        // when the system reported none.
        [[nodiscard]] int systemError() const { return m_systemError; }
        [[nodiscard]] QString errorDescription() const override;

        bool operator==(const AudioMixerError &other) const
        {
            return m_kind == other.m_kind && m_message == other.m_message && m_systemError == other.m_systemError;
        }

    private:
        Kind m_kind;
        QString m_message;
        int m_systemError = 0;
    };

    explicit AudioMixer(
        std::shared_ptr<AppLogger> appLogger, AudioExportSessionFactory exportSessionFactory = &makeAudioExportSession);

    [[nodiscard]] QCoro::Task<void> mixAudio(
        QString microphonePath, QString systemAudioPath, QString outputPath) override;

private:
    std::shared_ptr<AppLogger> m_appLogger;
    AudioExportSessionFactory m_exportSessionFactory;
};

} // namespace kestrelune
