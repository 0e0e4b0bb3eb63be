/*
 * Runs one dictation at a time: a shortcut opens a session, audio is captured, converted and
 * streamed to the transcription service, and the committed text is cleaned, pasted and saved.
 * Shortcut handlers, recorder buffers and service events meet in the state, the session flags and
 * a session id. Work that arrives later carries the id it began with and is dropped once that id
 * is no longer current. A session may end before the connection exists, so the wish to finalize is
 * remembered and carried out after connecting. Audio buffers and service events are posted to the
 * manager's event loop before they touch its state.
 */
#include "dictation/DictationManager.h"

#include "dictation/DictationAudioStreamer.h"
#include "dictation/DictationClipboardPaster.h"
#include "dictation/DictationSoundPlayer.h"
#include "dictation/DictationTextPasting.h"
#include "dictation/DictationsRepository.h"
#include "dictation/FillerWordCleaner.h"
#include "dictation/SonioxDictationService.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/Error.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/playback/PlaybackModule.h"
#include "recording/DictationAudioCapturing.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recording/PermissionManagerV2.h"
#include "transcription/PCMAudioBuffer.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using PermissionStatus = PermissionManagerV2::PermissionStatus;
using PermissionKind = PermissionManagerV2::PermissionKind;

const QString microphonePermissionMessage = u"Microphone permission is required for dictation."_s;
const QString captureFailedMessage = u"Could not start microphone capture."_s;
// This text contains "could not connect", one of the phrases userFacingErrorMessage looks for, so
// a failed connection is shown as noInternetMessage. Rewording it changes what the user sees.
const QString connectFailedMessage = u"Could not connect to transcription service."_s;
const QString noInternetMessage = u"No internet connection. Check network and try again."_s;

// A capture that found no microphone at all is told in the words a recording's start uses.
QString captureFailureMessage(const std::exception_ptr &failure)
{
    return foundNoInputDevice(failure) ? noMicrophoneDescription() : captureFailedMessage;
}

// The flat row of bars shown while there is no sound. A reset to it also stops old levels from
// being blended into the next session's first buffer.
QList<double> restingWaveform()
{
    // Parentheses matter here: with braces this would be a list of two elements instead of
    // waveformBarCount equal ones.
    return QList<double>(DictationManager::waveformBarCount, DictationManager::waveformRestingLevel);
}

// The first channel's samples on the scale -1...1.
std::vector<double> firstChannelSamples(const AudioPCMBuffer &buffer)
{
    const AudioFormat &format = buffer.format();
    // Interleaved stereo lies as L0 R0 L1 R1, so a stride of 2 takes L0 and L1. Planar audio keeps
    // the first channel alone in plane 0, hence a stride of 1. The lower bound of 1 keeps a
    // channel count of 0 from causing a division by zero and a loop that never advances.
    const std::size_t stride = format.interleaved ? std::max<quint32>(format.channelCount, 1) : 1;
    std::vector<double> samples;
    const auto takeEvery = [&](auto source, double scale) {
        samples.reserve(source.size() / stride);
        for (std::size_t index = 0; index < source.size(); index += stride) {
            samples.push_back(double(source[index]) / scale);
        }
    };
    switch (format.commonFormat) {
    case AudioCommonFormat::float32:
        takeEvery(buffer.samples<float>(0), 1.0);
        break;
    case AudioCommonFormat::int16:
        // Dividing by 32767 maps the largest positive sample to exactly 1.0; the lowest one,
        // -32768, comes out a hair beyond -1.
        takeEvery(buffer.samples<qint16>(0), 32767.0);
        break;
    case AudioCommonFormat::float64:
    case AudioCommonFormat::int32: {
        // Neither form has its samples at hand as floats or 16-bit integers: the plane's bytes are read
        // as 16-bit integers, which still moves the bars with the sound.
        const std::size_t byteCount = std::size_t(buffer.frameLength()) * format.bytesPerSample()
            * (format.interleaved ? format.channelCount : 1);
        const std::span<const qint16> raw(reinterpret_cast<const qint16 *>(buffer.plane(0)), byteCount / 2);
        samples.reserve(raw.size());
        for (const qint16 sample : raw) {
            samples.push_back(double(sample) / 32767.0);
        }
        break;
    }
    }
    return samples;
}

// The span must not be empty, as 0 / 0 would give NaN. waveformLevels keeps to this by returning
// early without samples and by skipping empty buckets.
double rootMeanSquare(std::span<const double> samples)
{
    double sum = 0;
    for (const double sample : samples) {
        sum += sample * sample;
    }
    return std::sqrt(sum / double(samples.size()));
}

} // namespace

// The special members are defaulted here, where the included headers make the owned types
// complete, because a unique_ptr needs the complete type to destroy what it holds.
DictationManager::Dependencies::Dependencies() = default;
DictationManager::Dependencies::Dependencies(Dependencies &&) noexcept = default;
DictationManager::Dependencies &DictationManager::Dependencies::operator=(Dependencies &&) noexcept = default;
DictationManager::Dependencies::~Dependencies() = default;

// Builds the production set of collaborators. The logger has to be resolved before the paster is
// made, which shares it. The two clocks are not set here and keep the values the struct gives
// them.
DictationManager::Dependencies DictationManager::Dependencies::fromContainer(ServiceContainer &container)
{
    Dependencies dependencies;
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.postHogAnalytics = container.resolve(servicekey::postHogAnalytics);
    dependencies.dictationsRepository = container.resolve(servicekey::dictationsRepository);
    dependencies.microphoneSettingsStore = container.resolve(servicekey::microphoneSettingsStore);
    dependencies.recorder = std::make_unique<DictationAudioStreamer>(container);
    dependencies.transcriptionService
        = SonioxDictationService::create(SonioxDictationService::Dependencies::fromContainer(container));
    // The factory returns a plain pointer, and reset takes ownership of it.
    dependencies.soundPlayer.reset(
        playback::newDictationSoundPlayer(DictationSoundPlayer::defaultResourceRoot.toString()));
    dependencies.textPaster
        = std::make_shared<DictationClipboardPaster>(dependencies.appLogger, DictationClipboardPaster::Options {});
    // Passed as a function so that the front application is looked up anew at each shortcut, not
    // once while the dependencies are assembled.
    dependencies.frontmostApplication = [] { return kestrelune::frontmostApplication(); };
    return dependencies;
}

// 16-bit mono at 16,000 samples a second, interleaved. Buffers already in this format go to the
// service unconverted; all others pass through the converter.
AudioFormat DictationManager::transcriptionTargetFormat()
{
    return AudioFormat { AudioCommonFormat::int16, 16'000, 1, true };
}

// The recorder, the service, the sound player, the logger and m_clock are used without a check and
// must be set. The text paster, the front application lookup and the microphone settings store may
// be empty; what depends on them is then skipped.
DictationManager::DictationManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_appLogger(std::move(dependencies.appLogger))
    , m_postHogAnalytics(std::move(dependencies.postHogAnalytics))
    , m_dictationsRepository(std::move(dependencies.dictationsRepository))
    , m_microphoneSettingsStore(std::move(dependencies.microphoneSettingsStore))
    , m_recorder(std::move(dependencies.recorder))
    , m_transcriptionService(std::move(dependencies.transcriptionService))
    , m_soundPlayer(std::move(dependencies.soundPlayer))
    , m_textPaster(std::move(dependencies.textPaster))
    , m_frontmostApplication(std::move(dependencies.frontmostApplication))
    , m_clock(std::move(dependencies.clock))
    , m_failureClock(std::move(dependencies.failureClock))
    , m_waveformSamples(restingWaveform())
{
    // The recorder keeps this callback, so it holds a QPointer: a call that comes after the
    // manager is gone does nothing.
    m_recorder->setOnInputAvailabilityChange([self = QPointer(this)](bool available) {
        if (self) {
            self->handleMicrophoneAvailability(available);
        }
    });
}

QString DictationManager::microphoneLostMessage()
{
    return u"Your microphone was disconnected. Connect it again to go on dictating."_s;
}

// Reports only real changes. The last condition looks inverted but is not: "available" has to
// equal "lost" to go on. Lost and now available is a recovery, not lost and now unavailable is a
// loss; available while not lost, or unavailable while already lost, changes nothing. The session
// goes on either way.
void DictationManager::handleMicrophoneAvailability(bool available)
{
    const bool capturing = m_state == State::listening || m_state == State::finalizing;
    if (!m_isSessionActive || !capturing || available != m_isMicrophoneLost) {
        return;
    }
    m_appLogger->log(
        available ? u"Dictation microphone is heard again"_s : u"Dictation continues without the microphone"_s,
        AppLogCategory::dictation, available ? AppLogLevel::info : AppLogLevel::error);
    setMicrophoneLost(!available);
}

void DictationManager::setMicrophoneLost(bool lost)
{
    if (m_isMicrophoneLost != lost) {
        m_isMicrophoneLost = lost;
        Q_EMIT isMicrophoneLostChanged();
        updatePanelFrame();
    }
}

// The recorder's buffer handler captures a bare this, so capture has to stop before the members
// go. Calls already posted to this object are discarded by Qt when it is destroyed.
DictationManager::~DictationManager()
{
    removeMicrophoneSettingsObserver();
    m_recorder->stop();
}

// Only the first call takes effect until stop() is called. With a null permission manager every
// session fails with the microphone permission message, since ensureMicrophonePermission then
// answers false.
void DictationManager::start(PermissionManagerV2 *permissionManager)
{
    if (m_isStarted) {
        return;
    }
    m_permissionManager = permissionManager;
    observeMicrophoneSettings();
    m_isStarted = true;
}

void DictationManager::stop()
{
    if (!m_isStarted) {
        return;
    }
    m_isStarted = false;
    log(u"Stopping dictation manager"_s,
        { { u"isSessionActive"_s, logFlagText(m_isSessionActive) }, { u"state"_s, stateName(m_state) } });
    removeMicrophoneSettingsObserver();
    // The key state is cleared here as well because cancelActiveSession returns at once when
    // nothing is running and would leave it as it was.
    m_isHoldingPushToTalk = false;
    m_pushToTalkStartedActiveSession = false;
    m_currentFnPressBeganWhileRecording = false;
    m_shouldFinalizeWhenReady = false;
    m_currentFnPressStartedAt.reset();
    cancelActiveSession(u"manager_stopped"_s);
}

// The user's id is read when a recorder has started, for the analytics event, so a change during a
// session shows from the next one on.
void DictationManager::setCurrentUser(const std::optional<User> &user)
{
    m_currentUser = user;
}

// Shared by push-to-talk and hands-free. The application noted here is where finishSession pastes,
// even if the user has switched windows by then.
void DictationManager::openSessionFromShortcut()
{
    // Read before the panel appears, which must not become the target however the desktop treats it.
    m_targetAppAtStart = m_frontmostApplication ? m_frontmostApplication() : std::nullopt;
    Q_EMIT panelShowRequested();
    startSession();
}

// Sorts a press into one of three kinds: it opens a session, it marks a running one to end on
// release, or it only starts the hold timer. Repeated key-down events of a held key stop at the
// first check.
void DictationManager::handlePushToTalkKeyDown(bool finalizesExistingSessionOnRelease)
{
    if (m_isHoldingPushToTalk) {
        return;
    }
    m_isHoldingPushToTalk = true;
    m_pushToTalkStartedActiveSession = false;
    m_currentFnPressStartedAt = m_clock();
    // The press came while already listening and the caller wants its release to end that session,
    // so a short tap is enough and nothing new is opened.
    if (finalizesExistingSessionOnRelease && m_state == State::listening) {
        m_currentFnPressBeganWhileRecording = true;
        return;
    }
    m_currentFnPressBeganWhileRecording = false;
    // The session was opened by something else. The press time is already noted, so holding the
    // key for at least holdThreshold still ends that session on release, while a tap leaves it
    // running.
    if (m_isSessionActive) {
        return;
    }
    m_shouldFinalizeWhenReady = false;
    if (m_state == State::listening || m_state == State::finalizing) {
        return;
    }
    openSessionFromShortcut();
    m_pushToTalkStartedActiveSession = true;
}

// A session that failed or was cancelled while the key was down has cleared the holding flag, so
// the release that follows ends here and cannot touch a later session.
void DictationManager::handlePushToTalkKeyUp(bool respectsTapThreshold)
{
    if (!m_isHoldingPushToTalk) {
        return;
    }
    m_isHoldingPushToTalk = false;
    const bool wasHeld = m_currentFnPressStartedAt && m_clock() - *m_currentFnPressStartedAt >= holdThreshold;
    // A press that began while recording always ends the session. Otherwise a release ends it when the key
    // was held, or, where a tap is not told apart from a hold, when this press opened the session.
    const bool finalize
        = m_currentFnPressBeganWhileRecording || (!respectsTapThreshold && m_pushToTalkStartedActiveSession) || wasHeld;
    // Cleared only after the decision above has read them.
    m_currentFnPressStartedAt.reset();
    m_currentFnPressBeganWhileRecording = false;
    m_pushToTalkStartedActiveSession = false;
    if (!finalize) {
        m_shouldFinalizeWhenReady = false;
        return;
    }
    m_shouldFinalizeWhenReady = true;
    if (m_state == State::listening) {
        setState(State::finalizing);
        requestFinalize();
    }
}

// Forgets the press without ending the session. The key's later release then finds no held press
// and returns, so dictation runs until something else stops it.
void DictationManager::handlePushToTalkPromotedToHandsFree()
{
    if (!m_isHoldingPushToTalk) {
        return;
    }
    m_isHoldingPushToTalk = false;
    m_currentFnPressStartedAt.reset();
    m_currentFnPressBeganWhileRecording = false;
    m_pushToTalkStartedActiveSession = false;
    m_shouldFinalizeWhenReady = false;
}

// Listening ends, finalizing is left alone so that a second press cannot disturb the closing
// session, and idle or failed opens a new one. Starting from failed also cancels the timed
// dismissal, through setState.
void DictationManager::toggleHandsFreeDictation()
{
    switch (m_state) {
    case State::listening:
        m_shouldFinalizeWhenReady = true;
        setState(State::finalizing);
        requestFinalize();
        return;
    case State::finalizing:
        return;
    case State::idle:
    case State::failed:
        if (m_isSessionActive) {
            return;
        }
        m_shouldFinalizeWhenReady = false;
        openSessionFromShortcut();
        return;
    }
}

void DictationManager::stopDictation()
{
    // The press is forgotten first, so a key still down has no effect when it is released after
    // this stop.
    m_isHoldingPushToTalk = false;
    m_pushToTalkStartedActiveSession = false;
    m_currentFnPressBeganWhileRecording = false;
    m_currentFnPressStartedAt.reset();
    m_shouldFinalizeWhenReady = true;
    switch (m_state) {
    case State::listening:
        setState(State::finalizing);
        requestFinalize();
        return;
    case State::failed:
        cancelActiveSession(u"escape_stop"_s);
        return;
    case State::idle:
    case State::finalizing:
        return;
    }
}

// May run twice for one session. If the key is released while still connecting, the first call
// plays the end sound, stops the recorder and leaves the wish in m_shouldFinalizeWhenReady. Once
// connected, finalizeIfReady calls again; that call skips the sound and the stop and goes on to
// disconnect. Callers set the finalizing state beforehand.
void DictationManager::requestFinalize()
{
    if (!m_isFinalizeRequested) {
        m_isFinalizeRequested = true;
        logSession(u"Finalizing dictation session"_s, m_activeSessionID);
        m_soundPlayer->playEndSound();
        m_recorder->stop();
        if (!m_isTranscriptionConnected) {
            // Carried out as soon as the connection is made.
            m_shouldFinalizeWhenReady = true;
            return;
        }
    } else if (!m_isTranscriptionConnected) {
        return;
    }
    const QUuid sessionID = m_activeSessionID;
    m_shouldFinalizeWhenReady = false;
    // Cleared before the disconnect begins, so a further call returns at the check above and does
    // not disconnect a second time.
    m_isTranscriptionConnected = false;
    startDetached(finishAfterDisconnect(sessionID));
}

// The service is held by a local shared pointer, as the manager may be destroyed during the wait.
// Posting the completion keeps the order: the event handler in connectTranscription posts to the
// same object, and Qt delivers such calls in the order they were posted.
QCoro::Task<void> DictationManager::finishAfterDisconnect(QUuid sessionID)
{
    const QPointer<DictationManager> self(this);
    const auto service = m_transcriptionService;
    co_await service->disconnect();
    if (!self) {
        co_return;
    }
    // Behind every event the service delivered before it closed, so the last words are part of the text.
    QMetaObject::invokeMethod(
        this, [this, sessionID] { completeFinalize(sessionID); }, Qt::QueuedConnection);
}

// A cancel during the disconnect has replaced the session id, and a failure has already put its
// message on the panel; in both cases there is nothing left to paste.
void DictationManager::completeFinalize(const QUuid &sessionID)
{
    if (!isCurrent(sessionID) || m_hasSessionError || m_state == State::failed) {
        return;
    }
    // Only committed text counts. Words that are still partial at this point are not pasted or
    // saved.
    finishSession(m_committedTranscript.trimmed());
}

// Carries out a finalize that was asked for before the connection existed. Without such a wish the
// session simply keeps listening.
void DictationManager::finalizeIfReady(const QUuid &sessionID)
{
    if (!isCurrent(sessionID) || !m_shouldFinalizeWhenReady) {
        return;
    }
    setState(State::finalizing);
    requestFinalize();
}

// Ends a session without the end sound, a paste or a saved dictation. It does nothing when no
// session is active, connected, listening or finalizing.
void DictationManager::cancelActiveSession(const QString &reason)
{
    if (!m_isSessionActive && !m_isTranscriptionConnected && m_state != State::listening
        && m_state != State::finalizing) {
        return;
    }
    const QUuid oldSessionID = m_activeSessionID;
    log(u"Cancelling active dictation session"_s,
        { { u"reason"_s, reason }, { u"sessionID"_s, oldSessionID.toString(QUuid::WithoutBraces) },
            { u"state"_s, stateName(m_state) },
            { u"isTranscriptionConnected"_s, logFlagText(m_isTranscriptionConnected) } });
    m_recorder->stop();
    hidePanel();
    // A fresh id disowns the old session: its queued buffers, service events and waiting
    // coroutines fail isCurrent from here on. This has to precede the disconnect, which may still
    // deliver events.
    m_activeSessionID = QUuid::createUuid();
    setCommittedTranscript({});
    setPartialTranscript({});
    setErrorMessage({});
    m_hasSessionError = false;
    resetSessionState();
    setState(State::idle);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures live in the lambda object, which is gone when this
    // function returns while the disconnect is still awaited.
    const auto disconnectOldSession
        = [](QPointer<DictationManager> self, std::shared_ptr<SonioxDictationService> service,
              QUuid sessionID) -> QCoro::Task<void> {
        co_await service->disconnect();
        if (self) {
            self->logSession(u"Cancelled dictation session disconnected transcription"_s, sessionID);
        }
    };
    auto task = disconnectOldSession(QPointer(this), m_transcriptionService, oldSessionID);
    startDetached(std::move(task));
}

// Closes the failure card and makes the manager ready for the next shortcut. The committed
// transcript stays until a new session clears it.
void DictationManager::dismissFailure()
{
    hidePanel();
    m_hasSessionError = false;
    resetSessionState();
    setErrorMessage({});
    setState(State::idle);
}

// Clears what belongs to the run itself. The session id, the state, the committed transcript, the
// error message and m_hasSessionError are left to the callers, because finishing, failing and
// cancelling each need something different there. The recorder and the connection are not touched
// either.
void DictationManager::resetSessionState()
{
    setSessionActive(false);
    setMicrophoneLost(false);
    m_isFinalizeRequested = false;
    m_isTranscriptionConnected = false;
    m_isHoldingPushToTalk = false;
    m_currentFnPressBeganWhileRecording = false;
    m_shouldFinalizeWhenReady = false;
    m_activeSessionStartedAt.reset();
    m_currentFnPressStartedAt.reset();
    setPartialTranscript({});
    setWaveformSamples(restingWaveform());
    m_transcriptionConverter.reset();
    m_transcriptionConverterSourceFormat.reset();
}

// Unlike resetSessionState, this leaves the push-to-talk fields alone: the press that opens the
// session is still down. Clearing m_isHoldingPushToTalk here would make handlePushToTalkKeyUp
// ignore the release.
void DictationManager::prepareNewSession()
{
    m_hasSessionError = false;
    m_activeSessionID = QUuid::createUuid();
    m_activeSessionStartedAt = m_clock();
    setCommittedTranscript({});
    setPartialTranscript({});
    setErrorMessage({});
    setMicrophoneLost(false);
    m_isFinalizeRequested = false;
    m_isTranscriptionConnected = false;
    setWaveformSamples(restingWaveform());
    m_transcriptionConverter.reset();
    m_transcriptionConverterSourceFormat.reset();
}

void DictationManager::startSession()
{
    if (m_isSessionActive) {
        return;
    }
    // Set before anything else so that a further start, even one triggered by a signal emitted
    // below, returns at the check above.
    setSessionActive(true);
    prepareNewSession();
    const QUuid sessionID = m_activeSessionID;
    logSession(u"Dictation session starting"_s, sessionID);
    m_soundPlayer->playStartSound();
    setState(State::listening);
    // On a later turn, as the shortcut's own handling finishes first.
    QMetaObject::invokeMethod(
        this, [this, sessionID] { startDetached(runSessionPipeline(sessionID)); }, Qt::QueuedConnection);
}

// Takes the steps in order: permissions, recorder, connection, then a finalize that was asked for
// meanwhile. The user can stop, cancel or start anew during every wait, so after each one it
// checks first that the manager still exists and then that the session is still the current one.
QCoro::Task<void> DictationManager::runSessionPipeline(QUuid sessionID)
{
    const QPointer<DictationManager> self(this);
    const bool microphoneGranted = co_await ensureMicrophonePermission();
    if (!self) {
        co_return;
    }
    if (!microphoneGranted) {
        if (isCurrent(sessionID)) {
            handleSessionError(microphonePermissionMessage);
        }
        co_return;
    }
    // The answer is not used: dictation goes on without this permission, and only the recorded
    // status changes.
    co_await ensureAccessibilityPermission();
    if (!self) {
        co_return;
    }
    if (!isCurrent(sessionID) || !m_isSessionActive || m_isFinalizeRequested || m_hasSessionError) {
        logSession(u"Dictation session aborted after permissions"_s, sessionID);
        // The user ended the session while permissions were being asked for. No audio was
        // captured, so it finishes with an empty text, which closes the panel without a paste.
        if (isCurrent(sessionID) && m_isSessionActive && (m_isFinalizeRequested || m_shouldFinalizeWhenReady)) {
            finishSession({});
        }
        co_return;
    }
    m_transcriptionService->prepareForNewSession();
    // Capture begins before the connection is made, so what is said while connecting is also
    // handed to the service.
    const bool recorderStarted = co_await startRecorder(sessionID);
    if (!self || !recorderStarted) {
        co_return;
    }
    // Unlike the check after the permissions, this one lets a requested finalize pass: audio may
    // have been captured by now, and the connection is needed to get its text.
    if (!isCurrent(sessionID) || !m_isSessionActive || m_hasSessionError) {
        logSession(u"Dictation session aborted after recorder start"_s, sessionID);
        co_return;
    }
    const bool connected = co_await connectTranscription(sessionID);
    if (!self || !connected) {
        co_return;
    }
    if (!isCurrent(sessionID) || !m_isSessionActive || m_hasSessionError) {
        logSession(u"Dictation session aborted after transcription connect"_s, sessionID);
        co_return;
    }
    finalizeIfReady(sessionID);
}

QCoro::Task<bool> DictationManager::ensureMicrophonePermission()
{
    // A local QPointer is used from here on, and no member after the wait, so this coroutine can
    // finish even if the manager was destroyed meanwhile.
    const QPointer<PermissionManagerV2> permissionManager = m_permissionManager;
    if (!permissionManager) {
        co_return false;
    }
    // The sound server is asked again for every session: a microphone may have come or gone.
    const bool granted = co_await permissionManager->requestPermission(PermissionKind::microphone);
    if (permissionManager) {
        permissionManager->setAudioPermission(granted ? PermissionStatus::granted : PermissionStatus::denied);
    }
    co_return granted;
}

QCoro::Task<bool> DictationManager::ensureAccessibilityPermission()
{
    const QPointer<PermissionManagerV2> permissionManager = m_permissionManager;
    if (!permissionManager) {
        co_return false;
    }
    const bool trusted = co_await permissionManager->requestPermission(PermissionKind::accessibility);
    if (permissionManager) {
        permissionManager->setAccessibilityPermission(trusted ? PermissionStatus::granted : PermissionStatus::denied);
    }
    co_return trusted;
}

QCoro::Task<bool> DictationManager::startRecorder(QUuid sessionID)
{
    logSession(u"Starting recorder for dictation session"_s, sessionID);
    std::exception_ptr failure;
    try {
        // The streamer hands over a private copy of every buffer, and its stop (also in the
        // destructor) returns only once no buffer reaches this handler any more.
        m_recorder->start([this, sessionID](const std::shared_ptr<AudioPCMBuffer> &buffer) {
            // Moves the buffer from the recorder's callback to the manager's event loop. The
            // session id travels along, so a buffer still queued after a cancel is dropped by
            // handleAudioBuffer.
            QMetaObject::invokeMethod(
                this, [this, buffer, sessionID] { handleAudioBuffer(buffer, sessionID); }, Qt::QueuedConnection);
        });
    } catch (const std::exception &) {
        // The streamer has logged the cause; the user sees the message below.
        failure = std::current_exception();
    }
    // Handled outside the catch block because co_await is not allowed inside one. The error is
    // shown first, then the service is disconnected through a local pointer, and false ends the
    // pipeline.
    if (failure) {
        if (isCurrent(sessionID)) {
            handleSessionError(captureFailureMessage(failure));
        }
        const auto service = m_transcriptionService;
        co_await service->disconnect();
        co_return false;
    }
    // Counted only once the recorder runs, so sessions refused for permissions or a failed capture
    // are not included. Without a user the event carries no id.
    m_postHogAnalytics->capture(
        u"desktop_dictation"_s, m_currentUser ? std::optional(m_currentUser->id) : std::nullopt);
    if (m_shouldFinalizeWhenReady) {
        finalizeIfReady(sessionID);
    }
    co_return true;
}

// Returns false when the connection failed or the manager is gone. True does not mean the session
// is still current; the pipeline checks that itself.
QCoro::Task<bool> DictationManager::connectTranscription(QUuid sessionID)
{
    logSession(u"Connecting transcription for dictation session"_s, sessionID);
    const QPointer<DictationManager> self(this);
    const auto service = m_transcriptionService;
    // The handler can outlive both the session and the manager. The QPointer covers the manager,
    // and the captured id lets handleTranscriptionEvent drop events of an older session.
    SonioxDictationService::EventHandler handler = [self, sessionID](const TranscriptionEvent &event) {
        if (!self) {
            return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, event, sessionID] {
                if (self) {
                    self->handleTranscriptionEvent(event, sessionID);
                }
            },
            Qt::QueuedConnection);
    };
    bool connected = true;
    try {
        co_await service->connect(std::move(handler));
    } catch (const std::exception &) {
        connected = false;
    }
    if (!self) {
        co_return false;
    }
    if (!connected) {
        // Also a connection overtaken by a cancel or a newer session, whose id is no longer current.
        if (isCurrent(sessionID)) {
            handleSessionError(connectFailedMessage);
        }
        co_return false;
    }
    // A connection that completes after a cancel must not mark the newer session as connected, or
    // that session would finalize against a connection that is not its own.
    if (isCurrent(sessionID)) {
        m_isTranscriptionConnected = true;
        logSession(u"Connected transcription for dictation session"_s, sessionID);
    }
    co_return true;
}

void DictationManager::handleAudioBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer, const QUuid &sessionID)
{
    if (!isCurrent(sessionID)) {
        return;
    }
    if (const auto converted = convertForTranscription(buffer)) {
        m_transcriptionService->sendAudio(transcriptionPayload(*converted));
    }
    // The bars follow the original buffer, so they move even when conversion gave nothing to send.
    updateWaveform(*buffer);
}

// Returns the same buffer when no conversion is needed, and null when there is no usable result,
// in which case the caller sends nothing. The converter is kept between buffers and built anew
// only when the source format changes or none exists, so a failed creation is tried again with the
// next buffer.
std::shared_ptr<AudioPCMBuffer> DictationManager::convertForTranscription(const std::shared_ptr<AudioPCMBuffer> &buffer)
{
    const AudioFormat target = transcriptionTargetFormat();
    if (buffer->format() == target) {
        return buffer;
    }
    if (!m_transcriptionConverter || converterNeedsRebuild(*buffer)) {
        m_transcriptionConverterSourceFormat = buffer->format();
        m_transcriptionConverter = AudioConverter::create(buffer->format(), target);
    }
    if (!m_transcriptionConverter) {
        return nullptr;
    }
    // Room for the resampled frames plus 32 spare ones, and at least 64 in all. 480 frames at
    // 48,000 Hz become 160 at 16,000 Hz, giving 192; 30 frames become 10, and 42 is raised to 64.
    const auto capacity = std::max<quint64>(
        quint64(double(buffer->frameLength()) * target.sampleRate / buffer->format().sampleRate) + 32, 64);
    auto output = std::make_shared<AudioPCMBuffer>(target, quint32(capacity));
    if (!m_transcriptionConverter->convert(*buffer, *output) || output->frameLength() == 0) {
        return nullptr;
    }
    return output;
}

// Sample rate, sample type, channel count and interleaving each change how the source bytes are
// read, so a difference in one is enough. Without a noted source format the answer is yes.
bool DictationManager::converterNeedsRebuild(const AudioPCMBuffer &buffer) const
{
    if (!m_transcriptionConverterSourceFormat) {
        return true;
    }
    const AudioFormat &cached = *m_transcriptionConverterSourceFormat;
    const AudioFormat &format = buffer.format();
    return cached.sampleRate != format.sampleRate || cached.commonFormat != format.commonFormat
        || cached.channelCount != format.channelCount || cached.interleaved != format.interleaved;
}

void DictationManager::updateWaveform(const AudioPCMBuffer &buffer)
{
    const QList<double> levels = waveformLevels(buffer);
    // When the number of bars differs from the stored one, the blend starts from zeros instead of
    // pairing unrelated bars.
    const QList<double> previous
        = m_waveformSamples.size() == levels.size() ? m_waveformSamples : QList<double>(levels.size(), 0.0);
    setWaveformSamples(smoothWaveform(previous, levels));
}

// Yields one level from 0 to 1 per bar, all zero for an empty buffer. The square root lifts quiet
// sound, and multiplying by the overall level keeps bars low in a quiet buffer. With an even RMS
// of 0.01, overall and bucket each give sqrt(0.46), about 0.68, so each bar stands at 0.46. From
// an RMS of about 0.022 upwards the overall factor is capped at 1.
QList<double> DictationManager::waveformLevels(const AudioPCMBuffer &buffer)
{
    QList<double> levels(waveformBarCount, 0.0);
    if (buffer.frameLength() == 0) {
        return levels;
    }
    const std::vector<double> samples = firstChannelSamples(buffer);
    if (samples.empty()) {
        return levels;
    }
    const std::size_t count = samples.size();
    const double overall = std::min(1.0, std::sqrt(46.0 * rootMeanSquare(samples)));
    // Integer division: 1024 samples over, say, 10 bars make buckets of 102, and the last 4
    // samples enter only the overall level. With fewer samples than bars each bucket holds one
    // sample, and the bars past the end stay at 0.
    const std::size_t bucketSize = std::max<std::size_t>(count / waveformBarCount, 1);
    for (int bar = 0; bar < waveformBarCount; ++bar) {
        const std::size_t begin = std::size_t(bar) * bucketSize;
        const std::size_t end = std::min(begin + bucketSize, count);
        if (begin >= end) {
            continue;
        }
        const std::span<const double> bucket(samples.data() + begin, end - begin);
        levels[bar] = std::min(1.0, std::sqrt(46.0 * rootMeanSquare(bucket)) * overall);
    }
    return levels;
}

// Keeps 12% of the previous level so the bars do not jump. From 0 to a level of 1.0 gives 0.88,
// and silence after that gives about 0.11. A missing previous value counts as 0.
QList<double> DictationManager::smoothWaveform(const QList<double> &previous, const QList<double> &levels)
{
    QList<double> smoothed;
    smoothed.reserve(levels.size());
    for (qsizetype index = 0; index < levels.size(); ++index) {
        smoothed.append(levels[index] * 0.88 + previous.value(index) * 0.12);
    }
    return smoothed;
}

// Partial text replaces the previous partial, while committed text is appended: "Hello" followed
// by " world" makes "Hello world". A commit also clears the partial, whose words would otherwise
// appear twice. The end of the stream does not end the session; the finalize path does that.
void DictationManager::handleTranscriptionEvent(const TranscriptionEvent &event, const QUuid &sessionID)
{
    if (!isCurrent(sessionID)) {
        return;
    }
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscript>()) {
        setPartialTranscript(partial->text);
    } else if (const auto *partialWithSpeaker = event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>()) {
        setPartialTranscript(partialWithSpeaker->text);
    } else if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscript>()) {
        setCommittedTranscript(m_committedTranscript + committed->text);
        setPartialTranscript({});
    } else if (const auto *committedWithSpeaker = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
        setCommittedTranscript(m_committedTranscript + committedWithSpeaker->text);
        setPartialTranscript({});
    } else if (const auto *error = event.as<TranscriptionEvent::Error>()) {
        handleSessionError(error->description);
    } else if (event.as<TranscriptionEvent::FinishedStream>() != nullptr) {
        setPartialTranscript({});
    }
}

// Ends a session with whatever text it has; an empty one is neither pasted nor saved. The text is
// saved even when the paste fails, so it is not lost.
void DictationManager::finishSession(const QString &transcript)
{
    const std::optional<QString> language = m_transcriptionService->dictationSettings().language;
    const std::optional<QString> cleaned = FillerWordCleaner::removeFillerWords(transcript, language);
    // Without a result from the cleaner, the transcript is used as it came.
    const QString output = cleaned ? cleaned->trimmed() : transcript;
    // Has to be read before resetSessionState clears the start time.
    const qint64 duration = m_activeSessionStartedAt ? elapsedMilliseconds(*m_activeSessionStartedAt) : 0;
    // The dictated text itself stays out of the log.
    log(u"Dictation finished"_s,
        { { u"hasOutput"_s, logFlagText(!output.isEmpty()) }, { u"outputLength"_s, QString::number(output.size()) } });
    std::optional<QString> pasteFailure;
    if (!output.isEmpty()) {
        // The added space separates this dictation from the next one at the same cursor: "hello"
        // is pasted as "hello " but saved without the space.
        pasteFailure = tryPaste(output + u' ');
        // Holds the repository, not the manager: the store completes whatever becomes of the session.
        const auto store = [](std::shared_ptr<DictationsRepository> repository, QString text,
                               qint64 milliseconds) -> QCoro::Task<void> {
            co_await repository->saveDictation(std::move(text), milliseconds, u"soniox"_s);
        };
        auto task = store(m_dictationsRepository, output, duration);
        startDetached(std::move(task));
    }
    resetSessionState();
    if (pasteFailure) {
        // The text went nowhere: the panel stays to say so, instead of closing as if it had.
        showPasteFailure(*pasteFailure);
        return;
    }
    hidePanel();
    setState(State::idle);
}

void DictationManager::handleSessionError(const QString &message)
{
    if (m_hasSessionError) {
        // The first failure is the one the user is shown; what the session reports after it (a
        // failed connect also reaches the event handler) must neither replace nor dismiss it.
        return;
    }
    // Silence is not treated as a failure: the session closes as one with an empty text, with no
    // error card.
    if (message.contains(u"no audio received"_s, Qt::CaseInsensitive)) {
        finishSession({});
        return;
    }
    // Set before the cleanup, which does not clear it; it holds off later errors until the failure
    // is dismissed or a new session is prepared.
    m_hasSessionError = true;
    m_recorder->stop();
    setErrorMessage(userFacingErrorMessage(message));
    resetSessionState();
    setState(State::failed);
    // A missing microphone asks nothing of the user here: the card says what to do and goes, so it
    // does not float over everything until closed.
    if (m_errorMessage == noMicrophoneDescription()) {
        // Started after setState(failed). Every later change to another state cancels the task,
        // and the checks after the sleep keep a timer that has already fired from closing a newer
        // session's panel.
        m_failureDismissTask
            = TaskHandle([self = QPointer(this), clock = m_failureClock](CancellationToken token) -> QCoro::Task<void> {
                  co_await clock->sleep(failureToastDuration, token);
                  if (self && !token.isCancelled() && self->m_state == State::failed) {
                      self->dismissFailure();
                  }
              });
    }
}

// Matches without regard to case and anywhere in the message, so "Socket is not connected" becomes
// the internet hint. Messages without one of the phrases are shown unchanged.
QString DictationManager::userFacingErrorMessage(const QString &message)
{
    static const QStringList connectivityPhrases { u"not connected to internet"_s, u"network connection was lost"_s,
        u"socket is not connected"_s, u"offline"_s, u"could not connect"_s };
    const QString lowered = message.toLower();
    for (const QString &phrase : connectivityPhrases) {
        if (lowered.contains(phrase)) {
            return noInternetMessage;
        }
    }
    return message;
}

// Pastes outside the session flow, into the application last noted as the target.
void DictationManager::pasteText(const QString &text)
{
    const std::optional<QString> failure = tryPaste(text);
    // A running session keeps its panel; its own end reports what it must.
    if (failure && !m_isSessionActive && m_state != State::listening && m_state != State::finalizing) {
        showPasteFailure(*failure);
    }
}

// Returns the text to show on failure, and nothing when the paste was accepted or there is no
// paster. Accepted does not mean arrived: DictationClipboardPaster sends its keystroke later.
// Exceptions other than DictationPasteError pass through to the caller.
std::optional<QString> DictationManager::tryPaste(const QString &text)
{
    if (!m_textPaster) {
        return std::nullopt;
    }
    try {
        m_textPaster->paste(text, m_targetAppAtStart);
    } catch (const DictationPasteError &error) {
        return error.errorDescription();
    }
    return std::nullopt;
}

// The panel is asked for again because a paste outside a session can fail while it is closed. The
// error flag makes the session's late errors and completions stand back from this message.
void DictationManager::showPasteFailure(const QString &message)
{
    m_hasSessionError = true;
    setErrorMessage(message);
    setState(State::failed);
    Q_EMIT panelShowRequested();
}

// Replaces the noted target, for a paste that no shortcut preceded. The next session opened by
// shortcut overwrites it.
void DictationManager::setTargetAppAtStart(const std::optional<RunningApplication> &application)
{
    m_targetAppAtStart = application;
}

void DictationManager::observeMicrophoneSettings()
{
    // The held connection doubles as the mark that observing has begun, so a second call cannot
    // make one settings change restart the capture twice.
    if (m_microphoneSettingsObserver || !m_microphoneSettingsStore) {
        return;
    }
    m_microphoneSettingsObserver = connect(
        m_microphoneSettingsStore.get(), &MicrophoneSettingsStore::microphoneSettingsDidChange, this,
        [this] { restartCaptureAfterMicrophoneChange(); }, Qt::QueuedConnection);
}

// Works without a connection too. Emptying the handle lets observeMicrophoneSettings connect again
// after a later start().
void DictationManager::removeMicrophoneSettingsObserver()
{
    disconnect(m_microphoneSettingsObserver);
    m_microphoneSettingsObserver = {};
}

// Moves a listening session to the newly chosen microphone while its id, connection and text so
// far stay. In other states nothing is captured that would need moving; the next session opens
// with the new setting.
void DictationManager::restartCaptureAfterMicrophoneChange()
{
    if (!m_isSessionActive || m_state != State::listening || m_isFinalizeRequested || m_hasSessionError) {
        return;
    }
    const QUuid sessionID = m_activeSessionID;
    logSession(u"Restarting active dictation capture after microphone setting changed"_s, sessionID);
    // The new device may deliver another format, and the converter must not carry over what it
    // holds from the old one, so the next buffer builds a fresh one.
    m_transcriptionConverter.reset();
    m_transcriptionConverterSourceFormat.reset();
    try {
        m_recorder->restartForPreferredInputDevice();
    } catch (const std::exception &error) {
        m_appLogger->log(u"Active dictation capture failed to restart after microphone setting changed"_s,
            AppLogCategory::dictation, AppLogLevel::error,
            { { u"sessionID"_s, sessionID.toString(QUuid::WithoutBraces) }, { u"error"_s, describeError(error) } });
        // current_exception is valid only inside the handler, so the message is chosen here, where
        // a missing microphone can still be told from other failures.
        handleSessionError(captureFailureMessage(std::current_exception()));
        return;
    }
    logSession(u"Active dictation capture restarted after microphone setting changed"_s, sessionID);
}

// Never negative, even if the supplied clock steps back.
qint64 DictationManager::elapsedMilliseconds(std::chrono::steady_clock::time_point start) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - start).count();
    return std::max<qint64>(elapsed, 0);
}

QString DictationManager::stateName(State state)
{
    switch (state) {
    case State::idle:
        return u"idle"_s;
    case State::listening:
        return u"listening"_s;
    case State::finalizing:
        return u"finalizing"_s;
    case State::failed:
        return u"failed"_s;
    }
    return {};
}

// Every state change goes through here, as leaving or avoiding failed is what cancels a pending
// dismissal. The panel frame is refreshed even when the state is unchanged, because the content it
// is sized for may have changed.
void DictationManager::setState(State state)
{
    if (state != State::failed) {
        m_failureDismissTask.cancel();
    }
    if (m_state != state) {
        m_state = state;
        Q_EMIT stateChanged();
    }
    updatePanelFrame();
}

// Like the setters below, this stores the value before it emits, so listeners read the new one,
// and stays silent when nothing changed. Assigning the member directly would leave listeners with
// the old value.
void DictationManager::setSessionActive(bool active)
{
    if (m_isSessionActive != active) {
        m_isSessionActive = active;
        Q_EMIT sessionActiveChanged();
    }
}

void DictationManager::setCommittedTranscript(const QString &text)
{
    if (m_committedTranscript != text) {
        m_committedTranscript = text;
        Q_EMIT committedTranscriptChanged();
    }
}

void DictationManager::setPartialTranscript(const QString &text)
{
    if (m_partialTranscript != text) {
        m_partialTranscript = text;
        Q_EMIT partialTranscriptChanged();
    }
}

void DictationManager::setErrorMessage(const QString &text)
{
    if (m_errorMessage != text) {
        m_errorMessage = text;
        Q_EMIT errorMessageChanged();
    }
}

void DictationManager::setWaveformSamples(const QList<double> &samples)
{
    if (m_waveformSamples != samples) {
        m_waveformSamples = samples;
        Q_EMIT waveformSamplesChanged();
    }
}

// The manager holds no panel of its own; showing, hiding and resizing are requests sent as
// signals.
void DictationManager::updatePanelFrame()
{
    Q_EMIT panelFrameUpdateRequested();
}

void DictationManager::hidePanel()
{
    Q_EMIT panelHideRequested();
}

void DictationManager::log(const QString &message, const AppLogMetadata &metadata) const
{
    m_appLogger->log(message, AppLogCategory::dictation, AppLogLevel::info, metadata);
}

// The id is written without braces, as in the other dictation entries, so one search finds all
// lines of a session.
void DictationManager::logSession(const QString &message, const QUuid &sessionID) const
{
    log(message, { { u"sessionID"_s, sessionID.toString(QUuid::WithoutBraces) } });
}

} // namespace kestrelune
