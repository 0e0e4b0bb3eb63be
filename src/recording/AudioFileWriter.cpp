#include "recording/AudioFileWriter.h"

#include "platform/files/FileSystemPath.h"
#include "platform/files/OwnerOnlyFiles.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/AudioFileOutput.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/MediaError.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>

namespace kestrelune {

using namespace Qt::StringLiterals;

namespace {

// The shortest text that reads back as the same number, with at least one fractional digit:
// 44100 is written "44100.0".
QString rateText(double rate)
{
    QString text = QString::number(rate, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(rate) && !text.contains(u'.') && !text.contains(u'e')) {
        text += u".0"_s;
    }
    return text;
}

} // namespace

AudioFileWriter::AudioFileError::AudioFileError(Kind kind, QString message, int systemError)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_systemError(systemError)
{
}

AudioFileWriter::AudioFileError AudioFileWriter::AudioFileError::failedToCreateFile(QString message, int systemError)
{
    return AudioFileError(Kind::failedToCreateFile, std::move(message), systemError);
}

AudioFileWriter::AudioFileError AudioFileWriter::AudioFileError::failedToWriteBuffer(QString message, int systemError)
{
    return AudioFileError(Kind::failedToWriteBuffer, std::move(message), systemError);
}

AudioFileWriter::AudioFileError AudioFileWriter::AudioFileError::formatMismatch(QString message)
{
    return AudioFileError(Kind::formatMismatch, std::move(message));
}

AudioFileWriter::AudioFileError AudioFileWriter::AudioFileError::invalidFormat()
{
    return AudioFileError(Kind::invalidFormat, {});
}

AudioFileWriter::AudioFileError AudioFileWriter::AudioFileError::notInitialized()
{
    return AudioFileError(Kind::notInitialized, {});
}

QString AudioFileWriter::AudioFileError::errorDescription() const
{
    switch (m_kind) {
    case Kind::failedToCreateFile:
        return u"Failed to create audio file: "_s + m_message;
    case Kind::failedToWriteBuffer:
        return u"Failed to write audio buffer: "_s + m_message;
    case Kind::formatMismatch:
        return u"Format mismatch: "_s + m_message;
    case Kind::invalidFormat:
        return QStringLiteral("Invalid audio format");
    case Kind::notInitialized:
        return QStringLiteral("Audio file not initialized");
    }
    return {};
}

int AudioFileWriter::systemErrorOf(const std::exception_ptr &failure)
{
    if (!failure) {
        return 0;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AudioFileError &error) {
        return error.systemError();
    } catch (const std::filesystem::filesystem_error &error) {
        return error.code().category() == std::generic_category() ? error.code().value() : 0;
    } catch (...) {
        return 0;
    }
}

AudioFileWriter::AudioFileWriter(const QString &path, double sampleRate, quint32 channelCount)
{
    // An empty path would name the working folder, which the removal below must never touch.
    if (path.isEmpty()) {
        throw AudioFileError::failedToCreateFile(QStringLiteral("The file path is empty"));
    }
    m_filePath = QFileInfo(path).absoluteFilePath();
    const std::filesystem::path file = fileSystemPath(m_filePath);
    if (const std::filesystem::path folder = file.parent_path(); !std::filesystem::exists(folder)) {
        if (!ownerOnly::makeFolder(QFile::decodeName(folder.c_str()))) {
            const int cause = errno;
            throw std::filesystem::filesystem_error("Could not create the recording folder", folder,
                std::error_code(cause != 0 ? cause : EIO, std::generic_category()));
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);

    m_audioFormat.commonFormat = AudioCommonFormat::float32;
    m_audioFormat.sampleRate = sampleRate;
    m_audioFormat.channelCount = channelCount;
    m_audioFormat.interleaved = false;
    if (!m_audioFormat.isValid()) {
        throw AudioFileError::invalidFormat();
    }
    try {
        m_audioFile = std::make_unique<AudioFileOutput>(m_filePath, m_audioFormat);
    } catch (const MediaError &error) {
        throw AudioFileError::failedToCreateFile(error.errorDescription(), error.systemError());
    }
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const AudioPCMBuffer &buffer)
{
    if (!m_audioFile) {
        throw AudioFileError::notInitialized();
    }
    if (buffer.frameLength() == 0) {
        return;
    }
    if (buffer.format() != m_audioFormat) {
        writeConverted(buffer);
        return;
    }
    try {
        m_audioFile->write(buffer);
    } catch (const MediaError &error) {
        throw AudioFileError::failedToWriteBuffer(error.errorDescription(), error.systemError());
    }
}

void AudioFileWriter::writeConverted(const AudioPCMBuffer &buffer)
{
    const AudioFormat &input = buffer.format();
    if (!m_converterInputFormat || *m_converterInputFormat != input || !m_audioConverter) {
        // Both are replaced even when no converter can be made, so the next buffer tries again.
        m_audioConverter = AudioConverter::create(input, m_audioFormat);
        m_converterInputFormat = input;
    }
    if (!m_audioConverter) {
        throw AudioFileError::formatMismatch(QStringLiteral("Unable to create converter from %1 to %2")
                                                 .arg(input.description(), m_audioFormat.description()));
    }

    const double ratio = m_audioFormat.sampleRate / input.sampleRate;
    const double frames = std::ceil(double(buffer.frameLength()) * ratio);
    const auto capacity = quint32(std::clamp(frames, 1.0, double(std::numeric_limits<quint32>::max())));
    std::optional<AudioPCMBuffer> output;
    try {
        output.emplace(m_audioFormat, capacity);
    } catch (const std::bad_alloc &) {
        throw AudioFileError::invalidFormat();
    }
    if (!m_audioConverter->convert(buffer, *output)) {
        throw AudioFileError::formatMismatch(QStringLiteral("Conversion failed from %1Hz to %2Hz")
                                                 .arg(rateText(input.sampleRate), rateText(m_audioFormat.sampleRate)));
    }
    // An empty result is input the resampler holds back for its look-ahead; it is written with the
    // following buffers.
    if (output->frameLength() == 0) {
        return;
    }
    try {
        m_audioFile->write(*output);
    } catch (const MediaError &error) {
        throw AudioFileError::failedToWriteBuffer(error.errorDescription(), error.systemError());
    }
}

void AudioFileWriter::close()
{
    m_audioFile.reset();
}

} // namespace kestrelune
