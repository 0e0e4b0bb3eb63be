#include "recording/AudioMixer.h"

#include "foundation/AppLogger.h"
#include "platform/files/FileSystemPath.h"
#include "platform/media/AudioComposition.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/MediaError.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>

#include <filesystem>

namespace kestrelune {

using namespace Qt::StringLiterals;

namespace {

using AudioMixerError = AudioMixer::AudioMixerError;

QString exportExtension(const QFileInfo &output)
{
    return output.suffix().isEmpty() ? QStringLiteral("m4a") : output.suffix();
}

// In the output's folder, named as isTemporaryExportName recognises it, with a new UUID in upper case.
QString temporaryExportPath(const QString &outputPath)
{
    const QFileInfo output(outputPath);
    return output.path() + u'/' + output.completeBaseName() + u"-export-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' + exportExtension(output);
}

void addSource(AudioComposition &composition, const QString &path, int trackID, const QString &name)
{
    AudioFileReader asset(path);
    if (!asset.hasAudioTrack()) {
        throw AudioMixerError(AudioMixerError::Kind::failedToCreateComposition,
            QStringLiteral("No audio track found in %1 asset").arg(name));
    }
    if (!composition.addAudioTrack(std::move(asset), trackID)) {
        throw AudioMixerError(AudioMixerError::Kind::failedToCreateComposition,
            QStringLiteral("Cannot create composition track for %1").arg(name));
    }
}

void removeQuietly(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(fileSystemPath(path), ignored);
}

void logFailedDeletion(AppLogger &logger, const QString &path, const QString &label, const QString &reason)
{
    logger.log(QStringLiteral("Failed to delete temporary %1 audio file").arg(label), AppLogCategory::recording,
        AppLogLevel::error, { { QStringLiteral("path"), path }, { QStringLiteral("error"), reason } });
}

// Only a regular file is deleted: a symbolic link or a folder found at a source's path is not the
// capture file that was mixed, and is left as it is.
void deleteSource(AppLogger &logger, const QString &path, const QString &label)
{
    const std::filesystem::path file = fileSystemPath(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    const bool found = status.type() != std::filesystem::file_type::not_found;
    if (found && !error && status.type() != std::filesystem::file_type::regular) {
        logFailedDeletion(logger, path, label, QStringLiteral("Not a regular file"));
    } else if (found && !error && std::filesystem::remove(file, error)) {
        logger.log(label + u" audio file removed"_s, AppLogCategory::recording, AppLogLevel::info,
            { { QStringLiteral("path"), path } });
    } else if (found && error) {
        logFailedDeletion(logger, path, label, QString::fromLocal8Bit(error.message().c_str()));
    } else {
        logger.log(label + u" audio file not found"_s, AppLogCategory::recording, AppLogLevel::error,
            { { QStringLiteral("path"), path } });
    }
}

// The whole merge, run on a worker thread.
void merge(const QString &microphonePath, const QString &systemAudioPath, const QString &outputPath,
    const AudioExportSessionFactory &exportSessionFactory, AppLogger &logger)
{
    const QString temporaryPath = temporaryExportPath(outputPath);
    AudioComposition composition;
    addSource(composition, microphonePath, 1, QStringLiteral("Microphone"));
    addSource(composition, systemAudioPath, 2, QStringLiteral("System Audio"));

    try {
        const std::unique_ptr<AudioExportSession> session
            = exportSessionFactory(std::move(composition), audioExportPresetM4A.toString());
        if (!session) {
            throw AudioMixerError(
                AudioMixerError::Kind::failedToCreateComposition, QStringLiteral("Cannot create export session"));
        }
        try {
            session->exportAudio(temporaryPath);
        } catch (const MediaError &error) {
            throw AudioMixerError(AudioMixerError::Kind::exportFailed, error.errorDescription(), error.systemError());
        }
    } catch (...) {
        removeQuietly(temporaryPath);
        throw;
    }

    // A rename within one folder replaces an earlier output in one step.
    try {
        std::filesystem::rename(fileSystemPath(temporaryPath), fileSystemPath(outputPath));
    } catch (...) {
        removeQuietly(temporaryPath);
        throw;
    }

    deleteSource(logger, microphonePath, QStringLiteral("microphone"));
    deleteSource(logger, systemAudioPath, QStringLiteral("system"));
}

} // namespace

bool isTemporaryExportName(const QString &fileName, const QString &outputName)
{
    const QFileInfo output(outputName);
    const QString prefix = output.completeBaseName() + u"-export-"_s;
    const QString suffix = u'.' + exportExtension(output);
    constexpr qsizetype uuidLength = 36;
    if (fileName.size() != prefix.size() + uuidLength + suffix.size() || !fileName.startsWith(prefix)
        || !fileName.endsWith(suffix)) {
        return false;
    }
    return !QUuid::fromString(fileName.sliced(prefix.size(), uuidLength)).isNull();
}

AudioMixer::AudioMixerError::AudioMixerError(Kind kind, QString message, int systemError)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_systemError(systemError)
{
}

QString AudioMixer::AudioMixerError::errorDescription() const
{
    switch (m_kind) {
    case Kind::failedToLoadAsset:
        return u"Failed to load audio asset: "_s + m_message;
    case Kind::failedToCreateComposition:
        return u"Failed to create composition: "_s + m_message;
    case Kind::exportFailed:
        return u"Export failed: "_s + m_message;
    case Kind::invalidInput:
        return u"Invalid input: "_s + m_message;
    }
    return {};
}

AudioMixer::AudioMixer(std::shared_ptr<AppLogger> appLogger, AudioExportSessionFactory exportSessionFactory)
    : m_appLogger(std::move(appLogger))
    , m_exportSessionFactory(std::move(exportSessionFactory))
{
}

QCoro::Task<void> AudioMixer::mixAudio(QString microphonePath, QString systemAudioPath, QString outputPath)
{
    if (microphonePath.isEmpty()) {
        throw AudioMixerError(AudioMixerError::Kind::invalidInput, QStringLiteral("Microphone path cannot be empty"));
    }
    if (systemAudioPath.isEmpty()) {
        throw AudioMixerError(AudioMixerError::Kind::invalidInput, QStringLiteral("System audio path cannot be empty"));
    }

    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // The worker holds its own references, so it runs to its end even if the mixer goes away first.
    QThreadPool::globalInstance()->start(
        [promise, microphonePath, systemAudioPath, outputPath, factory = m_exportSessionFactory, logger = m_appLogger] {
            try {
                merge(microphonePath, systemAudioPath, outputPath, factory, *logger);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    co_await done;
}

} // namespace kestrelune
