/*
 * Holds the observable state of the recording session, connects it to the engine and clears it
 * when a session ends. Engine callbacks reach the controller through a shared bridge, whose
 * session number is zero while nothing records; events are dropped then, and those passed on carry
 * the number so that handlers can tell a later recording from their own. Typed notes go to the
 * recovery folder through two timers, one for a pause in typing and one for typing that never
 * pauses. An ending calls `enterStopping` first and `resetRecordingSession` last.
 */
#include "recordingsession/RecordingViewModel.h"

#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"
#include "transcription/TranscriptionEvent.h"

#include <chrono>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Rounds to the nearest millisecond rather than cutting off: 12.3456 s gives 12346.
qint64 roundedMilliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

// Counted from the latest change, as every change restarts the timer.
constexpr std::chrono::milliseconds notesSaveDelay(500);
// The longest typing goes unsaved while it never pauses for `notesSaveDelay`: what a crash may lose.
constexpr std::chrono::milliseconds notesSaveLongestWait(2000);

} // namespace

RecordingViewModel::Dependencies RecordingViewModel::Dependencies::fromContainer(ServiceContainer &container)
{
    Dependencies dependencies;
    dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
    dependencies.recordingService = container.resolve(servicekey::recordingService);
    dependencies.recordingUploadHandoff = container.resolve(servicekey::recordingUploadHandoff);
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.postHogAnalytics = container.resolve(servicekey::postHogAnalytics);
    dependencies.recordingRecoveryStore = container.resolve(servicekey::recordingRecoveryStore);
    dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
    dependencies.recordingEngine = container.resolve(servicekey::recordingEngine);
    dependencies.userDefaults = container.resolve(servicekey::userDefaults);
    // Made here and not resolved from the container, so each call creates a client of its own.
    dependencies.loginManager = std::make_shared<LoginManager>();
    return dependencies;
}

// The user defaults, engine and login manager are used at once and must not be null.
// `m_dependencies` has to stay declared before `m_transcriptSnapshots`, because members are
// initialised in declaration order and the writer takes its store from there.
RecordingViewModel::RecordingViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_transcriptSnapshots(m_dependencies.recordingRecoveryStore)
{
    m_hideFromScreenShare = readHideFromScreenShare(*m_dependencies.userDefaults);
    // Set before the callbacks are bound, since they find the controller only through the bridge.
    m_bridge->owner = this;
    bindRecordingEngineCallbacks();
    m_notesSaveTimer.setSingleShot(true);
    m_notesSaveTimer.setInterval(notesSaveDelay);
    connect(&m_notesSaveTimer, &QTimer::timeout, this, &RecordingViewModel::saveNotesForRecovery);
    m_notesLongestWaitTimer.setSingleShot(true);
    m_notesLongestWaitTimer.setInterval(notesSaveLongestWait);
    connect(&m_notesLongestWaitTimer, &QTimer::timeout, this, &RecordingViewModel::saveNotesForRecovery);
    connect(m_dependencies.loginManager.get(), &LoginManager::prepareForSleep, this,
        &RecordingViewModel::handlePrepareForSleep);
}

RecordingViewModel::~RecordingViewModel()
{
    // The engine lives on; what its threads still hold of us must find nothing from here on.
    {
        // Waits for a callback that is using the owner under this lock; later ones find null.
        // Calls already queued for this object are discarded by Qt when the QObject is destroyed.
        const std::lock_guard lock(m_bridge->ownerLock);
        m_bridge->owner = nullptr;
    }
    m_bridge->isWaveformTrackingEnabled = false;
    m_bridge->transcriptSession = 0;
    stopDurationTimer();
    m_sleepPreventionActivity.release();
    m_sleepDelayLock.release();
}

bool RecordingViewModel::readHideFromScreenShare(const UserDefaults &defaults)
{
    const std::optional<DefaultsValue> stored = defaults.value(defaultskey::hideFromScreenShare.name.toString());
    if (!stored) {
        // With nothing stored the window counts as hidden, the same answer as for a value of the
        // wrong kind.
        return true;
    }
    if (const std::optional<bool> boolean = stored->boolean()) {
        return *boolean;
    }
    // A number 0 or 1 is how a Boolean may have been stored; any other value is not one.
    if (stored->kind() == DefaultsValue::Kind::integer || stored->kind() == DefaultsValue::Kind::real) {
        // The fallback -1 is neither 0 nor 1, so a number that cannot be read ends in the default.
        // A stored 0 gives false, 1 gives true, and 2 gives the default true.
        const double number = stored->doubleValue().value_or(-1);
        if (number == 0 || number == 1) {
            return number == 1;
        }
    }
    return true;
}

void RecordingViewModel::setTitle(const QString &title)
{
    if (m_title != title) {
        m_title = title;
        Q_EMIT titleChanged();
    }
}

void RecordingViewModel::setNotes(const QString &notes)
{
    if (m_notes != notes) {
        m_notes = notes;
        Q_EMIT notesChanged();
        // Only a recording in progress has notes to protect; in the idle and stopping states the
        // change is shown but not scheduled for disk.
        if (m_recordingState == RecordingViewState::recording || m_recordingState == RecordingViewState::paused) {
            scheduleNotesSave();
        }
    }
}

void RecordingViewModel::scheduleNotesSave()
{
    // Starting a running timer begins its 500 ms anew. With a key every 300 ms this timer never
    // fires, but the other one does 2000 ms after the first change; the save stops both, and the
    // next key starts a new round.
    m_notesSaveTimer.start();
    // Started by the first change since the last save and not by the ones after it, so steady typing
    // is saved too.
    if (!m_notesLongestWaitTimer.isActive()) {
        m_notesLongestWaitTimer.start();
    }
}

void RecordingViewModel::stopNotesSave()
{
    m_notesSaveTimer.stop();
    m_notesLongestWaitTimer.stop();
}

void RecordingViewModel::saveNotesForRecovery()
{
    // Either timer may have led here. Stopping both lets one write serve both deadlines.
    stopNotesSave();
    const bool inProgress
        = m_recordingState == RecordingViewState::recording || m_recordingState == RecordingViewState::paused;
    // The state is tested again because it can have changed since the save was scheduled. Without
    // a recovery folder there is nowhere to write.
    if (inProgress && m_currentRecoveryDirectory) {
        m_dependencies.recordingRecoveryStore->saveNotes(m_notes, *m_currentRecoveryDirectory);
    }
}

void RecordingViewModel::setHideFromScreenShare(bool hide)
{
    // Written before the comparison, because the current value may be just the default with
    // nothing stored behind it.
    m_dependencies.userDefaults->set(defaultskey::hideFromScreenShare, hide);
    if (m_hideFromScreenShare != hide) {
        m_hideFromScreenShare = hide;
        Q_EMIT hideFromScreenShareChanged();
    }
}

QString RecordingViewModel::microphoneLostMessage()
{
    return u"Your microphone was disconnected. Recording continues with system audio only."_s;
}

void RecordingViewModel::setMicrophoneLost(bool lost)
{
    if (m_isMicrophoneLost != lost) {
        m_isMicrophoneLost = lost;
        Q_EMIT isMicrophoneLostChanged();
    }
}

void RecordingViewModel::setRecordingState(RecordingViewState state)
{
    if (m_recordingState != state) {
        m_recordingState = state;
        Q_EMIT recordingStateChanged();
    }
}

void RecordingViewModel::setDate(const QDateTime &date)
{
    m_date = date;
    Q_EMIT dateChanged();
}

void RecordingViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage != message) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
    }
}

void RecordingViewModel::setPendingNavigationRecordingId(const std::optional<QString> &id)
{
    // Signals even when the id is the one already held, so a second request to open the same
    // recording is noticed.
    m_pendingNavigationRecordingId = id;
    Q_EMIT pendingNavigationRecordingIdChanged();
}

void RecordingViewModel::clearPendingNavigationRecordingId()
{
    // The setter signals every time, so this test keeps clearing an empty id silent.
    if (m_pendingNavigationRecordingId) {
        setPendingNavigationRecordingId(std::nullopt);
    }
}

void RecordingViewModel::clearCancelledRecordingId()
{
    if (m_cancelledRecordingId) {
        m_cancelledRecordingId.reset();
        Q_EMIT cancelledRecordingIdChanged();
    }
}

void RecordingViewModel::setActiveRecordingId(const std::optional<QString> &id)
{
    if (m_activeRecordingId != id) {
        m_activeRecordingId = id;
        Q_EMIT activeRecordingIdChanged();
    }
}

void RecordingViewModel::setActiveRecordingType(std::optional<qint64> type)
{
    if (m_activeRecordingType != type) {
        m_activeRecordingType = type;
        Q_EMIT activeRecordingTypeChanged();
    }
}

void RecordingViewModel::setTranscriptGenerationAfterStopDuration(std::optional<double> duration)
{
    if (m_transcriptGenerationAfterStopDuration != duration) {
        m_transcriptGenerationAfterStopDuration = duration;
        Q_EMIT transcriptGenerationAfterStopDurationChanged();
    }
}

void RecordingViewModel::log(const QString &message, bool isError, const QMap<QString, QString> &metadata) const
{
    m_dependencies.appLogger->log(
        message, AppLogCategory::recording, isError ? AppLogLevel::error : AppLogLevel::info, metadata);
}

qint64 RecordingViewModel::elapsedMs() const
{
    return roundedMilliseconds(m_recordingDuration);
}

// Only differences between two readings mean anything; changes to the system clock do not affect
// them.
double RecordingViewModel::monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Engine callbacks

void RecordingViewModel::bindRecordingEngineCallbacks()
{
    // The engine gets a weak pointer, so its callbacks neither keep the bridge alive nor touch it
    // after it is gone.
    const std::weak_ptr<EngineBridge> weakBridge = m_bridge;
    m_dependencies.recordingEngine->setOnTranscriptionEvent([weakBridge](const TranscriptionEvent &event) {
        const auto bridge = weakBridge.lock();
        if (!bridge) {
            return;
        }
        // Events that come while no recording runs belong to one that has ended.
        const quint64 session = bridge->transcriptSession.load();
        if (session == 0) {
            return;
        }
        const std::lock_guard lock(bridge->ownerLock);
        if (RecordingViewModel *owner = bridge->owner) {
            // Posted while the lock is held, so the destructor cannot run to its end between the
            // test and the post. The event and session are copied into the call, which runs later
            // on the owner's thread and outside the lock.
            QMetaObject::invokeMethod(
                owner, [owner, event, session] { owner->handleTranscriptionEvent(event, session); },
                Qt::QueuedConnection);
        }
    });
    m_dependencies.recordingEngine->setOnCaptureFailure([weakBridge](const RecordingEngineError &error) {
        const auto bridge = weakBridge.lock();
        if (!bridge) {
            return;
        }
        const quint64 session = bridge->transcriptSession.load();
        if (session == 0) {
            return;
        }
        // Recorded before the main thread is told, so it can be read there even if the queued call
        // has not run yet.
        bridge->captureFailedSession = session;
        const std::lock_guard lock(bridge->ownerLock);
        if (RecordingViewModel *owner = bridge->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, error, session] { owner->handleCaptureFailure(error, session); }, Qt::QueuedConnection);
        }
    });
    // The engine tells it on the main thread already.
    m_dependencies.recordingEngine->setOnMicrophoneAvailabilityChange([weakBridge](bool available) {
        const auto bridge = weakBridge.lock();
        if (!bridge) {
            return;
        }
        const quint64 session = bridge->transcriptSession.load();
        RecordingViewModel *owner = nullptr;
        {
            // The lock covers only the copy of the pointer. The handler emits signals, and
            // whatever they set off could need this mutex again, which is not recursive. Being on
            // the main thread keeps the owner from being destroyed before the call.
            const std::lock_guard lock(bridge->ownerLock);
            owner = bridge->owner;
        }
        if (owner && session != 0) {
            owner->handleMicrophoneAvailability(available, session);
        }
    });
    m_dependencies.recordingEngine->setOnAudioBuffer(
        [weakBridge](const std::shared_ptr<AudioPCMBuffer> &buffer, StreamType) {
            const auto bridge = weakBridge.lock();
            // Tested before the lock is taken, so buffers that come while the waveform is off cost
            // the capture thread little.
            if (!bridge || !buffer || !bridge->isWaveformTrackingEnabled) {
                return;
            }
            const std::lock_guard lock(bridge->ownerLock);
            if (RecordingViewModel *owner = bridge->owner) {
                // Runs on the capture thread with `ownerLock` held, which makes the destructor
                // wait for it. It must therefore stay short and never take that lock itself.
                owner->handleAudioBufferForWaveform(*buffer);
            }
        });
}

void RecordingViewModel::handleCaptureFailure(const RecordingEngineError &error, quint64 session)
{
    // A later recording has its own files.
    if (session != m_sessionCount) {
        return;
    }
    log(u"Recording capture file refused by the disk"_s, true,
        { { u"error"_s, QString::fromLocal8Bit(std::strerror(error.systemError())) },
            { u"recordingId"_s, m_currentRecordingId.value_or(u"pending"_s) } });
    // Recording on would capture nothing more: the stop keeps what the files hold.
    if (m_recordingState == RecordingViewState::recording || m_recordingState == RecordingViewState::paused) {
        // In these two states the call can only stop, so no user is needed.
        startOrStopRecording(std::nullopt);
    }
    // After the stop has begun, which clears the message of an earlier failure.
    setErrorMessage(error.errorDescription());
}

void RecordingViewModel::handleMicrophoneAvailability(bool available, quint64 session)
{
    const bool inProgress
        = m_recordingState == RecordingViewState::recording || m_recordingState == RecordingViewState::paused;
    // The last test drops reports that change nothing. With the microphone present (lost is
    // false), `available` true equals "not lost" and is ignored, while false goes on and marks the
    // loss; once lost, only true goes on.
    if (session != m_sessionCount || !inProgress || available != m_isMicrophoneLost) {
        return;
    }
    // The loss is logged as an error, the return as information.
    log(available ? u"Microphone is recorded again"_s : u"Recording continues without the microphone"_s, !available,
        { { u"recordingId"_s, m_currentRecordingId.value_or(u"pending"_s) } });
    setMicrophoneLost(!available);
}

// What every end of a recording does first: the controls show the stop and the meters fall silent.
void RecordingViewModel::enterStopping()
{
    setErrorMessage(std::nullopt);
    // From here on a notes timer that still fires writes nothing, because `saveNotesForRecovery`
    // requires recording or paused.
    setRecordingState(RecordingViewState::stopping);
    // Clears the published time only; `m_recordingDuration` is not assigned here, as the length of
    // the last recording can still be asked for.
    m_recordingDurationSubject.send(0.0);
    m_waveformAmplitudeSubject.send(0.0);
    stopWaveformTracking();
    stopDurationTimer();
}

// Reset

void RecordingViewModel::resetRecordingSession()
{
    // Comes first, so that engine events arriving during the reset are dropped instead of filling
    // the transcript again.
    m_bridge->transcriptSession = 0;
    setMicrophoneLost(false);
    m_sleepPreventionActivity.release();
    setTitle(QString());
    setNotes(QString());
    // Has to follow `setNotes`: if the state is still recording or paused, clearing the notes
    // schedules a save, which would put empty notes over those in the recovery folder.
    stopNotesSave();
    m_transcriptionSegments.clear();
    m_transcriptionSegmentsSubject.send({});
    m_lastSpeaker.reset();
    m_observedSpeakerNumbers.clear();
    // Nothing of this session is written after it has ended.
    m_transcriptSnapshots.waitForPendingWrites();
    m_currentRecoveryDirectory.reset();
    m_currentRecordingId.reset();
    m_currentRecordingHasBackendId = false;
    m_recordingIdentityUnsaved = false;
    setActiveRecordingId(std::nullopt);
    setActiveRecordingType(std::nullopt);
    // Set after the ids, transcript and folder are cleared, so whoever reacts to the idle state
    // finds nothing left of the old session and can start a new one.
    setRecordingState(RecordingViewState::idle);
    // Whatever the session kept is on disk by now; the machine may sleep.
    m_sleepDelayLock.release();
}

} // namespace kestrelune
