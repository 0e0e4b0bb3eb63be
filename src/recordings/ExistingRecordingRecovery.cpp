#include "recordings/RecordingService.h"

#include "foundation/AppLogger.h"
#include "platform/Error.h"
#include "platform/media/AudioFileReader.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingServiceSupport.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

QCoro::Task<QString> RecordingService::recoverExistingRecording(ExistingRecordingRecovery recovery)
{
    // Checked before anything is tracked, listened to or sent.
    recordingservice::checkedRecordingId(recovery.recordingId);
    const std::optional<QString> note = recordingservice::trimmed(recovery.note);
    const std::optional<QString> title = recordingservice::trimmed(recovery.title);
    const std::optional<QString> transcript = recordingservice::trimmed(recovery.transcript);
    std::optional<QString> transcriptMarkup;
    if (transcript) {
        transcriptMarkup = QString(*transcript).replace(u"\n"_s, u"<br>"_s);
    }
    const bool hasAudio
        = recovery.audioURL && recovery.audioURL->isLocalFile() && QFileInfo(recovery.audioURL->toLocalFile()).isFile();
    const qint64 durationMs = co_await loadAudioDurationMs(recovery.audioURL, recovery.durationMs);

    const AppLogMetadata metadata {
        { u"recordingId"_s, recovery.recordingId },
        { u"directoryPath"_s, recovery.directoryURL.toLocalFile() },
        { u"hasAudio"_s, logFlagText(hasAudio) },
        { u"durationMs"_s, QString::number(durationMs) },
        { u"hasNote"_s, logFlagText(hasText(note)) },
        { u"hasTranscript"_s, logFlagText(hasText(transcript)) },
    };
    log(u"Starting recovery for existing recording"_s, AppLogLevel::info, metadata);

    if (hasAudio) {
        beginTrackingRecording(
            recovery.recordingId, recordTypeFromValue(recovery.recordingType).value_or(RecordType::note));
        ExistingRecordingUpload upload;
        upload.recordingId = recovery.recordingId;
        upload.audioURL = *recovery.audioURL;
        upload.duration = durationMs;
        upload.recordingType = recovery.recordingType;
        upload.note = note.value_or(QString());
        upload.title = title;
        upload.transcript = transcriptMarkup;
        upload.transcriptSegments = recovery.transcriptSegments;
        upload.localSessionId = recovery.localId;
        upload.recoveryFolderURL = recovery.directoryURL;
        co_return co_await uploadExistingRecording(std::move(upload));
    }

    if (recovery.hasUnmergedAudio) {
        // Its id, type and notes are what joins that audio to this recording once it can be merged;
        // sent now, the texts would also go over whatever the note holds by then.
        throw RecordingServiceError(RecordingServiceError::Kind::localAudioUnavailable);
    }
    const auto store = m_dependencies.recordingRecoveryStore;
    const QUrl folder = recovery.directoryURL;
    if (hasText(transcript) || hasText(note) || hasText(title)) {
        co_await updateRecording(recovery.recordingId, title, transcript, recovery.transcriptSegments, note);
        if (hasText(transcript)) {
            store->removeFile(recoveryfile::transcriptSegments, folder);
            store->removeFolderIfEmpty(folder);
        }
        // A disk that keeps the folder's files (turned read-only) must not have them sent again, over
        // what the note holds by then, at every launch.
        auto marking = store->markUploaded(folder, recovery.recordingId);
        co_await std::move(marking);
    }
    for (const QLatin1StringView name :
        { recoveryfile::notes, recoveryfile::recordingId, recoveryfile::recordingType }) {
        store->removeFile(name, folder);
    }
    // The owner file and the marks tell about a folder that still holds something; alone they would
    // keep the folder forever.
    const QStringList bookkeeping { QString(recoveryfile::userId), QString(recoveryfile::movedFrom),
        QString(recoveryfile::uploaded) };
    const QStringList left
        = QDir(folder.toLocalFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (std::all_of(
            left.cbegin(), left.cend(), [&bookkeeping](const QString &name) { return bookkeeping.contains(name); })) {
        for (const QString &name : bookkeeping) {
            store->removeFile(name, folder);
        }
    }
    store->removeFolderIfEmpty(folder);
    log(u"Completed recovery for existing recording without audio upload"_s, AppLogLevel::info, metadata);
    co_return recovery.recordingId;
}

void RecordingService::beginTrackingRecording(const QString &recordingId, RecordType recordType)
{
    ActiveRecordings recordings = m_activeRecordings.value();
    if (!recordings.contains(recordingId)) {
        recordings.insert(recordingId, RecordingState(recordingId, FirebaseRecordingStatus::formatTranscriptStarted));
        m_activeRecordings.send(std::move(recordings));
    }
    startProcessingStatusListener(recordingId, recordType);
}

QCoro::Task<qint64> RecordingService::loadAudioDurationMs(
    std::optional<QUrl> audioURL, qint64 fallback, std::function<void(const QString &reason)> onUnreadable)
{
    if (!audioURL || !audioURL->isLocalFile()) {
        co_return fallback;
    }
    std::optional<double> seconds;
    try {
        seconds = AudioFileReader(audioURL->toLocalFile()).durationSeconds();
    } catch (const std::exception &error) {
        if (onUnreadable) {
            onUnreadable(describeError(error));
        }
        co_return fallback;
    }
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        co_return fallback;
    }
    co_return std::llround(*seconds * 1000.0);
}

} // namespace kestrelune
