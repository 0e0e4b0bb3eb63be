#include "recordings/RecordingUploadHandoff.h"

#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingServiceSupport.h"
#include "recordings/RecordingsRepository.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString newLocalId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

RecordingUploadHandoff::RecordingUploadHandoff(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

RecordingUploadHandoff::~RecordingUploadHandoff() = default;

void RecordingUploadHandoff::logUploadFailure(const QString &localId, const std::exception_ptr &error) const
{
    if (m_dependencies.appLogger) {
        m_dependencies.appLogger->log(u"Recording upload failed"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"recordingId"_s, localId }, { u"error"_s, describeError(error) } });
    }
}

QCoro::Task<void> RecordingUploadHandoff::uploadNewRecording(
    RecordingUploadRequest request, UploadCompletion completion)
{
    const auto deliver = [completion](RecordingUploadOutcome outcome) {
        if (completion) {
            QTimer::singleShot(0, [completion, outcome] { completion(outcome); });
        }
    };
    if (!request.audioURL) {
        deliver({ std::nullopt,
            std::make_exception_ptr(RecordingsRepositoryError(RecordingsRepositoryError::Kind::audioFileNotFound)) });
        co_return;
    }
    const qint64 duration = request.measuredDurationMs.value_or(request.durationMs);
    const std::optional<QString> title = request.title ? request.title : request.fallbackTitle;
    const std::optional<QString> transcript = request.transcript ? request.transcript : request.fallbackTranscript;
    const QString localId = request.localId;

    const QPointer<RecordingUploadHandoff> self(this);
    const auto service = m_dependencies.recordingService;
    // What both kinds of upload carry.
    const auto fillSharedFields = [&](auto &upload) {
        upload.audioURL = *request.audioURL;
        upload.duration = duration;
        upload.recordingType = request.recordingType;
        upload.note = request.notes;
        upload.title = title;
        upload.transcript = transcript;
        upload.transcriptSegments = request.transcriptSegments;
        upload.localSessionId = localId;
        upload.recoveryFolderURL = request.recoveryFolderURL;
    };
    QString serviceId;
    try {
        if (request.isExistingRecording) {
            ExistingRecordingUpload upload;
            upload.recordingId = localId;
            fillSharedFields(upload);
            serviceId = co_await service->uploadExistingRecording(std::move(upload));
        } else {
            NewRecordingUpload upload;
            upload.parentId = request.parentId;
            fillSharedFields(upload);
            serviceId = co_await service->uploadRecording(std::move(upload));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            self->logUploadFailure(localId, error);
            self->markUploadFailed(localId);
        }
        deliver({ std::nullopt, error });
        co_return;
    }
    if (self) {
        RecordingsRepository &repository = *m_dependencies.repository;
        if (!request.isExistingRecording) {
            repository.reconcileRecordingId(localId, serviceId);
        }
        const auto stage = request.isExistingRecording ? ActiveRecordingSummaryStage::finalizingNotes
                                                       : ActiveRecordingSummaryStage::transcribing;
        const auto &store = m_dependencies.activeRecordingSessionStore;
        store->updateSummaryStage(serviceId, stage);
        store->updateSummaryStage(localId, stage);
        store->setUploadCompleted(serviceId, true);
        repository.removeCompletedSession(serviceId);
        store->setUploadCompleted(localId, true);
        repository.removeCompletedSession(localId);
    }
    deliver({ serviceId, nullptr });
}

void RecordingUploadHandoff::startRecordingUpload(const QString &localId, bool isExistingRecording,
    std::optional<qint64> durationMs, std::optional<QString> title, std::optional<QString> notes,
    std::optional<QString> transcript, QList<RecordingTranscriptSegment> transcriptSegments,
    std::optional<QUrl> recoveryFolderURL, UploadCompletion completion)
{
    const QList<Recording> listed = m_dependencies.repository->recordings();
    const auto found = std::find_if(
        listed.cbegin(), listed.cend(), [&localId](const Recording &entry) { return entry.id == localId; });
    const std::optional<Recording> row = found != listed.cend() ? std::optional<Recording>(*found) : std::nullopt;
    const std::optional<ActiveRecordingSession> session = m_dependencies.activeRecordingSessionStore->session(localId);
    if (!row && !session) {
        if (completion) {
            completion({ std::nullopt,
                std::make_exception_ptr(
                    RecordingsRepositoryError(RecordingsRepositoryError::Kind::activeSessionNotFound)) });
        }
        return;
    }
    RecordingUploadRequest request;
    request.localId = localId;
    const bool rowHasAudio = row
        && !(row->audioURL.isLocalFile() && row->audioURL.path() == RecordingsRepository::placeholderAudioURL().path());
    if (rowHasAudio) {
        request.audioURL = row->audioURL;
    } else if (session) {
        request.audioURL = session->audioURL;
    }
    request.measuredDurationMs = durationMs;
    request.durationMs = row ? row->duration : (session ? session->durationMs : 0);
    request.recordingType = row && row->recording_type ? *row->recording_type : (session ? session->recordingType : 2);
    request.parentId = row ? row->parent_id : (session ? session->parentId : std::nullopt);
    request.isExistingRecording = isExistingRecording;
    request.notes = notes.value_or(QString());
    request.title = std::move(title);
    request.transcript = std::move(transcript);
    if (row) {
        request.fallbackTitle = row->title;
        request.fallbackTranscript = row->transcript;
    }
    request.transcriptSegments = std::move(transcriptSegments);
    request.recoveryFolderURL = std::move(recoveryFolderURL);
    startDetached(uploadNewRecording(std::move(request), std::move(completion)));
}

Recording RecordingUploadHandoff::makePlaceholder(const QString &localId, const std::optional<QString> &recordingId,
    const QUrl &audioURL, qint64 duration, const std::optional<QString> &transcript, qint64 recordingType) const
{
    Recording placeholder(localId, m_dependencies.clock ? m_dependencies.clock() : QDateTime::currentDateTimeUtc());
    placeholder.recordingId = recordingId;
    placeholder.audioURL = audioURL;
    placeholder.duration = duration;
    placeholder.status = FirebaseRecordingStatus::uploadingAudio;
    placeholder.transcript = transcript;
    placeholder.recording_type = recordingType;
    placeholder.isProcessed = true;
    return placeholder;
}

QCoro::Task<void> RecordingUploadHandoff::submitRecording(std::optional<QString> id, qint64 recordingType,
    bool isMeeting, std::optional<QUrl> audioURL, std::optional<QString> notes, std::optional<QString> transcript,
    qint64 durationMs)
{
    notes = recordingservice::trimmed(notes);
    transcript = recordingservice::trimmed(transcript);
    const QUrl placeholderAudio = audioURL.value_or(RecordingsRepository::placeholderAudioURL());
    const QPointer<RecordingUploadHandoff> self(this);
    auto measuring = RecordingService::loadAudioDurationMs(audioURL, durationMs);
    const qint64 duration = co_await std::move(measuring);
    if (!self) {
        co_return;
    }
    RecordingsRepository &repository = *m_dependencies.repository;
    const qint64 type = isMeeting ? 2 : recordingType;
    if (id && !id->isEmpty()) {
        if (const auto listed = repository.listedRecording(*id)) {
            repository.updateLocalRecording(listed->id, std::nullopt, notes, transcript, duration, audioURL);
            co_return;
        }
        repository.insertAtFront(makePlaceholder(*id, *id, placeholderAudio, duration, transcript, type));
        repository.updateLocalRecording(*id, std::nullopt, notes, transcript, duration, audioURL);
        co_return;
    }
    const QString localId = newLocalId();
    repository.insertAtFront(makePlaceholder(localId, std::nullopt, placeholderAudio, duration, transcript, type));
    repository.updateLocalRecording(localId, std::nullopt, notes, transcript, duration, audioURL);
}

QCoro::Task<void> RecordingUploadHandoff::submitRecordingFromFile(qint64 recordingType, bool isMeeting,
    std::optional<QUrl> recoveryFolderURL, std::optional<QUrl> audioURL, std::optional<QString> notes,
    std::optional<QString> transcript, std::optional<QList<RecordingTranscriptSegment>> transcriptSegments,
    qint64 durationMs)
{
    notes = recordingservice::trimmed(notes);
    transcript = recordingservice::trimmed(transcript);
    std::optional<QString> htmlTranscript;
    if (transcript) {
        htmlTranscript = QString(*transcript).replace(u"\n"_s, u"<br>"_s);
    }
    if (!audioURL) {
        co_return;
    }
    const QPointer<RecordingUploadHandoff> self(this);
    auto measuring = RecordingService::loadAudioDurationMs(audioURL, durationMs);
    const qint64 duration = co_await std::move(measuring);
    if (!self) {
        co_return;
    }
    RecordingsRepository &repository = *m_dependencies.repository;
    const QString audioPath = audioURL->path();
    const QList<Recording> listedBefore = repository.recordings();
    const auto existing
        = std::find_if(listedBefore.cbegin(), listedBefore.cend(), [&audioPath](const Recording &entry) {
              return !entry.audioURL.path().isEmpty() && entry.audioURL.path() == audioPath;
          });
    QString localId;
    if (existing != listedBefore.cend()) {
        localId = existing->id;
    } else {
        localId = newLocalId();
        repository.insertAtFront(
            makePlaceholder(localId, std::nullopt, *audioURL, duration, transcript, isMeeting ? 2 : recordingType));
    }
    repository.updateLocalRecording(localId, std::nullopt, notes, transcript, duration, audioURL);
    const auto &store = m_dependencies.activeRecordingSessionStore;
    store->updateSummaryStage(localId, ActiveRecordingSummaryStage::uploadingRecording);

    const QList<Recording> listed = repository.recordings();
    const auto found = std::find_if(
        listed.cbegin(), listed.cend(), [&localId](const Recording &entry) { return entry.id == localId; });
    const std::optional<Recording> entry = found != listed.cend() ? std::optional<Recording>(*found) : std::nullopt;
    const auto session = store->session(localId);
    if (!entry && !session) {
        co_return;
    }
    RecordingUploadRequest request;
    request.localId = localId;
    request.parentId = entry && entry->parent_id ? entry->parent_id : (session ? session->parentId : std::nullopt);
    request.recordingType = entry && entry->recording_type ? *entry->recording_type
        : session                                          ? session->recordingType
                                                           : 2;
    const bool entryHasAudio = entry && !entry->audioURL.isEmpty()
        && entry->audioURL.path() != RecordingsRepository::placeholderAudioURL().path();
    if (entryHasAudio) {
        request.audioURL = entry->audioURL;
    } else if (session) {
        request.audioURL = session->audioURL;
    }
    request.measuredDurationMs = duration;
    request.durationMs = entry ? entry->duration : (session ? session->durationMs : 0);
    request.notes = notes.value_or(QString());
    if (entry) {
        request.fallbackTitle = entry->title;
        request.fallbackTranscript = entry->transcript;
    }
    request.transcript = htmlTranscript;
    request.transcriptSegments = std::move(transcriptSegments);
    request.recoveryFolderURL = std::move(recoveryFolderURL);
    startDetached(uploadNewRecording(std::move(request)));
}

QCoro::Task<std::optional<RecordingRecoveryItem>> RecordingUploadHandoff::findRecoveryItem(
    QString localId, std::optional<Recording> entry)
{
    const auto recoveryStore = m_dependencies.recordingRecoveryStore;
    auto lookup = recoveryStore->recoveryItem(localId);
    std::optional<RecordingRecoveryItem> item = co_await std::move(lookup);
    if (item || !entry) {
        co_return item;
    }
    // A recording that never got a service id has no id in its folder: its folder is the one
    // holding the entry's audio.
    const QString audioPath = entry->audioURL.path();
    if (audioPath.isEmpty()) {
        co_return std::nullopt;
    }
    auto listing = recoveryStore->loadRecoveryItems();
    const QList<RecordingRecoveryItem> items = co_await std::move(listing);
    for (const RecordingRecoveryItem &candidate : items) {
        const bool sameAudio = candidate.audioURL && candidate.audioURL->path() == audioPath;
        const bool sameFolder = candidate.directoryURL.path()
            == QUrl(entry->audioURL).adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
        if (sameAudio || sameFolder) {
            co_return candidate;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<RecordingUploadOutcome> RecordingUploadHandoff::retryUpload(QString localId)
{
    const QPointer<RecordingUploadHandoff> self(this);
    const std::optional<Recording> first = m_dependencies.repository->listedRecording(localId);
    const QString retriedId = first ? first->id : localId;
    if (m_retryingIds.contains(retriedId)) {
        co_return {};
    }
    m_retryingIds.insert(retriedId);
    const auto retried = qScopeGuard([self, retriedId] {
        if (self) {
            self->m_retryingIds.remove(retriedId);
        }
    });
    std::optional<RecordingRecoveryItem> item;
    try {
        auto finding = findRecoveryItem(localId, first);
        item = co_await std::move(finding);
    } catch (...) {
        // Without its folder the recording cannot be sent again; it keeps its failure mark.
        if (self && m_dependencies.appLogger) {
            m_dependencies.appLogger->log(u"Failed to find a recording's recovery folder"_s, AppLogCategory::recording,
                AppLogLevel::error,
                { { u"recordingId"_s, localId }, { u"error"_s, describeError(std::current_exception()) } });
        }
        item.reset();
    }
    if (!self) {
        co_return {};
    }
    RecordingsRepository &repository = *m_dependencies.repository;
    if (!item) {
        if (first && first->isProcessed) {
            repository.updateRecordingStatus(first->id, FirebaseRecordingStatus::processCompleted);
            co_return {};
        }
        if (!first) {
            co_return {};
        }
        // Its audio was to be sent from this computer, and nothing of it is left here to send.
        const std::exception_ptr error
            = std::make_exception_ptr(RecordingServiceError(RecordingServiceError::Kind::localAudioUnavailable));
        logUploadFailure(first->id, error);
        markUploadFailed(first->id);
        co_return { std::nullopt, error };
    }
    repository.updateRecordingStatus(retriedId, FirebaseRecordingStatus::uploadingAudio);
    m_dependencies.activeRecordingSessionStore->setUploadFailed(retriedId, false);

    std::optional<QString> transcript;
    if (item->transcriptSegments && !item->transcriptSegments->isEmpty()) {
        QStringList lines;
        for (const RecordingTranscriptSegment &segment : *item->transcriptSegments) {
            lines.append(formatTranscriptSegmentLine(segment));
        }
        transcript = lines.join(u"\n\n"_s).trimmed();
    }
    const std::optional<QString> notes = recordingservice::trimmed(item->notes);

    const std::optional<Recording> listed = repository.listedRecording(localId);
    if (!listed) {
        co_return {};
    }
    const Recording &entry = *listed;
    const qint64 durationMs = first ? first->duration : 0;
    repository.updateLocalRecording(entry.id, std::nullopt, notes, transcript, durationMs, item->audioURL);

    const bool neverUploaded = !entry.recordingId && item->recordingId.value_or(QString()).isEmpty();
    if (neverUploaded && item->hasUnmergedAudio) {
        // The audio is still in its capture files, and the folder waits whole for a merge.
        const std::exception_ptr error = item->hasNoRoomToMerge
            ? std::make_exception_ptr(RecordingRecoveryError::noSpaceToPrepareUpload())
            : std::make_exception_ptr(RecordingServiceError(RecordingServiceError::Kind::localAudioUnavailable));
        logUploadFailure(entry.id, error);
        markUploadFailed(entry.id);
        co_return { std::nullopt, error };
    }
    if (neverUploaded) {
        // The service has no recording to attach to: the retry is a new-recording upload.
        RecordingUploadRequest request;
        request.localId = entry.id;
        request.audioURL = item->audioURL;
        request.durationMs = durationMs;
        request.recordingType = entry.recording_type.value_or(2);
        request.notes = notes.value_or(QString());
        request.fallbackTitle = entry.title;
        request.transcript = transcript;
        request.transcriptSegments = item->transcriptSegments;
        request.recoveryFolderURL = item->directoryURL;
        request.parentId = entry.parent_id;
        // The completion comes in a later turn, after the upload has ended.
        const auto told = std::make_shared<QPromise<RecordingUploadOutcome>>();
        told->start();
        const QFuture<RecordingUploadOutcome> outcome = told->future();
        auto upload = uploadNewRecording(std::move(request), [told](const RecordingUploadOutcome &end) {
            told->addResult(end);
            told->finish();
        });
        co_await std::move(upload);
        co_return co_await outcome;
    }

    ExistingRecordingRecovery recovery;
    recovery.recordingId = entry.recordingId.value_or(entry.id);
    recovery.directoryURL = item->directoryURL;
    recovery.audioURL = item->audioURL;
    recovery.durationMs = durationMs;
    recovery.recordingType = entry.recording_type.value_or(2);
    recovery.localId = entry.id;
    recovery.note = notes;
    recovery.transcript = transcript;
    recovery.title = entry.title;
    recovery.transcriptSegments = item->transcriptSegments;
    recovery.hasUnmergedAudio = item->hasUnmergedAudio;
    recovery.hasNoRoomToMerge = item->hasNoRoomToMerge;
    const auto service = m_dependencies.recordingService;
    ExistingRecordingRecoveryResult result;
    try {
        auto recovering = service->recoverExistingRecording(std::move(recovery));
        result = co_await std::move(recovering);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            self->logUploadFailure(entry.id, error);
            self->markUploadFailed(entry.id);
        }
        co_return { std::nullopt, error };
    }
    if (!self || settleRecoveredEntry(entry.id, result)) {
        co_return {};
    }
    const auto &store = m_dependencies.activeRecordingSessionStore;
    store->setUploadCompleted(entry.id, true);
    repository.removeCompletedSession(entry.id);
    store->updateSummaryStage(entry.id, ActiveRecordingSummaryStage::finalizingNotes);
    co_return { result.recordingId, nullptr };
}

void RecordingUploadHandoff::markUploadFailed(const QString &localId)
{
    m_dependencies.repository->updateRecordingStatus(localId, FirebaseRecordingStatus::uploadedFailed);
    m_dependencies.activeRecordingSessionStore->setUploadFailed(localId, true);
}

bool RecordingUploadHandoff::settleRecoveredEntry(const QString &localId, const ExistingRecordingRecoveryResult &result)
{
    RecordingsRepository &repository = *m_dependencies.repository;
    switch (result.kind) {
    case ExistingRecordingRecoveryResult::Kind::sent:
    case ExistingRecordingRecoveryResult::Kind::blank:
        return false;
    case ExistingRecordingRecoveryResult::Kind::notFound:
        repository.removeRecordings(localId, result.recordingId);
        return true;
    case ExistingRecordingRecoveryResult::Kind::heldByService:
        // The entry showed the folder's texts and length while it waited; nothing of them reached the note.
        m_dependencies.activeRecordingSessionStore->removeSession(localId);
        if (result.recording) {
            repository.applyRecordingDetail(*result.recording, localId);
        }
        return true;
    }
    return false;
}

} // namespace kestrelune
