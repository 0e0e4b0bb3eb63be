#pragma once

#include "platform/Error.h"
#include "platform/media/AudioFormat.h"
#include "recording/AudioFileWriting.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class AudioConverter;
class AudioFileOutput;

// Writes one recording file: 32-bit float PCM, non-interleaved, at the rate and channel count it is
// made with, in the container the path's extension names (".caf" for capture files). Buffers in any
// other format are converted first by a converter made on demand and kept while the input format
// stays the same. Every write reaches the operating system before it returns, so a recording whose
// process is killed keeps what was written (the file reads back without being finished), and the
// disk every few seconds of audio.
// Not locked: the owner keeps write and close from overlapping.
class AudioFileWriter final : public AudioFileWriting {
public:
    class AudioFileError : public Error {
    public:
        enum class Kind {
            failedToCreateFile,
            failedToWriteBuffer,
            formatMismatch,
            invalidFormat,
            notInitialized,
        };

        // With the file system's error number (errno) when it refused the file.
        [[nodiscard]] static AudioFileError failedToCreateFile(QString message, int systemError = 0);
        [[nodiscard]] static AudioFileError failedToWriteBuffer(QString message, int systemError = 0);
        [[nodiscard]] static AudioFileError formatMismatch(QString message);
        [[nodiscard]] static AudioFileError invalidFormat();
        [[nodiscard]] static AudioFileError notInitialized();

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The payload of the kinds that carry one, else empty.
        [[nodiscard]] const QString &message() const { return m_message; }
        // The file system's error number behind a failed creation or write (ENOSPC, EROFS …); zero otherwise.
        [[nodiscard]] int systemError() const { return m_systemError; }
        [[nodiscard]] QString errorDescription() const override;

        bool operator==(const AudioFileError &other) const
        {
            return m_kind == other.m_kind && m_message == other.m_message && m_systemError == other.m_systemError;
        }

    private:
        AudioFileError(Kind kind, QString message, int systemError = 0);

        Kind m_kind;
        QString m_message;
        int m_systemError;
    };

    // The file system's error number behind a failure to make or write a recording file: an
    // AudioFileError's, or that of a folder that could not be made; zero for any other failure.
    [[nodiscard]] static int systemErrorOf(const std::exception_ptr &failure);

    // Creates the folder chain when it is missing, removes any earlier file at the path and opens the
    // new one; folders and file are owner-only (0700, 0600). Throws AudioFileError, or
    // std::filesystem::filesystem_error when the folder cannot be made.
    AudioFileWriter(const QString &path, double sampleRate, quint32 channelCount);
    ~AudioFileWriter() override;
    AudioFileWriter(const AudioFileWriter &) = delete;
    AudioFileWriter &operator=(const AudioFileWriter &) = delete;

    [[nodiscard]] const QString &filePath() const { return m_filePath; }
    [[nodiscard]] const AudioFormat &audioFormat() const { return m_audioFormat; }

    // A buffer without frames is ignored. Throws AudioFileError; the file stays open either way.
    void write(const AudioPCMBuffer &buffer) override;
    void close() override;

private:
    void writeConverted(const AudioPCMBuffer &buffer);

    std::unique_ptr<AudioFileOutput> m_audioFile;
    QString m_filePath;
    AudioFormat m_audioFormat;
    std::unique_ptr<AudioConverter> m_audioConverter;
    std::optional<AudioFormat> m_converterInputFormat;
};

} // namespace kestrelune
