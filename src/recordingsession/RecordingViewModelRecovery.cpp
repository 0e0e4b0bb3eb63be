/*
 * Picks up recordings whose files were left in recovery folders. The preload submits the items
 * that are not blank to the upload handoff and gives matching rows a session entry. The recovery
 * pass takes the items one by one: blank ones are checked with the service before being discarded,
 * ones without a recording id are submitted from file, and the rest update their listed row and go
 * through the service. Both passes begin only in the idle state, and flags stop repeated or
 * overlapping runs. A recording just stopped with nothing captured ends through the same discard
 * path.
 */
#include "recordingsession/RecordingViewModel.h"

#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// An empty id counts as no id, so callers have one case to test and cannot match a row by an empty
// string.
std::optional<QString> recoveryRecordingId(const RecordingRecoveryItem &item)
{
    return item.recordingId && !item.recordingId->isEmpty() ? item.recordingId : std::nullopt;
}

// Missing text stays missing, but text of spaces alone becomes an empty string, not null.
std::optional<QString> trimmedText(const std::optional<QString> &text)
{
    return text ? std::optional(text->trimmed()) : std::nullopt;
}

// Cut off after the service made its recording and before anything was captured, typed or
// transcribed: that recording is as blank as one the user cancelled, and as a note an empty one.
bool leftServiceRecordingBlank(const RecordingRecoveryItem &item)
{
    // Notes made of whitespace alone do not count as typed, while a single transcript segment is
    // enough to keep the recording.
    const bool typedNotes = item.notes && !item.notes->trimmed().isEmpty();
    const bool transcribed = item.transcriptSegments && !item.transcriptSegments->isEmpty();
    return item.capturedNothing && recoveryRecordingId(item).has_value() && !typedNotes && !transcribed;
}

} // namespace

std::optional<QString> RecordingViewModel::makeTranscriptText(const RecordingRecoveryItem &item)
{
    // A missing list and an empty one both give null, so callers can tell no transcript from text.
    // Otherwise the segments are separated by blank lines, with none after the last.
    if (!item.transcriptSegments || item.transcriptSegments->isEmpty()) {
        return std::nullopt;
    }
    QStringList lines;
    for (const RecordingTranscriptSegment &segment : *item.transcriptSegments) {
        lines.append(formatTranscriptSegmentLine(segment));
    }
    return lines.join(u"\n\n"_s);
}

bool RecordingViewModel::recordingMatchesRecoveryItem(const Recording &row, const RecordingRecoveryItem &item)
{
    // When the item has an id, the id alone decides and the audio path is not consulted. The id
    // may sit in either field of the row.
    if (const std::optional<QString> id = recoveryRecordingId(item)) {
        return row.id == *id || row.recordingId == *id;
    }
    // Without an id the audio paths are compared. A row with an empty path is ruled out first, so
    // it cannot match an item whose path is empty too.
    return item.audioURL && !row.audioURL.path().isEmpty() && row.audioURL.path() == item.audioURL->path();
}

QCoro::Task<void> RecordingViewModel::recoverPendingRecordingsIfNeeded()
{
    // A call outside the idle state returns before the flag is set, so it does not use up the one
    // run.
    if (m_hasRecoveredPendingRecordings || m_recordingState != RecordingViewState::idle) {
        co_return;
    }
    // Set before the first suspension, so a second call made while this one waits returns at once.
    m_hasRecoveredPendingRecordings = true;
    auto recovering = recoverPendingRecordings(u"launch"_s);
    co_await std::move(recovering);
}

QCoro::Task<void> RecordingViewModel::recoverPendingRecordings(QString reason)
{
    if (m_recordingState != RecordingViewState::idle || m_isRecoveringPendingRecordings) {
        co_return;
    }
    // Held across the suspensions below, so a second pass cannot take the same items while this
    // one is waiting.
    m_isRecoveringPendingRecordings = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto store = m_dependencies.recordingRecoveryStore;
    auto loading = store->loadRecoveryItems();
    const QList<RecordingRecoveryItem> items = co_await std::move(loading);
    if (lifetime.expired()) {
        co_return;
    }
    if (!items.isEmpty()) {
        log(u"Recovering pending recordings"_s, false,
            { { u"reason"_s, reason }, { u"count"_s, QString::number(items.size()) } });
        for (const RecordingRecoveryItem &item : items) {
            // Each item is finished before the next one starts.
            auto recovering = recoverRecording(item);
            co_await std::move(recovering);
            if (lifetime.expired()) {
                co_return;
            }
        }
    }
    m_isRecoveringPendingRecordings = false;
}

// The item is taken by value so that it lives in the coroutine's own frame for as long as the
// recovery is suspended.
QCoro::Task<void> RecordingViewModel::recoverRecording(RecordingRecoveryItem item)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (leftServiceRecordingBlank(item)) {
        auto discarding = discardBlankRecovery(std::move(item));
        co_await std::move(discarding);
        co_return;
    }
    const std::optional<QString> audioPath = item.audioURL ? std::optional(item.audioURL->toLocalFile()) : std::nullopt;
    // No folder is passed and the fallback is 0, so an item without an audio file gets a duration
    // of 0.
    const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, std::nullopt, 0);
    if (lifetime.expired()) {
        co_return;
    }
    const auto handoff = m_dependencies.recordingUploadHandoff;
    const std::optional<QString> recordingId = recoveryRecordingId(item);
    // With no id there is no service recording to match, so the item is submitted from its files,
    // as a meeting if its type was not saved.
    if (!recordingId) {
        const qint64 type = item.recordingType.value_or(meetingRecordingType);
        auto submitting = handoff->submitRecordingFromFile(type, false, item.directoryURL, item.audioURL, item.notes,
            makeTranscriptText(item), item.transcriptSegments, durationMs);
        co_await std::move(submitting);
        co_return;
    }
    const std::optional<QString> notes = trimmedText(item.notes);
    const std::optional<QString> transcript = trimmedText(makeTranscriptText(item));
    const auto repository = m_dependencies.recordingsRepository;
    // A local copy of the list, which keeps found and row valid whatever the update below does to
    // the repository.
    const QList<Recording> listed = repository->recordings();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&recordingId](const Recording &row) { return row.id == *recordingId || row.recordingId == *recordingId; });
    // With no listed row there is nothing to update, and this function leaves the item's folder as
    // it is.
    if (found == listed.cend()) {
        co_return;
    }
    const Recording &row = *found;
    repository->updateLocalRecording(row.id, std::nullopt, notes, transcript, durationMs, item.audioURL);

    ExistingRecordingRecovery recovery;
    // The service is given the row's recording id, or the row's own id if it has none. Later calls
    // on the handoff, the sessions and the repository use the row's own id.
    recovery.recordingId = row.recordingId.value_or(row.id);
    recovery.directoryURL = item.directoryURL;
    recovery.audioURL = item.audioURL;
    recovery.durationMs = durationMs;
    recovery.recordingType = row.recording_type.value_or(meetingRecordingType);
    recovery.localId = row.id;
    recovery.note = notes;
    recovery.title = row.title;
    recovery.transcript = transcript;
    recovery.transcriptSegments = item.transcriptSegments;
    recovery.hasUnmergedAudio = item.hasUnmergedAudio;
    recovery.hasNoRoomToMerge = item.hasNoRoomToMerge;
    const auto service = m_dependencies.recordingService;
    const QString rowId = row.id;
    std::optional<ExistingRecordingRecoveryResult> result;
    try {
        auto recovering = service->recoverExistingRecording(std::move(recovery));
        result = co_await std::move(recovering);
    } catch (...) {
        // There is no return here: the lifetime test after the block covers both the failed and
        // the successful path.
        if (!lifetime.expired()) {
            log(u"Pending recording recovery failed"_s, true,
                { { u"recordingId"_s, rowId }, { u"error"_s, describeError(std::current_exception()) } });
        }
    }
    if (lifetime.expired()) {
        co_return;
    }
    // An empty result means that the service call threw, and the row is then marked as a failed
    // upload.
    if (!result) {
        handoff->markUploadFailed(rowId);
        co_return;
    }
    // True means the handoff has dealt with the entry and nothing more is done here. On false, the
    // upload is marked complete and the summary moves on to finalizing notes.
    if (handoff->settleRecoveredEntry(rowId, *result)) {
        co_return;
    }
    const auto &sessions = m_dependencies.activeRecordingSessionStore;
    sessions->setUploadCompleted(rowId, true);
    repository->removeCompletedSession(rowId);
    sessions->updateSummaryStage(rowId, ActiveRecordingSummaryStage::finalizingNotes);
}

// Returns false only when the service could not be asked; a settled entry, a finished discard and
// a destroyed view model all give true. The item must carry a non-empty recording id, because it
// is dereferenced at once. recoverRecording ensures this through leftServiceRecordingBlank.
QCoro::Task<bool> RecordingViewModel::discardBlankRecovery(RecordingRecoveryItem item)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    const QString recordingId = *recoveryRecordingId(item);
    // The folder's disk may have lost what the service received from another copy of the recording:
    // only the service tells whether the note is still as blank as the folder.
    std::optional<ExistingRecordingRecoveryResult> result;
    try {
        auto recovering = m_dependencies.recordingService->recoverBlankRecording(item.directoryURL, recordingId);
        result = co_await std::move(recovering);
    } catch (...) {
        if (!lifetime.expired()) {
            log(u"Blank recovered recording could not be checked"_s, true,
                { { u"recordingId"_s, recordingId }, { u"error"_s, describeError(std::current_exception()) } });
        }
        co_return false;
    }
    if (lifetime.expired()) {
        co_return true;
    }
    // If the handoff settles the entry from the service's answer, neither the row nor the files
    // are removed here.
    if (m_dependencies.recordingUploadHandoff->settleRecoveredEntry(recordingId, *result)) {
        co_return true;
    }
    log(u"Discarding blank recovered recording"_s, false, { { u"recordingId"_s, recordingId } });
    const auto repository = m_dependencies.recordingsRepository;
    repository->removeRecordings(recordingId, recordingId);
    try {
        auto discarding = repository->discardRecording(recordingId);
        co_await std::move(discarding);
    } catch (...) {
        // A failed discard is logged and the code goes on to remove the recovery files, unless the
        // view model is gone.
        if (lifetime.expired()) {
            co_return true;
        }
        log(u"Failed to delete blank recovered recording"_s, true,
            { { u"recordingId"_s, recordingId }, { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return true;
    }
    // The folder is given by the path its merged audio would have; a blank item need not have such
    // a file.
    m_dependencies.recordingRecoveryStore->removeRecoveryFiles(
        QUrl::fromLocalFile(item.directoryURL.toLocalFile() + u'/' + recoveryfile::mergedAudio));
    co_return true;
}

QCoro::Task<void> RecordingViewModel::endBlankRecording(QString id, bool hasBackendId, QUrl folder)
{
    log(u"Stopped recording captured no audio"_s, false, { { u"recordingId"_s, id } });
    const auto repository = m_dependencies.recordingsRepository;
    // Without a backend id there is nothing to ask the service, so the local row and the recovery
    // files go straight away.
    if (!hasBackendId) {
        repository->removeRecordings(id, std::nullopt);
        m_dependencies.recordingRecoveryStore->removeRecoveryFiles(
            QUrl::fromLocalFile(folder.toLocalFile() + u'/' + recoveryfile::mergedAudio));
        co_return;
    }
    const std::weak_ptr<int> lifetime = m_lifetime;
    // A minimal item, with just the fields discardBlankRecovery reads. Setting the id is
    // essential, since that function dereferences it.
    RecordingRecoveryItem item;
    item.directoryURL = folder;
    item.recordingId = id;
    item.capturedNothing = true;
    auto discarding = discardBlankRecovery(std::move(item));
    const bool answered = co_await std::move(discarding);
    // False means that the service gave no answer, so the row is kept and shown as a failed
    // upload.
    if (!answered && !lifetime.expired()) {
        // Its folder waits for a later recovery, which asks the service again.
        repository->updateRecordingStatus(id, FirebaseRecordingStatus::uploadedFailed);
    }
}

QCoro::Task<void> RecordingViewModel::preloadPendingRecordings()
{
    if (m_hasPreloadedPendingRecordings || m_recordingState != RecordingViewState::idle) {
        co_return;
    }
    // Set before the first suspension, so the items are not submitted twice by a second call.
    m_hasPreloadedPendingRecordings = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto store = m_dependencies.recordingRecoveryStore;
    auto loading = store->loadRecoveryItems();
    const QList<RecordingRecoveryItem> items = co_await std::move(loading);
    if (lifetime.expired()) {
        co_return;
    }
    const auto handoff = m_dependencies.recordingUploadHandoff;
    for (const RecordingRecoveryItem &item : items) {
        // The recovery that follows discards it.
        if (leftServiceRecordingBlank(item)) {
            continue;
        }
        const std::optional<QString> audioPath
            = item.audioURL ? std::optional(item.audioURL->toLocalFile()) : std::nullopt;
        const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, std::nullopt, 0);
        if (lifetime.expired()) {
            co_return;
        }
        const std::optional<QString> transcript = makeTranscriptText(item);
        const qint64 type = item.recordingType.value_or(meetingRecordingType);
        // Submitted even when there is no audio; such an item gets no session entry below unless
        // it is waiting for room to merge.
        auto submitting = handoff->submitRecording(
            recoveryRecordingId(item), type, false, item.audioURL, item.notes, transcript, durationMs);
        co_await std::move(submitting);
        if (lifetime.expired()) {
            co_return;
        }
        // Audio its disk had no room to merge is still the recording's: its row offers Retry, never the
        // processing of a note that holds no audio yet.
        const bool waitsForRoom = !item.audioURL && item.hasUnmergedAudio;
        if (!item.audioURL && !waitsForRoom) {
            continue;
        }
        // The list is read again for each item, after its submission has finished, so that changes
        // made by the submission are seen.
        const QList<Recording> listed = m_dependencies.recordingsRepository->recordings();
        const auto found = std::find_if(listed.cbegin(), listed.cend(),
            [&item](const Recording &row) { return recordingMatchesRecoveryItem(row, item); });
        if (found == listed.cend()) {
            continue;
        }
        const bool hasRecordingId = recoveryRecordingId(item).has_value();
        ActiveRecordingSession session;
        session.localId = found->id;
        // An item waiting for room has no audio URL yet, so its session gets the path in its
        // folder where the merged file would be. mergedAudioAvailable is false for it.
        session.audioURL = item.audioURL.value_or(
            QUrl::fromLocalFile(item.directoryURL.toLocalFile() + u'/' + recoveryfile::mergedAudio));
        session.durationMs = durationMs;
        session.recordingType = type;
        session.transcript = transcript;
        session.isExistingRecording = hasRecordingId;
        session.mergedAudioAvailable = item.audioURL && QFileInfo::exists(item.audioURL->toLocalFile());
        session.uploadFailed = waitsForRoom;
        // An item with a recording id starts at finishing the transcript, and one without an id
        // starts at recording saved.
        session.summaryStage = hasRecordingId ? ActiveRecordingSummaryStage::finishingTranscript
                                              : ActiveRecordingSummaryStage::recordingSaved;
        const QString rowId = found->id;
        m_dependencies.activeRecordingSessionStore->insertSession(rowId, session);
        // The failed state is written to the row as well as to the session, so the two agree.
        if (waitsForRoom) {
            m_dependencies.recordingsRepository->updateRecordingStatus(rowId, FirebaseRecordingStatus::uploadedFailed);
        }
    }
}

} // namespace kestrelune
