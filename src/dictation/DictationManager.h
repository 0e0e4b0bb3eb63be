#pragma once

#include "foundation/AppLogEntry.h"
#include "foundation/Cancellation.h"
#include "foundation/MonotonicClock.h"
#include "model/User.h"
#include "platform/media/AudioFormat.h"
#include "platform/x11/FrontmostApplication.h"
#include "transcription/TranscriptionEvent.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class AudioConverter;
class AudioPCMBuffer;
class DictationAudioStreamer;
class DictationSoundPlayer;
class DictationTextPasting;
class DictationsRepository;
class MicrophoneSettingsStore;
class PermissionManagerV2;
class PostHogAnalytics;
class ServiceContainer;
class SonioxDictationService;

// The one dictation of the application at a time. The global shortcuts' press, release, hands-free
// toggle and stop become a session that captures the microphone, streams it to the realtime
// transcription, shows the overlay while it listens and, once finalised, cleans the text, pastes it
// into the application that was in front when the session opened and stores it on the service.
//
// Every asynchronous step carries the id of the session it began for and acts only while that is
// still the current session: a cancel or a new session draws a new id, so late steps of the old one
// do nothing.
//
// Main thread only. Captured audio arrives on the capture's thread and transcription events from the
// service; each is taken to a later turn of the main thread's event loop before any state changes.
class DictationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString committedTranscript READ committedTranscript NOTIFY committedTranscriptChanged)
    Q_PROPERTY(QString partialTranscript READ partialTranscript NOTIFY partialTranscriptChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isMicrophoneLost READ isMicrophoneLost NOTIFY isMicrophoneLostChanged)
    Q_PROPERTY(QList<double> waveformSamples READ waveformSamples NOTIFY waveformSamplesChanged)

public:
    enum class State {
        // No session; the panel is hidden.
        idle,
        // A session is open and capturing.
        listening,
        // The end was asked for; the final text is awaited.
        finalizing,
        // The last session ended with an error, shown as errorMessage until dismissed.
        failed,
    };
    Q_ENUM(State)

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using FrontmostApplicationReader = std::function<std::optional<RunningApplication>()>;

    struct Dependencies {
        // Out of line, so that code handing them over need not see the owned components' types.
        Dependencies();
        Dependencies(Dependencies &&) noexcept;
        Dependencies &operator=(Dependencies &&) noexcept;
        ~Dependencies();

        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<PostHogAnalytics> postHogAnalytics;
        std::shared_ptr<DictationsRepository> dictationsRepository;
        // Its microphoneSettingsDidChange restarts a listening capture on the newly chosen device.
        std::shared_ptr<MicrophoneSettingsStore> microphoneSettingsStore;
        std::unique_ptr<DictationAudioStreamer> recorder;
        std::shared_ptr<SonioxDictationService> transcriptionService;
        std::unique_ptr<DictationSoundPlayer> soundPlayer;
        // Without one a finished dictation is stored but pasted nowhere.
        std::shared_ptr<DictationTextPasting> textPaster;
        FrontmostApplicationReader frontmostApplication;
        Clock clock = &std::chrono::steady_clock::now;
        // What a failure card that leaves by itself waits on.
        std::shared_ptr<MonotonicClock> failureClock = MonotonicClock::system();

        // The container's logger, analytics, dictation history and microphone setting; a streamer of
        // the dictation microphone, a transcription client on the proxy, the application's cues and the
        // X11 active window. Main thread; the container outlives the manager.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    // A press held at least this long finalises on release where a tap would not.
    static constexpr std::chrono::milliseconds holdThreshold { 1000 };
    // A failure card that needs no answer, such as a microphone that was not found, leaves after this
    // long, as the main window's failure toasts do.
    static constexpr std::chrono::milliseconds failureToastDuration { 4000 };
    static constexpr int waveformBarCount = 12;
    static constexpr double waveformRestingLevel = 0.06;
    // What the transcription service is sent: 16 kHz mono 16-bit interleaved.
    [[nodiscard]] static AudioFormat transcriptionTargetFormat();

    explicit DictationManager(Dependencies dependencies, QObject *parent = nullptr);
    // Stops capture first, so that no buffer reaches a manager that is going away.
    ~DictationManager() override;
    DictationManager(const DictationManager &) = delete;
    DictationManager &operator=(const DictationManager &) = delete;

    // Holds the permission manager weakly (its owner keeps it) and starts observing
    // the dictation microphone setting. Once; again only after stop.
    void start(PermissionManagerV2 *permissionManager);
    // Cancels any session and stops observing. Nothing when not started.
    void stop();
    // Whose id goes with the usage event of a session.
    void setCurrentUser(const std::optional<User> &user);

    // The shortcut actions.
    void handlePushToTalkKeyDown(bool finalizesExistingSessionOnRelease);
    void handlePushToTalkKeyUp(bool respectsTapThreshold);
    // The held push-to-talk becomes hands-free: its release will not end the running session.
    void handlePushToTalkPromotedToHandsFree();
    void toggleHandsFreeDictation();
    // Escape: finishes a listening session with the text so far; dismisses a failure.
    void stopDictation();
    // Clears a failure and hides the panel, whatever the state.
    void dismissFailure();

    // Hands the text to the paste, aimed at targetAppAtStart. When nothing can be pasted the panel
    // shows why, unless a session is running.
    void pasteText(const QString &text);
    // The paste of the last dictated text aims at the application in front when its shortcut is pressed.
    void setTargetAppAtStart(const std::optional<RunningApplication> &application);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const QString &committedTranscript() const { return m_committedTranscript; }
    [[nodiscard]] const QString &partialTranscript() const { return m_partialTranscript; }
    [[nodiscard]] const QString &errorMessage() const { return m_errorMessage; }
    // The microphone went away during the session and none took its place: nothing is heard until one
    // is back. False once the session ends.
    [[nodiscard]] bool isMicrophoneLost() const { return m_isMicrophoneLost; }
    // What the overlay says while the microphone is lost.
    [[nodiscard]] static QString microphoneLostMessage();
    [[nodiscard]] const QList<double> &waveformSamples() const { return m_waveformSamples; }
    [[nodiscard]] bool isStarted() const { return m_isStarted; }
    [[nodiscard]] bool isSessionActive() const { return m_isSessionActive; }
    [[nodiscard]] bool isHoldingPushToTalk() const { return m_isHoldingPushToTalk; }
    [[nodiscard]] const std::optional<RunningApplication> &targetAppAtStart() const { return m_targetAppAtStart; }
    [[nodiscard]] const std::shared_ptr<DictationsRepository> &dictationsRepository() const
    {
        return m_dictationsRepository;
    }

    // The case name, as log metadata writes a state ("listening").
    [[nodiscard]] static QString stateName(State state);
    // The text the failure card shows for a session's error: lost connectivity as one message, any
    // other error as it came.
    [[nodiscard]] static QString userFacingErrorMessage(const QString &message);
    // Twelve levels in 0...1 from the first channel of a buffer.
    [[nodiscard]] static QList<double> waveformLevels(const AudioPCMBuffer &buffer);
    [[nodiscard]] static QList<double> smoothWaveform(const QList<double> &previous, const QList<double> &levels);

Q_SIGNALS:
    void stateChanged();
    void committedTranscriptChanged();
    void partialTranscriptChanged();
    void errorMessageChanged();
    void isMicrophoneLostChanged();
    void waveformSamplesChanged();
    // isSessionActive changed; with stateChanged, what decides whether Escape stops dictation.
    void sessionActiveChanged();
    // The overlay panel is to be sized for the state, placed and shown without taking the focus.
    void panelShowRequested();
    // The state changed: the panel, shown or not, takes its size and place for it.
    void panelFrameUpdateRequested();
    void panelHideRequested();

private:
    void openSessionFromShortcut();
    void startSession();
    void prepareNewSession();
    void resetSessionState();
    void requestFinalize();
    void finalizeIfReady(const QUuid &sessionID);
    QCoro::Task<void> finishAfterDisconnect(QUuid sessionID);
    void completeFinalize(const QUuid &sessionID);
    void cancelActiveSession(const QString &reason);
    void finishSession(const QString &transcript);
    void handleSessionError(const QString &message);
    void handleMicrophoneAvailability(bool available);
    void setMicrophoneLost(bool lost);
    // The paste's failure message; none when the paste went out.
    [[nodiscard]] std::optional<QString> tryPaste(const QString &text);
    // Leaves the manager failed with the message, the panel shown at its failure size.
    void showPasteFailure(const QString &message);

    QCoro::Task<void> runSessionPipeline(QUuid sessionID);
    QCoro::Task<bool> ensureMicrophonePermission();
    QCoro::Task<bool> ensureAccessibilityPermission();
    QCoro::Task<bool> startRecorder(QUuid sessionID);
    QCoro::Task<bool> connectTranscription(QUuid sessionID);
    void handleAudioBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer, const QUuid &sessionID);
    [[nodiscard]] std::shared_ptr<AudioPCMBuffer> convertForTranscription(
        const std::shared_ptr<AudioPCMBuffer> &buffer);
    [[nodiscard]] bool converterNeedsRebuild(const AudioPCMBuffer &buffer) const;
    void updateWaveform(const AudioPCMBuffer &buffer);
    void handleTranscriptionEvent(const TranscriptionEvent &event, const QUuid &sessionID);
    void observeMicrophoneSettings();
    void removeMicrophoneSettingsObserver();
    void restartCaptureAfterMicrophoneChange();

    [[nodiscard]] bool isCurrent(const QUuid &sessionID) const { return sessionID == m_activeSessionID; }
    [[nodiscard]] qint64 elapsedMilliseconds(std::chrono::steady_clock::time_point start) const;
    void setState(State state);
    void setSessionActive(bool active);
    void setCommittedTranscript(const QString &text);
    void setPartialTranscript(const QString &text);
    void setErrorMessage(const QString &text);
    void setWaveformSamples(const QList<double> &samples);
    void updatePanelFrame();
    void hidePanel();
    void log(const QString &message, const AppLogMetadata &metadata = {}) const;
    void logSession(const QString &message, const QUuid &sessionID) const;

    std::shared_ptr<AppLogger> m_appLogger;
    std::shared_ptr<PostHogAnalytics> m_postHogAnalytics;
    std::shared_ptr<DictationsRepository> m_dictationsRepository;
    std::shared_ptr<MicrophoneSettingsStore> m_microphoneSettingsStore;
    std::unique_ptr<DictationAudioStreamer> m_recorder;
    std::shared_ptr<SonioxDictationService> m_transcriptionService;
    std::unique_ptr<DictationSoundPlayer> m_soundPlayer;
    std::shared_ptr<DictationTextPasting> m_textPaster;
    FrontmostApplicationReader m_frontmostApplication;
    Clock m_clock;
    std::shared_ptr<MonotonicClock> m_failureClock;
    // Dismisses the failure card that leaves by itself; cancelled when the state moves on.
    TaskHandle m_failureDismissTask;

    State m_state = State::idle;
    QString m_committedTranscript;
    QString m_partialTranscript;
    QString m_errorMessage;
    bool m_isMicrophoneLost = false;
    QList<double> m_waveformSamples;

    QPointer<PermissionManagerV2> m_permissionManager;
    bool m_isStarted = false;
    bool m_isHoldingPushToTalk = false;
    bool m_pushToTalkStartedActiveSession = false;
    std::optional<std::chrono::steady_clock::time_point> m_currentFnPressStartedAt;
    bool m_currentFnPressBeganWhileRecording = false;
    bool m_shouldFinalizeWhenReady = false;
    bool m_isSessionActive = false;
    QUuid m_activeSessionID = QUuid::createUuid();
    std::optional<std::chrono::steady_clock::time_point> m_activeSessionStartedAt;
    std::optional<RunningApplication> m_targetAppAtStart;
    std::optional<User> m_currentUser;
    bool m_isFinalizeRequested = false;
    bool m_isTranscriptionConnected = false;
    bool m_hasSessionError = false;
    std::unique_ptr<AudioConverter> m_transcriptionConverter;
    std::optional<AudioFormat> m_transcriptionConverterSourceFormat;
    QMetaObject::Connection m_microphoneSettingsObserver;
};

} // namespace kestrelune
