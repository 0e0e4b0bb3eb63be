/*
 * Keeps the machine awake while a recording runs, and ends the recording locally when a sleep
 * comes anyway. preventSleep() takes a block lock and then a delay lock for one session number,
 * and drops a lock whose session has ended by the time it arrives. handlePrepareForSleep() turns
 * the system's signal into a stop before sleep or a recovery pass after waking. The stop saves
 * transcript, notes and identity to the recovery folder and the local list, and resets the session
 * last because the saving steps read its members.
 */
#include "recordingsession/RecordingViewModel.h"

#include "platform/Error.h"
#include "recording/RecordingEngine.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingsRepository.h"

#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

QCoro::Task<void> RecordingViewModel::preventSleep(quint64 session)
{
    // A held lock or a pending request turns a second call into a no-op, so two block requests
    // never run at once.
    if (m_sleepPreventionActivity.isHeld() || m_isRequestingSleepPrevention) {
        co_return;
    }
    m_isRequestingSleepPrevention = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto loginManager = m_dependencies.loginManager;
    InhibitorLock lock;
    // The exception is kept and handled after the lifetime check, because log() belongs to an
    // object that may be gone by then.
    std::exception_ptr failure;
    try {
        auto inhibiting = loginManager->inhibit(
            u"sleep:idle"_s, sleepPreventionReason.toString(), LoginManager::InhibitMode::block);
        lock = co_await std::move(inhibiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (lifetime.expired()) {
        co_return;
    }
    // Cleared on success and failure alike, so a later session can ask again.
    m_isRequestingSleepPrevention = false;
    if (failure) {
        log(u"Sleep prevention unavailable"_s, true, { { u"error"_s, describeError(failure) } });
        co_return;
    }
    // A lock that comes after its session ended is let go at once.
    if (session != m_bridge->transcriptSession.load() || m_sleepPreventionActivity.isHeld()) {
        co_return;
    }
    // Stored before the delay lock is asked for, so a failure there leaves this one held.
    m_sleepPreventionActivity = std::move(lock);
    // A forced sleep passes the lock above; this one holds it until the recording is kept.
    InhibitorLock delay;
    try {
        auto delaying
            = loginManager->inhibit(u"sleep"_s, sleepPreventionReason.toString(), LoginManager::InhibitMode::delay);
        delay = co_await std::move(delaying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (lifetime.expired()) {
        co_return;
    }
    if (failure) {
        log(u"Sleep delay unavailable"_s, true, { { u"error"_s, describeError(failure) } });
        co_return;
    }
    // If the session number changed during the wait, the local lock is let go as the coroutine
    // ends.
    if (session == m_bridge->transcriptSession.load()) {
        m_sleepDelayLock = std::move(delay);
    }
}

void RecordingViewModel::handlePrepareForSleep(bool start)
{
    if (start) {
        if (m_recordingState == RecordingViewState::recording || m_recordingState == RecordingViewState::paused) {
            startDetached(stopRecordingForSystemSleep());
        }
        return;
    }
    // A stop for sleep uploads nothing, so waking runs recovery over what is still pending.
    startDetached(recoverPendingRecordings(u"wake"_s));
}

// Stop for sleep

void RecordingViewModel::persistRecoveryMetadata(const std::optional<QString> &backendId, const QString &notes)
{
    if (!m_currentRecoveryDirectory) {
        return;
    }
    const QUrl folder = *m_currentRecoveryDirectory;
    const auto &store = m_dependencies.recordingRecoveryStore;
    // An absent or empty id is not written; the type and notes are still saved.
    if (backendId && !backendId->isEmpty()) {
        store->saveRecordingId(*backendId, folder);
    }
    if (m_activeRecordingType) {
        store->saveRecordingType(*m_activeRecordingType, folder);
    }
    store->saveNotes(notes, folder);
}

QCoro::Task<void> RecordingViewModel::stopRecordingForSystemSleep()
{
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return;
    }
    // Nothing of this end is uploaded, so a quit that comes meanwhile has no upload to wait for.
    m_stopInProgress.reset();
    enterStopping();

    // Copied before the first await, since the members may change while the engine stops.
    const std::optional<QString> title = m_title.isEmpty() ? std::nullopt : std::optional(m_title);
    const QString notes = m_notes;
    const std::optional<QString> path = m_lastRecordedPath;
    const std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    // Whole milliseconds, cut and not rounded: 12.3456 s gives 12345. The duration lookup gets it
    // as the fallback.
    const auto fallbackMs = qint64(std::trunc(m_recordingDuration * 1000.0));
    const std::optional<qint64> recordingType = m_activeRecordingType;
    const std::optional<QString> takenId = m_currentRecordingId;
    const bool hasBackendId = m_currentRecordingHasBackendId;
    // Unlike stopRecording(), this does not wait for the service: the task is cancelled, and
    // runBlankRecording() deletes a row it still creates.
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
        m_blankRecordingTask.reset();
    }

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto engine = m_dependencies.recordingEngine;
    try {
        auto stopping = engine->stopRecording();
        co_await std::move(stopping);
    } catch (...) {
        if (lifetime.expired()) {
            co_return;
        }
        log(u"System sleep recording stop failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return;
    }
    const qint64 durationMs = co_await resolveRecordingDurationMs(path, recoveryDirectory, fallbackMs);
    if (lifetime.expired()) {
        co_return;
    }
    const std::optional<QUrl> audioURL = co_await resolveRecordingAudioURL(path, recoveryDirectory);
    if (lifetime.expired()) {
        co_return;
    }
    const QList<RecordingTranscriptSegment> segments = makeRecordingTranscriptSegments(durationMs);
    const QString transcript = buildTranscriptText();

    std::optional<QString> id = takenId;
    // An id made locally must not be saved as a service id, so the flag decides.
    std::optional<QString> backendId = takenId && hasBackendId ? takenId : std::nullopt;
    // With no id taken yet, a local row is made only if audio was found. Without audio, the
    // folder's metadata is still saved but no row is written.
    if (!id && audioURL) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Recording row(*id, QDateTime::currentDateTime());
        row.audioURL = *audioURL;
        row.duration = durationMs;
        row.status = FirebaseRecordingStatus::uploadingAudio;
        row.title = title;
        row.transcript = transcript;
        row.isPublished = false;
        row.recording_type = recordingType.value_or(meetingRecordingType);
        row.isProcessed = true;
        m_dependencies.recordingsRepository->insertAtFront(row);
    }
    // Reads the live folder and type members, so it has to run before the session is reset.
    persistRecoveryMetadata(backendId, notes);
    if (recoveryDirectory) {
        m_dependencies.recordingRecoveryStore->saveTranscriptSegments(segments, *recoveryDirectory);
    }
    if (id) {
        m_dependencies.recordingsRepository->updateLocalRecording(
            *id, title, notes, transcript, durationMs, audioURL, std::nullopt);
    }
    log(u"Recording stopped for system sleep"_s, false,
        { { u"durationMs"_s, QString::number(durationMs) }, { u"recordingId"_s, id.value_or(u"pending"_s) },
            { u"recoveryDirectory"_s, recoveryDirectory ? recoveryDirectory->toLocalFile() : u"nil"_s } });
    resetRecordingSession();
}

} // namespace kestrelune
