#pragma once

#include "foundation/Cancellation.h"
#include "foundation/Publisher.h"
#include "model/User.h"
#include "platform/desktop/LoginManager.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordingsession/LiveTranscript.h"
#include "recordingsession/TranscriptSnapshotWriter.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelune {

class ActiveRecordingSessionStore;
class AppLogger;
class AudioPCMBuffer;
class PostHogAnalytics;
class RecordingEngineError;
class RecordingEngineProtocol;
class RecordingService;
class RecordingUploadHandoff;
class RecordingsRepository;
class ServiceContainer;
class UserDefaults;
struct TranscriptionEvent;

// The recording session controller: the one object through which the application records a note. It
// holds the recording engine for the life of the process, keeps the state of the recording in
// progress, publishes what the recording screens show (state, title, notes, elapsed time, waveform
// level, live transcript) and takes each recording through the recordings store: recovery folder,
// blank recording on the service, in-flight session and list row.
//
// Main thread only. Transcript events and audio buffers arrive on the engine's threads: events move
// to the main thread as they are; buffers are reduced to a level on the capturing thread. No
// operation throws; a failed start shows in `errorMessage`.
class RecordingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrelune::RecordingViewState recordingState READ recordingState NOTIFY recordingStateChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QDateTime date READ date NOTIFY dateChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> pendingNavigationRecordingId READ pendingNavigationRecordingId NOTIFY
            pendingNavigationRecordingIdChanged)
    Q_PROPERTY(std::optional<QString> cancelledRecordingId READ cancelledRecordingId NOTIFY cancelledRecordingIdChanged)
    Q_PROPERTY(std::optional<QString> activeRecordingId READ activeRecordingId NOTIFY activeRecordingIdChanged)
    Q_PROPERTY(std::optional<qint64> activeRecordingType READ activeRecordingType NOTIFY activeRecordingTypeChanged)
    Q_PROPERTY(std::optional<double> transcriptGenerationAfterStopDuration READ transcriptGenerationAfterStopDuration
            NOTIFY transcriptGenerationAfterStopDurationChanged)
    Q_PROPERTY(bool hideFromScreenShare READ hideFromScreenShare WRITE setHideFromScreenShare NOTIFY
            hideFromScreenShareChanged)
    Q_PROPERTY(bool isMicrophoneLost READ isMicrophoneLost NOTIFY isMicrophoneLostChanged)

public:
    struct Dependencies {
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        // Takes finished recordings to the service.
        std::shared_ptr<RecordingUploadHandoff> recordingUploadHandoff;
        // The repository's own recording service.
        std::shared_ptr<RecordingService> recordingService;
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<PostHogAnalytics> postHogAnalytics;
        std::shared_ptr<RecordingRecoveryStoreProtocol> recordingRecoveryStore;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        std::shared_ptr<RecordingEngineProtocol> recordingEngine;
        // The standard user defaults.
        std::shared_ptr<UserDefaults> userDefaults;
        // Keeps the machine awake while recording and delays its sleep until the recording is kept.
        std::shared_ptr<LoginManager> loginManager;

        // The shared services under their keys, and a login-manager client on the system bus.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    // The reason the login manager lists for the lock that keeps the machine awake.
    static constexpr QStringView sleepPreventionReason { u"Kestrelune is recording audio" };
    // Two speakers and three minutes make a note a meeting.
    static constexpr qint64 meetingRecordingType = 2;
    static constexpr qint64 noteRecordingType = 1;
    static constexpr qint64 meetingReclassificationMs = 180'000;
    static constexpr double waveformPublishInterval = 0.25;
    static constexpr quint32 waveformAnalysisSampleCount = 96;

    explicit RecordingViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingViewModel() override;
    RecordingViewModel(const RecordingViewModel &) = delete;
    RecordingViewModel &operator=(const RecordingViewModel &) = delete;

    // The services it was built on, which the screens showing its recordings share.
    [[nodiscard]] const Dependencies &dependencies() const { return m_dependencies; }
    [[nodiscard]] RecordingViewState recordingState() const { return m_recordingState; }
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString &title);
    [[nodiscard]] QString notes() const { return m_notes; }
    void setNotes(const QString &notes);
    [[nodiscard]] QDateTime date() const { return m_date; }
    [[nodiscard]] std::optional<QString> errorMessage() const { return m_errorMessage; }
    [[nodiscard]] std::optional<QString> pendingNavigationRecordingId() const { return m_pendingNavigationRecordingId; }
    [[nodiscard]] std::optional<QString> cancelledRecordingId() const { return m_cancelledRecordingId; }
    // The main window clears each of these once it has shown or followed it.
    void clearErrorMessage() { setErrorMessage(std::nullopt); }
    void clearPendingNavigationRecordingId();
    void clearCancelledRecordingId();
    [[nodiscard]] std::optional<QString> activeRecordingId() const { return m_activeRecordingId; }
    [[nodiscard]] std::optional<qint64> activeRecordingType() const { return m_activeRecordingType; }
    [[nodiscard]] std::optional<double> transcriptGenerationAfterStopDuration() const
    {
        return m_transcriptGenerationAfterStopDuration;
    }
    [[nodiscard]] bool hideFromScreenShare() const { return m_hideFromScreenShare; }
    // The microphone went away during the recording in progress and none took its place: the recording
    // goes on with the system audio only until one is back. False once the recording ends.
    [[nodiscard]] bool isMicrophoneLost() const { return m_isMicrophoneLost; }
    // What the recording screens say while the microphone is lost.
    [[nodiscard]] static QString microphoneLostMessage();
    // Stored at once, also when unchanged.
    void setHideFromScreenShare(bool hide);

    // Elapsed time of the current or last recording, in seconds.
    [[nodiscard]] double recordingDuration() const { return m_recordingDuration; }
    [[nodiscard]] Publisher<double> &waveformAmplitudeSubject() { return m_waveformAmplitudeSubject; }
    [[nodiscard]] Publisher<QList<TranscriptionSegment>> &transcriptionSegmentsSubject()
    {
        return m_transcriptionSegmentsSubject;
    }
    [[nodiscard]] Publisher<double> &recordingDurationSubject() { return m_recordingDurationSubject; }

    [[nodiscard]] std::optional<QString> lastRecordedPath() const { return m_lastRecordedPath; }
    [[nodiscard]] std::optional<QUrl> currentRecoveryDirectory() const { return m_currentRecoveryDirectory; }
    [[nodiscard]] std::optional<QString> currentRecordingId() const { return m_currentRecordingId; }
    [[nodiscard]] bool currentRecordingHasBackendId() const { return m_currentRecordingHasBackendId; }
    [[nodiscard]] QSet<qint64> observedSpeakerNumbers() const { return m_observedSpeakerNumbers; }
    [[nodiscard]] std::optional<qint64> lastSpeaker() const { return m_lastSpeaker; }
    [[nodiscard]] bool isSleepPrevented() const { return m_sleepPreventionActivity.isHeld(); }
    [[nodiscard]] bool isDurationTimerRunning() const { return m_timer != nullptr; }

    // The stored preference: a Boolean under "pref.hideFromScreenShare", true when absent or of another
    // kind.
    [[nodiscard]] static bool readHideFromScreenShare(const UserDefaults &defaults);

    // Live transcript.
    void handleCommittedTranscript(
        const QString &text, qint64 speaker, std::optional<qint64> startMs, std::optional<qint64> endMs);
    void handlePartialTranscript(const QString &text, qint64 speaker);
    [[nodiscard]] QString buildTranscriptText() const;
    [[nodiscard]] QList<RecordingTranscriptSegment> makeRecordingTranscriptSegments(qint64 durationMs) const;
    [[nodiscard]] QList<TranscriptionSegment> visibleTranscriptionSegments() const;
    void clearTrailingPartialText();
    // Returns once the recovery folder's transcript file holds the latest committed state.
    void waitForTranscriptSnapshot();

    // Never throws: a failed start shows in `errorMessage`.
    QCoro::Task<void> startRecording(std::optional<User> currentUser, std::optional<QString> meetingAppName);
    void startBlankRecordingTask(const QUrl &audioURL, qint64 recordingType, std::optional<QString> title);
    // The blank-recording task of this session, when one was started; completes at once otherwise.
    [[nodiscard]] QCoro::Task<void> blankRecordingFinished() const;
    void enterStopping();
    // The common end of every stop and cancel.
    void resetRecordingSession();

    // Pause, resume and the stop before the machine sleeps. Failures are only logged.
    void pauseRecording();
    void resumeRecording();
    // Keeps everything in the recovery folder and on the list row; nothing is uploaded.
    QCoro::Task<void> stopRecordingForSystemSleep();
    void persistRecoveryMetadata(const std::optional<QString> &backendId, const QString &notes);

    // Throws the recording away: list row, in-flight session, service recording and files.
    QCoro::Task<void> cancelRecording();

    // Hands the recording to the upload. With waiting, returns once the upload has ended and tells
    // whether it went through; false at once when nothing was recording. Asked to wait while an earlier
    // stop is still stopping, it waits for that stop and its upload and tells their outcome.
    QCoro::Task<bool> stopRecording(bool waitForUploadCompletion = false);
    // The one control that starts a recording when idle and stops a running or paused one; nothing
    // while a stop is under way. Runs detached: the outcome shows in the published state.
    void startOrStopRecording(std::optional<User> currentUser);

    // Recovery folders left by recordings that never finished.
    QCoro::Task<void> recoverPendingRecordingsIfNeeded();
    QCoro::Task<void> recoverPendingRecordings(QString reason);
    QCoro::Task<void> preloadPendingRecordings();
    QCoro::Task<void> recoverRecording(RecordingRecoveryItem item);
    [[nodiscard]] static std::optional<QString> makeTranscriptText(const RecordingRecoveryItem &item);
    [[nodiscard]] static bool recordingMatchesRecoveryItem(const Recording &row, const RecordingRecoveryItem &item);
    [[nodiscard]] bool hasPreloadedPendingRecordings() const { return m_hasPreloadedPendingRecordings; }
    [[nodiscard]] bool hasRecoveredPendingRecordings() const { return m_hasRecoveredPendingRecordings; }
    [[nodiscard]] bool isRecoveringPendingRecordings() const { return m_isRecoveringPendingRecordings; }

    // Speakers and the switch to a meeting.
    void recordObservedSpeaker(qint64 speaker);
    void reclassifyRecordingBySpeakers();

    // Duration and waveform.
    void startDurationTimer();
    void stopDurationTimer();
    void handleDurationTimerTick();
    void stopWaveformTracking();
    // Any thread: the capture threads call it with every buffer.
    void handleAudioBufferForWaveform(const AudioPCMBuffer &buffer);
    // The level 0 to 1 of one buffer from at most 191 samples of its first channel; nothing for an
    // empty buffer or one without float or 16-bit samples.
    [[nodiscard]] static std::optional<double> waveformAmplitude(const AudioPCMBuffer &buffer);
    [[nodiscard]] QCoro::Task<qint64> loadDurationMs(QUrl audioURL, qint64 fallbackMs);
    [[nodiscard]] QCoro::Task<qint64> resolveRecordingDurationMs(
        std::optional<QString> path, std::optional<QUrl> recoveryDirectory, qint64 fallbackMs);
    [[nodiscard]] QCoro::Task<std::optional<QUrl>> resolveRecordingAudioURL(
        std::optional<QString> path, std::optional<QUrl> recoveryDirectory);

Q_SIGNALS:
    void recordingStateChanged();
    void titleChanged();
    void notesChanged();
    void dateChanged();
    void errorMessageChanged();
    void pendingNavigationRecordingIdChanged();
    void cancelledRecordingIdChanged();
    void activeRecordingIdChanged();
    void activeRecordingTypeChanged();
    void transcriptGenerationAfterStopDurationChanged();
    void hideFromScreenShareChanged();
    void isMicrophoneLostChanged();

private:
    struct StopOutcome;

    // What the engine's threads reach: the controller while it exists, the waveform's running state
    // and the session that transcript events belong to.
    struct EngineBridge {
        std::mutex ownerLock;
        RecordingViewModel *owner = nullptr;
        std::atomic<bool> isWaveformTrackingEnabled = false;
        std::mutex waveformLock;
        double lastWaveformPublishTime = 0;
        double pendingWaveformAmplitude = 0;
        // Nonzero from a start until the reset; events carry the number current when they arrived.
        std::atomic<quint64> transcriptSession = 0;
        // The last session whose capture files the disk refused; set on the capture thread, so a stop
        // knows it as soon as the captures have stopped.
        std::atomic<quint64> captureFailedSession = 0;
    };

    void bindRecordingEngineCallbacks();
    void handleTranscriptionEvent(const TranscriptionEvent &event, quint64 session);
    // Tells the user and stops the recording, which then keeps what reached its files.
    void handleCaptureFailure(const RecordingEngineError &error, quint64 session);
    void handleMicrophoneAvailability(bool available, quint64 session);
    void setMicrophoneLost(bool lost);
    // Points the session at the folder and starts the engine there; throws the engine's error.
    QCoro::Task<void> startEngineIn(QUrl audioURL);
    // The recording's service id (once it has one) and type into its recovery folder, so that a
    // recovery joins the same note with the same type; tried again at every tick until the disk
    // takes them.
    void saveRecordingIdentity();
    void publishWaveformAmplitude(double level);
    void publishTranscript();
    void saveTranscriptSnapshot();
    // The notes of the recording in progress into its recovery folder, where a crash leaves them.
    void saveNotesForRecovery();
    // The notes changed: saved once the typing pauses, or at the longest wait after the first change
    // since the last save.
    void scheduleNotesSave();
    void stopNotesSave();
    void startWaveformTracking();
    QCoro::Task<void> runBlankRecording(
        QUrl audioURL, qint64 recordingType, std::optional<QString> title, CancellationToken token);
    QCoro::Task<void> preventSleep(quint64 session);
    void handlePrepareForSleep(bool start);
    // Once the service says it holds the recording blank too, as a cancel does: the service recording
    // and its row go, then the folder; a failed discard is logged. A note the service holds anything of,
    // or no longer has, keeps its row as the service has it and the folder is settled; without an
    // answer nothing changes and the folder waits for a later recovery.
    // True once the service has answered.
    QCoro::Task<bool> discardBlankRecovery(RecordingRecoveryItem item);
    // The end of a stopped recording that captured no audio and holds nothing typed or transcribed: one
    // the service made goes the way of a blank recovery folder, its row marked as failed while the
    // service cannot be asked; one it never made goes with its row and folder.
    QCoro::Task<void> endBlankRecording(QString id, bool hasBackendId, QUrl folder);
    QCoro::Task<bool> finishStoppingRecording(bool waitForUploadCompletion, quint64 session, double stopStartTime,
        std::optional<QString> recordingId, std::shared_ptr<bool> isExistingRecording, std::optional<QString> title,
        QString notes, std::optional<QString> audioPath, std::optional<QUrl> recoveryDirectory, qint64 durationMs,
        std::shared_ptr<StopOutcome> stopOutcome);
    void setSummaryStage(const QString &id, bool isExistingRecording);
    [[nodiscard]] qint64 elapsedMs() const;
    // Seconds on the steady clock, for the time a stop takes and the pace of the waveform.
    [[nodiscard]] static double monotonicSeconds();

    void setRecordingState(RecordingViewState state);
    void setDate(const QDateTime &date);
    void setErrorMessage(const std::optional<QString> &message);
    void setPendingNavigationRecordingId(const std::optional<QString> &id);
    void setActiveRecordingId(const std::optional<QString> &id);
    void setActiveRecordingType(std::optional<qint64> type);
    void setTranscriptGenerationAfterStopDuration(std::optional<double> duration);
    void log(const QString &message, bool isError, const QMap<QString, QString> &metadata = {}) const;

    Dependencies m_dependencies;

    RecordingViewState m_recordingState = RecordingViewState::idle;
    QString m_title;
    QString m_notes;
    QDateTime m_date = QDateTime::currentDateTime();
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_pendingNavigationRecordingId;
    std::optional<QString> m_cancelledRecordingId;
    std::optional<QString> m_activeRecordingId;
    std::optional<qint64> m_activeRecordingType;
    std::optional<double> m_transcriptGenerationAfterStopDuration;
    bool m_hideFromScreenShare = true;
    bool m_isMicrophoneLost = false;

    double m_recordingDuration = 0;
    Publisher<double> m_waveformAmplitudeSubject { 0.0 };
    Publisher<QList<TranscriptionSegment>> m_transcriptionSegmentsSubject;
    Publisher<double> m_recordingDurationSubject { 0.0 };
    std::optional<QString> m_lastRecordedPath;
    std::optional<QUrl> m_currentRecoveryDirectory;
    std::optional<QString> m_currentRecordingId;
    bool m_currentRecordingHasBackendId = false;
    QList<TranscriptionSegment> m_transcriptionSegments;
    QSet<qint64> m_observedSpeakerNumbers;
    std::optional<TaskHandle> m_blankRecordingTask;
    // Whether the last stop's recording reached the service, told once its upload has ended.
    std::optional<QFuture<bool>> m_stopInProgress;
    InhibitorLock m_sleepPreventionActivity;
    // Gives the stop for sleep the time to keep the recording before the machine goes down.
    InhibitorLock m_sleepDelayLock;
    bool m_isRequestingSleepPrevention = false;
    std::unique_ptr<QTimer> m_timer;
    // Typing goes to disk once it pauses, not at every key, and while it goes on without a pause, at
    // least once per longest wait.
    QTimer m_notesSaveTimer;
    QTimer m_notesLongestWaitTimer;
    std::optional<qint64> m_lastSpeaker;
    quint64 m_sessionCount = 0;
    bool m_recordingIdentityUnsaved = false;
    bool m_hasPreloadedPendingRecordings = false;
    bool m_hasRecoveredPendingRecordings = false;
    bool m_isRecoveringPendingRecordings = false;

    std::shared_ptr<EngineBridge> m_bridge = std::make_shared<EngineBridge>();
    TranscriptSnapshotWriter m_transcriptSnapshots;
    // Coroutines that outlive the controller check it after every wait.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
