/*
 * Starts a recording, backs it with a row in the recordings list, and pauses or resumes it.
 * startRecording() claims a new session number, has startEngineIn() set the folder and run the
 * engine, and tries once more in a temporary folder if the disk refuses the files. After the
 * engine runs, it asks for the sleep lock and launches runBlankRecording(), which gets an id from
 * the service or falls back to a local one. Code that resumes from an await checks the lifetime
 * before it touches members, and then whether the recording is still live.
 */
#include "recordingsession/RecordingViewModel.h"

#include "foundation/PostHogAnalytics.h"
#include "platform/Error.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsRepository.h"

#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The file system's error number when the failure of a start is the disk refusing a capture file;
// zero for any other failure (or none).
int capturesRefusedBy(const std::exception_ptr &failure)
{
    // Checked first because rethrowing a null exception pointer is undefined. An engine error
    // whose number is zero also returns zero, so it does not lead to the temporary folder.
    if (!failure) {
        return 0;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const RecordingEngineError &error) {
        return error.systemError();
    } catch (...) {
        return 0;
    }
}

} // namespace

// Start

QCoro::Task<void> RecordingViewModel::startRecording(
    std::optional<User> currentUser, std::optional<QString> meetingAppName)
{
    if (m_recordingState != RecordingViewState::idle) {
        co_return;
    }
    // The new number goes to the bridge before anything is awaited, so later steps can tell this
    // session from an ended or newer one by comparing the two.
    const quint64 session = ++m_sessionCount;
    m_bridge->transcriptSession = session;
    setErrorMessage(std::nullopt);
    setMicrophoneLost(false);
    // Leaving idle before the first await makes a second startRecording() return at the guard
    // above.
    setRecordingState(RecordingViewState::recording);
    setActiveRecordingType(noteRecordingType);
    m_observedSpeakerNumbers.clear();
    m_recordingDuration = 0;
    m_recordingDurationSubject.send(0.0);
    m_waveformAmplitudeSubject.send(0.0);
    setTranscriptGenerationAfterStopDuration(std::nullopt);
    startWaveformTracking();
    setDate(QDateTime::currentDateTime());
    startDurationTimer();
    const std::optional<QString> serviceTitle = m_title.isEmpty() ? std::nullopt : std::optional(m_title);
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto store = m_dependencies.recordingRecoveryStore;
    QUrl audioURL;
    std::exception_ptr failure;
    // A failure to create the folder skips the engine. Unless it is a RecordingEngineError with a
    // nonzero number, it skips the temporary folder too and leaves audioURL empty for the cleanup
    // below.
    try {
        audioURL = store->createRecordingDirectory();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            auto starting = startEngineIn(audioURL);
            co_await std::move(starting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (lifetime.expired()) {
            co_return;
        }
        // A stop or cancel while the engine was starting has ended this session already; it must not
        // get a sleep lock or a service recording that nothing would end.
        if (session != m_bridge->transcriptSession.load()) {
            co_return;
        }
    }
    // A disk that took the folder may still refuse the capture files (too little room for their
    // headers, no file left to make): the recording starts over in the temporary folder.
    if (const int refused = capturesRefusedBy(failure)) {
        log(u"Recording folder refused the capture files; recording in the temporary folder"_s, true,
            { { u"error"_s, describeError(failure) }, { u"path"_s, audioURL.toLocalFile() } });
        // The refused folder is deleted and audioURL cleared before the second try. If creating
        // the temporary folder then throws, the empty URL keeps the cleanup from deleting the same
        // folder twice.
        store->removeRecoveryFiles(audioURL);
        audioURL.clear();
        failure = nullptr;
        try {
            audioURL = store->createFallbackRecordingDirectory();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            try {
                auto starting = startEngineIn(audioURL);
                co_await std::move(starting);
            } catch (...) {
                failure = std::current_exception();
            }
            if (lifetime.expired() || session != m_bridge->transcriptSession.load()) {
                co_return;
            }
        }
        // The data folder is where the user keeps their recordings: its failure is the one they can act on.
        if (failure) {
            log(u"Recording start failed in the temporary folder"_s, true, { { u"error"_s, describeError(failure) } });
            // The second error is logged but replaced by the first. If the data folder failed for
            // lack of space and the temporary one for lack of permission, the user is told about
            // the space.
            failure = std::make_exception_ptr(RecordingRecoveryError::forSystemError(refused));
        }
    }
    const QString path = audioURL.toLocalFile();

    if (!failure) {
        // Detached, so the start does not wait for the login manager; the session number lets a
        // late lock be dropped.
        startDetached(preventSleep(session));
        log(u"Recording started"_s, false,
            { { u"path"_s, path }, { u"recordingId"_s, m_currentRecordingId.value_or(u"pending"_s) } });
        m_dependencies.postHogAnalytics->trackRecordingStarted(
            currentUser ? std::optional(currentUser->id) : std::nullopt, meetingAppName);
        // Launched only once the engine runs, so a failed start leaves no recording on the
        // service.
        startBlankRecordingTask(audioURL, noteRecordingType, serviceTitle);
        co_return;
    }

    const QString description = describeError(failure);
    log(u"Recording start failed"_s, true, { { u"error"_s, description }, { u"path"_s, path } });
    // Zero no longer matches this session's number, so a coroutine that compares the two sees that
    // the session is over.
    m_bridge->transcriptSession = 0;
    setRecordingState(RecordingViewState::idle);
    m_recordingDurationSubject.send(0.0);
    m_waveformAmplitudeSubject.send(0.0);
    stopWaveformTracking();
    stopDurationTimer();
    if (m_currentRecordingId) {
        m_dependencies.activeRecordingSessionStore->removeSession(*m_currentRecordingId);
    }
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
        m_blankRecordingTask.reset();
    }
    // No audio reached the folder: kept, it would only wait to be recovered as a recording that never was.
    if (!audioURL.isEmpty()) {
        m_dependencies.recordingRecoveryStore->removeRecoveryFiles(audioURL);
    }
    m_lastRecordedPath.reset();
    m_currentRecoveryDirectory.reset();
    m_currentRecordingId.reset();
    m_currentRecordingHasBackendId = false;
    m_recordingIdentityUnsaved = false;
    setActiveRecordingId(std::nullopt);
    setActiveRecordingType(std::nullopt);
    m_observedSpeakerNumbers.clear();
    setErrorMessage(description);
}

// Runs once per attempt, and the second attempt overwrites both path members with the temporary
// ones. They are set before the engine is awaited, so a stop during the start finds the right
// folder. The URL is taken by value so that the coroutine owns its copy.
QCoro::Task<void> RecordingViewModel::startEngineIn(QUrl audioURL)
{
    const QString path = audioURL.toLocalFile();
    // The recovery folder is the parent of the capture path: for /data/a1/audio.wav it is
    // /data/a1.
    m_currentRecoveryDirectory = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    m_lastRecordedPath = path;
    saveRecordingIdentity();
    // Notes may have been typed before the start.
    if (!m_notes.isEmpty()) {
        scheduleNotesSave();
    }
    const auto engine = m_dependencies.recordingEngine;
    auto starting = engine->startRecording(path, true);
    co_await std::move(starting);
}

// Called before the engine starts, when the blank recording has not been requested yet, and again
// once runBlankRecording() has set an id. An id made locally is not written to the folder.
void RecordingViewModel::saveRecordingIdentity()
{
    if (!m_currentRecoveryDirectory) {
        return;
    }
    const QUrl folder = *m_currentRecoveryDirectory;
    const auto &store = m_dependencies.recordingRecoveryStore;
    bool saved = true;
    if (m_currentRecordingHasBackendId && m_currentRecordingId) {
        saved = store->saveRecordingId(*m_currentRecordingId, folder);
    }
    if (m_activeRecordingType) {
        // The store call stands left of the && so that the type is written even when saving the id
        // failed. The earlier failure still counts: true && false leaves saved false and the flag
        // set.
        saved = store->saveRecordingType(*m_activeRecordingType, folder) && saved;
    }
    m_recordingIdentityUnsaved = !saved;
}

// Blank backend recording

void RecordingViewModel::startBlankRecordingTask(
    const QUrl &audioURL, qint64 recordingType, std::optional<QString> title)
{
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
    }
    // The arguments are copied into the lambda and again into the coroutine's parameters, so
    // neither depends on startRecording() still running.
    m_blankRecordingTask.emplace([this, audioURL, recordingType, title](CancellationToken token) {
        return runBlankRecording(audioURL, recordingType, title, std::move(token));
    });
}

QCoro::Task<void> RecordingViewModel::blankRecordingFinished() const
{
    if (m_blankRecordingTask) {
        return m_blankRecordingTask->finished();
    }
    // With no task, an already finished one is returned, so the caller can await the result in
    // either case.
    return []() -> QCoro::Task<void> { co_return; }();
}

// Leaves the session with a service id, a local id, or no new id if it was cancelled or ended
// first. The id is stored together with its backend flag, because both stop paths use that flag to
// decide whether the id may be saved as a service id.
QCoro::Task<void> RecordingViewModel::runBlankRecording(
    QUrl audioURL, qint64 recordingType, std::optional<QString> title, CancellationToken token)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto service = m_dependencies.recordingService;
    const auto repository = m_dependencies.recordingsRepository;
    std::optional<QString> recordingId;
    std::exception_ptr failure;
    try {
        auto creating = service->createBlankRecording(recordingType, std::nullopt);
        recordingId = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (lifetime.expired()) {
        co_return;
    }

    const auto makeRow = [&](const QString &id, std::optional<QString> serviceId, qint64 durationMs) {
        Recording row(id, QDateTime::currentDateTime());
        row.recordingId = std::move(serviceId);
        row.audioURL = audioURL;
        row.duration = durationMs;
        row.status = FirebaseRecordingStatus::uploadingAudio;
        row.title = title;
        row.isPublished = false;
        row.recording_type = recordingType;
        row.isProcessed = true;
        return row;
    };
    const auto makeSession = [&](const QString &id, bool existing) {
        ActiveRecordingSession session;
        session.localId = id;
        session.audioURL = audioURL;
        session.durationMs = elapsedMs();
        session.recordingType = recordingType;
        session.isExistingRecording = existing;
        session.summaryStage
            = existing ? ActiveRecordingSummaryStage::finishingTranscript : ActiveRecordingSummaryStage::recordingSaved;
        return session;
    };

    if (!recordingId) {
        if (token.isCancelled() || isCancelledError(failure)) {
            log(u"Blank recording creation cancelled"_s, false);
            co_return;
        }
        log(u"Blank recording creation failed; falling back to local recording"_s, true,
            { { u"error"_s, describeError(failure) }, { u"state"_s, recordingViewStateText(m_recordingState) } });
        // Idle means the recording is over, so no local row is made. During a stop the work goes
        // on, because stopRecording() waits for this task and then takes the id set here.
        if (m_recordingState == RecordingViewState::idle) {
            co_return;
        }
        const QString localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        repository->insertAtFront(makeRow(localId, std::nullopt, elapsedMs()));
        m_currentRecordingId = localId;
        m_currentRecordingHasBackendId = false;
        setActiveRecordingId(localId);
        setPendingNavigationRecordingId(localId);
        m_dependencies.activeRecordingSessionStore->insertSession(localId, makeSession(localId, false));
        saveRecordingIdentity();
        co_return;
    }

    const QString id = *recordingId;
    // The row goes in even when the session is already over; the branch below then has the
    // repository delete it by id.
    repository->insertAtFront(makeRow(id, id, 0));
    const bool cancelled = token.isCancelled();
    if (cancelled || m_recordingState == RecordingViewState::idle) {
        try {
            auto deleting = repository->deleteRecording(id);
            co_await std::move(deleting);
        } catch (const std::exception &) {
            // The repository reports its own failure; the row is gone from the list either way.
        }
        if (lifetime.expired() || cancelled) {
            co_return;
        }
        log(u"Blank recording created after active recording ended"_s, false,
            { { u"blankRecordingId"_s, id }, { u"state"_s, recordingViewStateText(m_recordingState) } });
        co_return;
    }
    log(u"Blank recording created"_s, false,
        { { u"blankRecordingId"_s, id }, { u"state"_s, recordingViewStateText(m_recordingState) } });
    // Id and flag are set before saveRecordingIdentity(), which writes the id only when both are
    // there.
    m_currentRecordingId = id;
    m_currentRecordingHasBackendId = true;
    setActiveRecordingId(id);
    setPendingNavigationRecordingId(id);
    m_dependencies.activeRecordingSessionStore->insertSession(id, makeSession(id, true));
    saveRecordingIdentity();
}

// Pause and resume

void RecordingViewModel::pauseRecording()
{
    if (m_recordingState != RecordingViewState::recording) {
        return;
    }
    setRecordingState(RecordingViewState::paused);
    // Sends the current total as the timer stops, so listeners hold the value at which the
    // recording paused.
    m_recordingDurationSubject.send(m_recordingDuration);
    m_waveformAmplitudeSubject.send(0.0);
    stopWaveformTracking();
    stopDurationTimer();
    try {
        m_dependencies.recordingEngine->pauseRecording();
    } catch (...) {
        log(u"Recording pause failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
        return;
    }
    log(u"Recording paused"_s, false, { { u"recordingId"_s, m_currentRecordingId.value_or(u"unknown"_s) } });
}

void RecordingViewModel::resumeRecording()
{
    if (m_recordingState != RecordingViewState::paused) {
        return;
    }
    setRecordingState(RecordingViewState::recording);
    startWaveformTracking();
    // The timer restarts without m_recordingDuration being set to zero first, unlike in
    // startRecording(), since this is the same recording.
    startDurationTimer();
    try {
        m_dependencies.recordingEngine->resumeRecording();
    } catch (...) {
        log(u"Recording resume failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
        return;
    }
    log(u"Recording resumed"_s, false, { { u"recordingId"_s, m_currentRecordingId.value_or(u"unknown"_s) } });
}

} // namespace kestrelune
