/*
 * Restarts processing of recordings that already exist and applies the status updates that follow.
 * trackContinuedProcessing sets up the session and a provisional status, continueProcessing then
 * sends the request and undoes both if it fails; autoProcess runs the two in that order. Status
 * updates go through handleActiveRecordingsChange, which alters list entries, moves their sessions
 * along and reloads the first page at milestones. Sessions are keyed by the entry's id, while
 * service tracking uses the recordingId where there is one.
 */
#include "recordings/RecordingsRepository.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/HTTPMethod.h"
#include "model/EmptyResponse.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"

#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

bool isMilestoneStatus(FirebaseRecordingStatus status)
{
    return status == FirebaseRecordingStatus::transcriptGenerated || status == FirebaseRecordingStatus::titleGenerated
        || status == FirebaseRecordingStatus::summaryGenerated || status == FirebaseRecordingStatus::meetingCompleted;
}

} // namespace

void RecordingsRepository::trackContinuedProcessing(const Recording &recording)
{
    const QString serviceId = recording.recordingId.value_or(recording.id);
    ActiveRecordingSession session;
    session.localId = recording.id;
    session.audioURL = recording.audioURL;
    session.durationMs = recording.duration;
    session.recordingType = recording.recording_type.value_or(recordTypeCode(RecordType::note));
    session.parentId = recording.parent_id;
    // Keeps handleActiveRecordingsChange from moving the summary stage of this session, which it
    // does only for recordings without this flag.
    session.isExistingRecording = true;
    session.uploadCompleted = true;
    session.mergedAudioAvailable = true;
    session.isContinuedProcessing = true;
    session.summaryStage = ActiveRecordingSummaryStage::transcribing;
    m_dependencies.activeRecordingSessionStore->insertSession(recording.id, session);

    const qsizetype index = indexOfId(recording.id);
    // The first saved status is kept. A second call would otherwise save the
    // transcriptGenerationStarted set just below, and a failed request would then restore that in
    // place of the real status.
    if (!m_statusesBeforeContinuedProcessing.contains(recording.id)) {
        m_statusesBeforeContinuedProcessing.insert(
            recording.id, index >= 0 ? m_list.at(index).status : recording.status);
    }
    updateRecordingStatus(recording.id, FirebaseRecordingStatus::transcriptGenerationStarted);
    // With the old status forgotten, the first update of this run counts as a change even if it
    // repeats the last one seen.
    m_previousStatuses.remove(serviceId);
}

QCoro::Task<void> RecordingsRepository::continueProcessing(Recording recording)
{
    const QString serviceId = recording.recordingId.value_or(recording.id);
    const QString path = u"/recordings/"_s + pathSegment(serviceId) + u"/continue"_s;
    const QJsonObject parameters { { u"is_retry"_s, true }, { u"is_transcript_only"_s, false } };
    const QPointer<RecordingsRepository> self(this);
    const auto client = m_dependencies.apiClient;
    try {
        co_await client->request<EmptyResponse>(path, HTTPMethod::patch, parameters);
    } catch (...) {
        if (self) {
            m_dependencies.activeRecordingSessionStore->removeSession(recording.id);
            // The status saved by trackContinuedProcessing is taken out of the map, so the next
            // attempt saves afresh. Without a saved one, the status in the recording passed in is
            // used.
            const std::optional<FirebaseRecordingStatus> before
                = m_statusesBeforeContinuedProcessing.contains(recording.id)
                ? m_statusesBeforeContinuedProcessing.take(recording.id)
                : recording.status;
            const qsizetype index = indexOfId(recording.id);
            if (index >= 0) {
                m_list[index].status = before;
                publishList();
                m_localCache.insert(recording.id, m_list.at(index));
            }
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // The request was accepted, so there is nothing left to restore. An entry left here would be
    // kept by the next trackContinuedProcessing and be outdated by then.
    m_statusesBeforeContinuedProcessing.remove(recording.id);
    // Followed only once the service has taken the request: a refused one must leave no listener
    // that would put a processing status back over the restored one.
    m_dependencies.recordingService->beginTrackingRecording(
        serviceId, recordTypeFromValue(recording.recording_type.value_or(1)).value_or(RecordType::note));
}

void RecordingsRepository::autoProcessUnprocessed(const QList<Recording> &fetched)
{
    if (!m_shouldAutoProcessUnprocessedRecordings) {
        return;
    }
    for (const Recording &entry : fetched) {
        // An entry with a session is already being worked on. trackContinuedProcessing adds one,
        // so the same recording in a later page is not sent twice; a refused request removes it,
        // and a later page may then try again.
        if (!entry.isProcessed && !m_dependencies.activeRecordingSessionStore->session(entry.id)) {
            startDetached(autoProcess(entry));
        }
    }
}

QCoro::Task<void> RecordingsRepository::autoProcess(Recording recording)
{
    trackContinuedProcessing(recording);
    // Copied before the wait because the repository may no longer exist when the catch block runs.
    // The task is started detached, so an error ends in the log here instead of reaching a caller.
    const auto logger = m_dependencies.appLogger;
    try {
        co_await continueProcessing(recording);
    } catch (...) {
        if (logger) {
            logger->log(u"Automatic processing failed"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"recordingId"_s, recording.recordingId.value_or(recording.id) },
                    { u"error"_s, describeError(std::current_exception()) } });
        }
    }
}

void RecordingsRepository::handleActiveRecordingsChange(const QMap<QString, RecordingState> &states)
{
    const auto &store = m_dependencies.activeRecordingSessionStore;
    bool listChanged = false;
    int reloads = 0;
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        const QString &key = it.key();
        const RecordingState &state = it.value();
        if (m_subnoteParentMap.contains(key)) {
            continue;
        }
        const qsizetype index = indexOfRecordingId(key);
        if (index < 0) {
            continue;
        }
        const auto previous = m_previousStatuses.constFind(key);
        const bool hadPrevious = previous != m_previousStatuses.constEnd();
        // Worked out before the map is changed. A repeated status still refreshes the entry but
        // skips the session work: titleGenerated arriving twice with a new title updates the title
        // both times and counts one reload.
        const bool sameAsPrevious = hadPrevious && *previous == state.status;

        Recording &entry = m_list[index];
        entry.status = state.status;
        if (state.recording) {
            const RecordingDetail &detail = *state.recording;
            entry.title = detail.title;
            entry.transcript = detail.transcript;
            entry.publicSlug = detail.public_slug;
            entry.publicSlugKey = detail.public_slug_key;
            entry.isPublished = detail.is_published == 1;
            // If the detail has no is_processed, any status but notProcessed counts as processed.
            entry.isProcessed = detail.is_processed.value_or(state.status != FirebaseRecordingStatus::notProcessed);
            m_localCache.insert(key, entry);
        }
        listChanged = true;
        if (sameAsPrevious) {
            continue;
        }
        m_previousStatuses.insert(key, state.status);

        const QString entryId = entry.id;
        const auto session = store->session(entryId);
        if (!session) {
            if (isMilestoneStatus(state.status)) {
                ++reloads;
            }
            continue;
        }
        // A failed run ends its session, and the loop moves on, so no stage changes and no reload
        // is counted.
        if (isFailure(state.status)) {
            store->removeSession(entryId);
            continue;
        }
        switch (state.status) {
        case FirebaseRecordingStatus::transcriptGenerated:
            if (!session->isExistingRecording) {
                store->updateSummaryStage(entryId, ActiveRecordingSummaryStage::identifyingKeyTopics);
            }
            ++reloads;
            break;
        case FirebaseRecordingStatus::titleGenerated:
            store->setHasGeneratedTitle(entryId, true);
            ++reloads;
            break;
        case FirebaseRecordingStatus::transcriptFormatted:
            store->setHasFormattedTranscript(entryId, true);
            break;
        case FirebaseRecordingStatus::summaryGenerated:
            store->setHasGeneratedSummary(entryId, true);
            if (!session->isExistingRecording) {
                store->updateSummaryStage(entryId, ActiveRecordingSummaryStage::writingSummary);
            }
            ++reloads;
            break;
        case FirebaseRecordingStatus::meetingCompleted:
            ++reloads;
            break;
        default:
            break;
        }
    }
    // One announcement for the whole update, however many entries it touched.
    if (listChanged) {
        publishList();
    }
    // Reloads wait until the loop is over and the list is published, so no page load starts while
    // states are still being applied.
    for (int i = 0; i < reloads; ++i) {
        startDetached(reloadFirstPage());
    }
}

QCoro::Task<void> RecordingsRepository::reloadFirstPage()
{
    // The reset comes first so that the load starts from the default paging state, not from a page
    // reached earlier.
    m_paginationState.set(PaginationState {});
    co_await loadRecordings(std::nullopt);
}

// The list already holds the finished recording when its session goes, and the session is marked
// completed before removeCompletedSession is called for it. The database write is not waited for.
void RecordingsRepository::handleCompletedRecording(const RecordingDetail &detail)
{
    const Recording recording = makeRecording(detail);
    upsertRecording(recording);
    m_dependencies.activeRecordingSessionStore->setProcessCompleted(recording.id, true);
    removeCompletedSession(recording.id);
    startDetached(saveDetailLocally(detail));
}

} // namespace kestrelune
