/*
 * Ends a recording on request and follows its result through to the upload. stopRecording() copies
 * the session's data, stops the engine, moves the files off a failing disk, and waits for the
 * blank recording's id and the last of the transcript. finishStoppingRecording() then ends a blank
 * recording or hands the rest to the upload. A StopOutcome, shared with the upload's callback,
 * carries the answer to callers that wait. Session data must be read and saved before
 * resetRecordingSession(), since a new recording may begin while the upload still runs.
 */
#include "recordingsession/RecordingViewModel.h"

#include "foundation/PostHogAnalytics.h"
#include "platform/Error.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPromise>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

// A recording the service already knows goes on to finishing its transcript; a local one has yet
// to be uploaded, so it shows that stage.
void RecordingViewModel::setSummaryStage(const QString &id, bool isExistingRecording)
{
    m_dependencies.activeRecordingSessionStore->updateSummaryStage(id,
        isExistingRecording ? ActiveRecordingSummaryStage::finishingTranscript
                            : ActiveRecordingSummaryStage::uploadingRecording);
}

// Told once: by the upload's end, or by the stop itself when there is nothing to upload. Dropped
// untold (the controller went away, the upload never answered), it tells that nothing went through.
struct RecordingViewModel::StopOutcome {
    StopOutcome() { promise.start(); }
    // A QPromise destroyed unfinished cancels its future; telling false first gives waiters a
    // value to resume with.
    ~StopOutcome() { tell(false); }
    StopOutcome(const StopOutcome &) = delete;
    StopOutcome &operator=(const StopOutcome &) = delete;

    void tell(bool uploaded)
    {
        // The first answer wins: after the upload tells true, the destructor's false is ignored.
        if (told) {
            return;
        }
        told = true;
        promise.addResult(uploaded);
        promise.finish();
    }

    QPromise<bool> promise;
    bool told = false;
};

void RecordingViewModel::startOrStopRecording(std::optional<User> currentUser)
{
    switch (recordingState()) {
    case RecordingViewState::idle:
        startDetached(startRecording(std::move(currentUser), std::nullopt));
        break;
    case RecordingViewState::recording:
    case RecordingViewState::paused: {
        auto stopping = stopRecording(false);
        // startDetached() is given a Task<void>, so this lambda awaits the bool task and drops its
        // result. The task is a parameter and not a capture, so the coroutine frame owns it after
        // the lambda itself is gone.
        startDetached(
            [](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await std::move(task); }(std::move(stopping)));
        break;
    }
    case RecordingViewState::stopping:
        break;
    }
}

QCoro::Task<bool> RecordingViewModel::stopRecording(bool waitForUploadCompletion)
{
    if (m_recordingState == RecordingViewState::stopping && waitForUploadCompletion && m_stopInProgress) {
        // Quitting while a stop runs must neither report that stop's upload as failed nor cut it.
        QFuture<bool> running = *m_stopInProgress;
        co_return co_await running;
    }
    // False means this call had nothing to stop, which includes a second stop that did not ask to
    // wait.
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return false;
    }
    const double stopStartTime = monotonicSeconds();
    enterStopping();
    const auto stopOutcome = std::make_shared<StopOutcome>();
    m_stopInProgress = stopOutcome->promise.future();
    // Kept to recognise this session later: captureFailedSession is compared with it, and so is
    // m_sessionCount at the end of the stop.
    const quint64 session = m_sessionCount;

    const std::optional<QString> title = m_title.isEmpty() ? std::nullopt : std::optional(m_title);
    const QString notes = m_notes;
    std::optional<QString> audioPath = m_lastRecordedPath;
    std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    // Fallback for the duration lookup, cut to whole milliseconds: 61.9996 s gives 61999.
    const auto timerDurationMs = qint64(std::trunc(m_recordingDuration * 1000.0));
    std::optional<QString> id = m_currentRecordingId;
    // The upload's completion reads the flag when it runs.
    const auto isExisting = std::make_shared<bool>(m_currentRecordingHasBackendId);
    const auto flagText = [](bool value) { return value ? u"true"_s : u"false"_s; };
    log(u"Stop flow captured recording identity"_s, false,
        { { u"currentRecordingId"_s, id.value_or(u"nil"_s) }, { u"hasExistingRecording"_s, flagText(*isExisting) },
            { u"hasBlankRecordingTask"_s, flagText(m_blankRecordingTask.has_value()) } });
    // When the id is already known, the row gets its text and the timer's duration at once.
    // finishStoppingRecording() later updates it with the final transcript and the resolved
    // duration.
    if (id) {
        setSummaryStage(*id, *isExisting);
        m_dependencies.recordingsRepository->updateLocalRecording(
            *id, title, notes, buildTranscriptText(), timerDurationMs, std::nullopt, std::nullopt);
    }

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto engine = m_dependencies.recordingEngine;
    try {
        auto stopping = engine->stopRecording();
        co_await std::move(stopping);
    } catch (...) {
        if (lifetime.expired()) {
            co_return false;
        }
        // A failed engine stop does not end the flow, since audio already captured can still be
        // kept and uploaded.
        log(u"Recording stop failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return false;
    }
    // A disk that refused the capture files has no room left for the merged recording, or takes no
    // writes at all: what the files hold goes on from the temporary folder.
    if (m_bridge->captureFailedSession.load() == session && recoveryDirectory) {
        auto moving = m_dependencies.recordingRecoveryStore->moveToFallbackDirectory(*recoveryDirectory);
        const std::optional<QUrl> moved = co_await std::move(moving);
        if (lifetime.expired()) {
            co_return false;
        }
        log(moved ? u"Recording moved to the temporary folder"_s : u"Recording could not leave its folder"_s, !moved,
            { { u"from"_s, recoveryDirectory->toLocalFile() }, { u"to"_s, moved ? moved->toLocalFile() : u"nil"_s } });
        // If the move failed, the old paths stay in use. Otherwise the folder is derived again
        // from the moved file, and the members follow, because persistRecoveryMetadata() writes to
        // the member's folder and not to the local one.
        if (moved) {
            audioPath = moved->toLocalFile();
            recoveryDirectory = QUrl::fromLocalFile(QFileInfo(*audioPath).absolutePath());
            m_lastRecordedPath = audioPath;
            m_currentRecoveryDirectory = recoveryDirectory;
        }
    }
    const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, recoveryDirectory, timerDurationMs);
    if (lifetime.expired()) {
        co_return false;
    }
    if (m_blankRecordingTask) {
        log(u"Stop flow waiting for blank recording task"_s, false);
        // Waiting, where the stop for sleep cancels, lets a late id still reach this stop. If the
        // id was null when the stop began, it and its flag are taken from the members once the
        // task ends.
        auto blankEnded = m_blankRecordingTask->finished();
        co_await std::move(blankEnded);
        if (lifetime.expired()) {
            co_return false;
        }
        m_blankRecordingTask.reset();
        log(u"Stop flow finished waiting for blank recording task"_s, false,
            { { u"currentRecordingId"_s, m_currentRecordingId.value_or(u"nil"_s) },
                { u"currentRecordingHasBackendId"_s, flagText(m_currentRecordingHasBackendId) } });
        if (!id) {
            id = m_currentRecordingId;
            *isExisting = m_currentRecordingHasBackendId;
        }
    }
    if (id) {
        setPendingNavigationRecordingId(id);
        setSummaryStage(*id, *isExisting);
    }
    // The last words may still be on their way; a final transcript built before this wait ends
    // could miss them.
    auto finalizing = engine->waitForTranscriptionFinalization();
    co_await std::move(finalizing);
    if (lifetime.expired()) {
        co_return false;
    }
    auto finishing = finishStoppingRecording(waitForUploadCompletion, session, stopStartTime, id, isExisting, title,
        notes, audioPath, recoveryDirectory, durationMs, stopOutcome);
    co_return co_await std::move(finishing);
}

// Takes one of three paths: a blank recording is ended, one with an id goes to the upload, and one
// without an id is only logged and reset. The arguments are values because the members they came
// from are reset midway.
QCoro::Task<bool> RecordingViewModel::finishStoppingRecording(bool waitForUploadCompletion, quint64 session,
    double stopStartTime, std::optional<QString> recordingId, std::shared_ptr<bool> isExistingRecording,
    std::optional<QString> title, QString notes, std::optional<QString> audioPath,
    std::optional<QUrl> recoveryDirectory, qint64 durationMs, std::shared_ptr<StopOutcome> stopOutcome)
{
    const double afterStop = monotonicSeconds() - stopStartTime;
    setTranscriptGenerationAfterStopDuration(afterStop);
    if (recordingId && *isExistingRecording) {
        m_dependencies.activeRecordingSessionStore->updateSummaryStage(
            *recordingId, ActiveRecordingSummaryStage::findingKeyPoints);
    }
    log(QString::asprintf("Transcript generation after stop: %.2f s (%.0f ms)", afterStop, afterStop * 1000.0), false);

    // Stays true unless the caller waits for the upload. In the background case it says only that
    // the stop finished, not that the upload did.
    bool result = true;
    // Not one frame of audio reached it, wherever its files went, and nothing was typed or transcribed:
    // a blank recording, which is never sent as a note.
    const bool blank = recordingId && recoveryDirectory && !title && notes.trimmed().isEmpty()
        && buildTranscriptText().trimmed().isEmpty()
        && m_dependencies.recordingRecoveryStore->capturedNothing(*recoveryDirectory);
    // Notes of nothing but spaces count as empty, while a title of even one space keeps the
    // recording. The folder is examined last, and only if the text checks pass.
    if (blank) {
        persistRecoveryMetadata(*isExistingRecording ? recordingId : std::nullopt, notes);
        resetRecordingSession();
        const std::weak_ptr<int> lifetime = m_lifetime;
        auto ending = endBlankRecording(*recordingId, *isExistingRecording, *recoveryDirectory);
        co_await std::move(ending);
        // Told before the lifetime check: stopOutcome belongs to this coroutine, so waiters get
        // their answer even if the view model is gone.
        stopOutcome->tell(result);
        if (lifetime.expired()) {
            co_return result;
        }
    } else if (recordingId) {
        const QString id = *recordingId;
        // Transcript and segments are built from session data, so both come before the reset
        // below.
        const QString transcript = buildTranscriptText();
        const QList<RecordingTranscriptSegment> segments = makeRecordingTranscriptSegments(durationMs);
        persistRecoveryMetadata(*isExistingRecording ? recordingId : std::nullopt, notes);
        const std::optional<QUrl> audioURL = audioPath ? std::optional(QUrl::fromLocalFile(*audioPath)) : std::nullopt;
        m_dependencies.recordingsRepository->updateLocalRecording(
            id, title, notes, transcript, durationMs, audioURL, std::nullopt);
        const auto &sessions = m_dependencies.activeRecordingSessionStore;
        if (audioURL) {
            sessions->updateAudioURL(id, *audioURL);
        }
        sessions->updateDuration(id, durationMs);
        sessions->updateTranscript(id, transcript);

        // From here on the upload works from local copies, so a new recording can start meanwhile
        // without changing what is sent.
        resetRecordingSession();
        const QMap<QString, QString> uploadMetadata { { u"localRecordingId"_s, id },
            { u"isExisting"_s, *isExistingRecording ? u"true"_s : u"false"_s },
            { u"recoveryDirectory"_s, recoveryDirectory ? recoveryDirectory->toLocalFile() : u"nil"_s } };
        const std::weak_ptr<int> lifetime = m_lifetime;
        const auto markUploaded = [this, lifetime, id, isExistingRecording] {
            if (!lifetime.expired()) {
                m_dependencies.activeRecordingSessionStore->updateSummaryStage(id,
                    *isExistingRecording ? ActiveRecordingSummaryStage::finalizingNotes
                                         : ActiveRecordingSummaryStage::transcribing);
            }
        };
        const auto handoff = m_dependencies.recordingUploadHandoff;
        if (!waitForUploadCompletion) {
            log(u"Starting background upload task"_s, false, uploadMetadata);
            // An upload error is not put in the view model's error message here. Once this
            // coroutine ends, the callback is the last holder of the StopOutcome, so dropping it
            // uncalled tells false.
            handoff->startRecordingUpload(id, *isExistingRecording, durationMs, title, notes, std::nullopt, segments,
                recoveryDirectory, [markUploaded, stopOutcome](const RecordingUploadOutcome &outcome) {
                    if (!outcome.error) {
                        markUploaded();
                    }
                    stopOutcome->tell(!outcome.error);
                });
        } else {
            log(u"Starting upload task and waiting for completion"_s, false, uploadMetadata);
            QFuture<bool> uploaded = stopOutcome->promise.future();
            handoff->startRecordingUpload(id, *isExistingRecording, durationMs, title, notes, std::nullopt, segments,
                recoveryDirectory, [this, lifetime, stopOutcome, markUploaded](const RecordingUploadOutcome &outcome) {
                    if (!outcome.error) {
                        markUploaded();
                    } else if (!lifetime.expired()) {
                        setErrorMessage(describeError(outcome.error));
                    }
                    stopOutcome->tell(!outcome.error);
                });
            // Resumes when the callback tells the outcome. The error message is set before that,
            // so a caller that gets false finds it already there.
            result = co_await uploaded;
            if (lifetime.expired()) {
                co_return result;
            }
        }
    }

    QMap<QString, QString> metadata { { u"durationMs"_s, QString::number(durationMs) },
        { u"recordingId"_s, recordingId.value_or(u"unknown"_s) } };
    // Cut to whole milliseconds like the other durations: 1.2345 s is reported as 1234.
    if (m_transcriptGenerationAfterStopDuration) {
        metadata.insert(u"transcriptionFinalizeMs"_s,
            QString::number(qint64(std::trunc(*m_transcriptGenerationAfterStopDuration * 1000.0))));
    }
    log(u"Recording stopped"_s, false, metadata);
    PostHogAnalytics::Properties properties;
    for (auto entry = metadata.cbegin(); entry != metadata.cend(); ++entry) {
        properties.insert(entry.key(), entry.value());
    }
    m_dependencies.postHogAnalytics->capture(u"desktop_record_completed"_s, std::nullopt, properties);
    // A recording started while this stop waited for its upload is not this stop's to end.
    if (m_recordingState != RecordingViewState::idle && session == m_sessionCount) {
        resetRecordingSession();
    }
    // The other two paths have already told the outcome or left it to the upload's callback.
    if (!recordingId) {
        stopOutcome->tell(result);
    }
    co_return result;
}

} // namespace kestrelune
