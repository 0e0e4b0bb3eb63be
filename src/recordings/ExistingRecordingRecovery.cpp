#include "recordings/RecordingService.h"

#include "foundation/APIError.h"
#include "foundation/AppLogger.h"
#include "platform/Error.h"
#include "platform/media/AudioFileReader.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingServiceSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

// The words of a transcript, without the time and speaker labels and the line markup a live transcript
// is written with.
QStringList transcriptWords(QString text)
{
    static const QRegularExpression labels(uR"(\[\d+:\d{2}:\d{2}\]\s*Speaker\s+[+-]?\d+:)"_s);
    static const QRegularExpression spaces(u"\\s+"_s);
    text.replace(u"<br>"_s, u" "_s).remove(labels);
    return text.split(spaces, Qt::SkipEmptyParts);
}

// Whether the service's transcript is still what the folder's live segments say, however it put them
// together; a folder without segments sends no transcript and so has none to compare.
bool isLiveTranscript(
    const std::optional<QString> &transcript, const std::optional<QList<RecordingTranscriptSegment>> &segments)
{
    if (!transcript || transcript->trimmed().isEmpty() || !segments || segments->isEmpty()) {
        return true;
    }
    QStringList live;
    for (const RecordingTranscriptSegment &segment : *segments) {
        live += transcriptWords(segment.text);
    }
    return transcriptWords(*transcript) == live;
}

bool isRecordingNotFound(const APIError &error)
{
    return error.kind() == APIError::Kind::serverError && error.message() == u"Recording not found."_s;
}

template <typename List> bool holdsAny(const std::optional<List> &list)
{
    return list && !list->isEmpty();
}

} // namespace

bool RecordingService::isBlank(const RecordingDetail &recording)
{
    const std::optional<FirebaseRecordingStatus> status
        = recording.status ? firebaseRecordingStatusFromCodeText(*recording.status) : std::nullopt;
    const bool awaitsAudio = !recording.status
        || (status
            && (*status == FirebaseRecordingStatus::uploadingAudio
                || *status == FirebaseRecordingStatus::uploadedFailed));
    return awaitsAudio && !recording.is_processed.value_or(false) && !hasText(recording.title)
        && !hasText(recording.transcript) && !holdsAny(recording.attachments) && !holdsAny(recording.creations)
        && !holdsAny(recording.subnotes);
}

bool RecordingService::isFurtherOn(const RecordingDetail &recording, qint64 capturedMs,
    const std::optional<QList<RecordingTranscriptSegment>> &segments)
{
    if (recording.is_processed.value_or(false)) {
        return true;
    }
    // A duration alone is what an upload that stopped halfway announced: the audio is there once the
    // service no longer waits for it.
    const std::optional<FirebaseRecordingStatus> status
        = recording.status ? firebaseRecordingStatusFromCodeText(*recording.status) : std::nullopt;
    const bool audioArrived = status && *status != FirebaseRecordingStatus::uploadingAudio
        && *status != FirebaseRecordingStatus::uploadedFailed;
    if (audioArrived && recording.duration > 0 && recording.duration >= double(capturedMs)) {
        return true;
    }
    return !isLiveTranscript(recording.transcript, segments);
}

QCoro::Task<void> RecordingService::settleRecoveryFolder(QUrl folder, QString recordingId)
{
    const auto store = m_dependencies.recordingRecoveryStore;
    auto marking = store->markUploaded(folder, recordingId);
    co_await std::move(marking);
    store->removeRecoveryFiles(QUrl::fromLocalFile(folder.toLocalFile() + u'/' + recoveryfile::mergedAudio));
}

QCoro::Task<ExistingRecordingRecoveryResult> RecordingService::recoverExistingRecording(
    ExistingRecordingRecovery recovery)
{
    using Result = ExistingRecordingRecoveryResult;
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

    // The folder's marks of an earlier upload or cancel go with its disk or the temporary folder; the
    // service's copy tells what the recording holds by now. Audio still to be merged counts too: its
    // folder would otherwise stand as a failed upload of a note that needs nothing of it.
    if (hasAudio || recovery.hasUnmergedAudio || hasText(transcript) || hasText(note) || hasText(title)) {
        qint64 capturedMs = hasAudio ? durationMs : 0;
        if (!hasAudio && recovery.hasUnmergedAudio) {
            for (const QLatin1StringView capture : { recoveryfile::microphoneAudio, recoveryfile::systemAudio }) {
                const QUrl file = QUrl::fromLocalFile(recovery.directoryURL.toLocalFile() + u'/' + capture);
                capturedMs = std::max(capturedMs, co_await loadAudioDurationMs(file, 0));
            }
        }
        std::optional<RecordingDetail> held;
        try {
            held = co_await fetchRecording(recovery.recordingId);
        } catch (const APIError &error) {
            if (!isRecordingNotFound(error)) {
                throw;
            }
        }
        if (!held) {
            log(u"Recovered recording no longer exists on the service"_s, AppLogLevel::info, metadata);
            co_await settleRecoveryFolder(recovery.directoryURL, recovery.recordingId);
            co_return Result { Result::Kind::notFound, recovery.recordingId, std::nullopt };
        }
        if (isFurtherOn(*held, capturedMs, recovery.transcriptSegments)) {
            log(u"Recovered recording is further on the service than its folder"_s, AppLogLevel::info, metadata);
            co_await settleRecoveryFolder(recovery.directoryURL, recovery.recordingId);
            co_return Result { Result::Kind::heldByService, recovery.recordingId, std::move(held) };
        }
    }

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
        QString uploaded = co_await uploadExistingRecording(std::move(upload));
        co_return Result { Result::Kind::sent, std::move(uploaded), std::nullopt };
    }

    if (recovery.hasUnmergedAudio) {
        // Its id, type and notes are what joins that audio to this recording once it can be merged;
        // sent now, the texts would also go over whatever the note holds by then.
        if (recovery.hasNoRoomToMerge) {
            throw RecordingRecoveryError::noSpaceToPrepareUpload();
        }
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
    co_return Result { Result::Kind::sent, recovery.recordingId, std::nullopt };
}

QCoro::Task<ExistingRecordingRecoveryResult> RecordingService::recoverBlankRecording(QUrl folder, QString recordingId)
{
    using Result = ExistingRecordingRecoveryResult;
    const AppLogMetadata metadata { { u"recordingId"_s, recordingId }, { u"directoryPath"_s, folder.toLocalFile() } };
    std::optional<RecordingDetail> held;
    try {
        held = co_await fetchRecording(recordingId);
    } catch (const APIError &error) {
        if (!isRecordingNotFound(error)) {
            throw;
        }
    }
    if (!held) {
        log(u"Recovered recording no longer exists on the service"_s, AppLogLevel::info, metadata);
        co_await settleRecoveryFolder(folder, recordingId);
        co_return Result { Result::Kind::notFound, recordingId, std::nullopt };
    }
    if (!isBlank(*held)) {
        log(u"Recovered recording is further on the service than its folder"_s, AppLogLevel::info, metadata);
        co_await settleRecoveryFolder(folder, recordingId);
        co_return Result { Result::Kind::heldByService, recordingId, std::move(held) };
    }
    co_return Result { Result::Kind::blank, recordingId, std::nullopt };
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
