#include "recordingsession/RecordingViewModel.h"

#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"
#include "transcription/TranscriptionEvent.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune {
namespace {

constexpr auto durationTimerInterval = 100ms;
constexpr double durationTimerStep = 0.1;

qint64 roundedMilliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString withoutLeadingWhiteSpace(const QString &text)
{
    static const QRegularExpression leadingWhiteSpace(u"^\\s+"_s);
    QString trimmed = text;
    return trimmed.remove(leadingWhiteSpace);
}

// Every `stride`-th sample of the first channel, as absolute values, from frame 0 up to `frames`.
template <typename Sample, typename Scale>
std::optional<float> levelOfSamples(
    std::span<const Sample> samples, quint32 frames, quint32 channelsPerFrame, quint32 stride, Scale scale)
{
    float peak = 0;
    float sum = 0;
    quint32 count = 0;
    for (quint32 frame = 0; frame < frames; frame += stride) {
        const float value = std::fabs(scale(samples[std::size_t(frame) * channelsPerFrame]));
        peak = std::max(peak, value);
        sum += value;
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    const float level = 0.32F * peak + 0.68F * (sum / float(count)) + (-0.004F);
    return std::isnan(level) || level < 0 ? 0.0F : level;
}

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
    dependencies.loginManager = std::make_shared<LoginManager>();
    return dependencies;
}

RecordingViewModel::RecordingViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_transcriptSnapshots(m_dependencies.recordingRecoveryStore)
{
    m_hideFromScreenShare = readHideFromScreenShare(*m_dependencies.userDefaults);
    m_bridge->owner = this;
    bindRecordingEngineCallbacks();
    connect(m_dependencies.loginManager.get(), &LoginManager::prepareForSleep, this,
        &RecordingViewModel::handlePrepareForSleep);
}

RecordingViewModel::~RecordingViewModel()
{
    // The engine lives on; what its threads still hold of us must find nothing from here on.
    {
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
        return true;
    }
    if (const std::optional<bool> boolean = stored->boolean()) {
        return *boolean;
    }
    // A number 0 or 1 is how a Boolean may have been stored; any other value is not one.
    if (stored->kind() == DefaultsValue::Kind::integer || stored->kind() == DefaultsValue::Kind::real) {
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
    }
}

void RecordingViewModel::setHideFromScreenShare(bool hide)
{
    m_dependencies.userDefaults->set(defaultskey::hideFromScreenShare, hide);
    if (m_hideFromScreenShare != hide) {
        m_hideFromScreenShare = hide;
        Q_EMIT hideFromScreenShareChanged();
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
    m_pendingNavigationRecordingId = id;
    Q_EMIT pendingNavigationRecordingIdChanged();
}

void RecordingViewModel::clearPendingNavigationRecordingId()
{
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

// Engine callbacks

void RecordingViewModel::bindRecordingEngineCallbacks()
{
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
            QMetaObject::invokeMethod(
                owner, [owner, event, session] { owner->handleTranscriptionEvent(event, session); },
                Qt::QueuedConnection);
        }
    });
    m_dependencies.recordingEngine->setOnAudioBuffer(
        [weakBridge](const std::shared_ptr<AudioPCMBuffer> &buffer, StreamType) {
            const auto bridge = weakBridge.lock();
            if (!bridge || !buffer || !bridge->isWaveformTrackingEnabled) {
                return;
            }
            const std::lock_guard lock(bridge->ownerLock);
            if (RecordingViewModel *owner = bridge->owner) {
                owner->handleAudioBufferForWaveform(*buffer);
            }
        });
}

void RecordingViewModel::handleTranscriptionEvent(const TranscriptionEvent &event, quint64 session)
{
    // A session that ended while the event was on its way keeps its last words to itself.
    if (session != m_bridge->transcriptSession.load()) {
        return;
    }
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscript>()) {
        handlePartialTranscript(partial->text, 0);
    } else if (const auto *partialWithSpeaker = event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>()) {
        handlePartialTranscript(partialWithSpeaker->text, partialWithSpeaker->speakerNumber);
    } else if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscript>()) {
        handleCommittedTranscript(committed->text, 0, std::nullopt, std::nullopt);
    } else if (const auto *committedWithSpeaker = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
        handleCommittedTranscript(committedWithSpeaker->text, committedWithSpeaker->speakerNumber,
            committedWithSpeaker->startMs, committedWithSpeaker->endMs);
    }
}

// Live transcript

void RecordingViewModel::handleCommittedTranscript(
    const QString &text, qint64 speaker, std::optional<qint64> startMs, std::optional<qint64> endMs)
{
    recordObservedSpeaker(speaker);
    const bool joinsLastTurn = !m_transcriptionSegments.isEmpty()
        && m_transcriptionSegments.constLast().speakerNumber == speaker
        && !m_transcriptionSegments.constLast().content.isEmpty();
    const QString used = joinsLastTurn ? text : withoutLeadingWhiteSpace(text);
    if (isBlankText(used)) {
        return;
    }
    if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
        TranscriptionSegment &last = m_transcriptionSegments.last();
        last.content += used;
        last.partial.clear();
        if (endMs) {
            last.endTimeMs = endMs;
        }
    } else {
        clearTrailingPartialText();
        if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
            TranscriptionSegment &last = m_transcriptionSegments.last();
            last.content += isBlankText(last.content) ? used : text;
            last.partial.clear();
            if (endMs) {
                last.endTimeMs = endMs;
            }
        } else {
            m_transcriptionSegments.append(
                { QUuid::createUuid(), speaker, startMs.value_or(elapsedMs()), endMs, used, QString() });
        }
    }
    m_lastSpeaker = speaker;
    publishTranscript();
    saveTranscriptSnapshot();
}

void RecordingViewModel::handlePartialTranscript(const QString &text, qint64 speaker)
{
    recordObservedSpeaker(speaker);
    const bool lastIsSpeaker
        = !m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker;
    if (isBlankText(text)) {
        if (lastIsSpeaker) {
            TranscriptionSegment &last = m_transcriptionSegments.last();
            last.partial.clear();
            if (isBlankText(last.content)) {
                m_transcriptionSegments.removeLast();
                m_lastSpeaker = m_transcriptionSegments.isEmpty()
                    ? std::nullopt
                    : std::optional(m_transcriptionSegments.constLast().speakerNumber);
            }
        }
        publishTranscript();
        return;
    }
    if (lastIsSpeaker) {
        m_transcriptionSegments.last().partial = text;
        publishTranscript();
        return;
    }
    if (!m_transcriptionSegments.isEmpty()) {
        clearTrailingPartialText();
    }
    if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
        m_transcriptionSegments.last().partial = text;
    } else {
        m_transcriptionSegments.append({ QUuid::createUuid(), speaker, elapsedMs(), std::nullopt, QString(), text });
    }
    m_lastSpeaker = speaker;
    publishTranscript();
}

void RecordingViewModel::publishTranscript()
{
    m_transcriptionSegmentsSubject.send(visibleTranscriptionSegments());
}

void RecordingViewModel::saveTranscriptSnapshot()
{
    if (m_currentRecoveryDirectory) {
        m_transcriptSnapshots.save(visibleTranscriptionSegments(), elapsedMs(), *m_currentRecoveryDirectory);
    }
}

void RecordingViewModel::waitForTranscriptSnapshot()
{
    m_transcriptSnapshots.waitForPendingWrites();
}

QString RecordingViewModel::buildTranscriptText() const
{
    return transcriptText(visibleTranscriptionSegments(), m_activeRecordingType);
}

QList<RecordingTranscriptSegment> RecordingViewModel::makeRecordingTranscriptSegments(qint64 durationMs) const
{
    return kestrelune::makeRecordingTranscriptSegments(visibleTranscriptionSegments(), durationMs);
}

QList<TranscriptionSegment> RecordingViewModel::visibleTranscriptionSegments() const
{
    return visibleSegments(m_transcriptionSegments);
}

void RecordingViewModel::clearTrailingPartialText()
{
    if (m_transcriptionSegments.isEmpty()) {
        return;
    }
    TranscriptionSegment &last = m_transcriptionSegments.last();
    last.partial.clear();
    if (isBlankText(last.content)) {
        m_transcriptionSegments.removeLast();
    }
}

// Start

QCoro::Task<void> RecordingViewModel::startRecording(
    std::optional<User> currentUser, std::optional<QString> meetingAppName)
{
    if (m_recordingState != RecordingViewState::idle) {
        co_return;
    }
    const quint64 session = ++m_sessionCount;
    m_bridge->transcriptSession = session;
    setErrorMessage(std::nullopt);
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
    const QUrl audioURL = m_dependencies.recordingRecoveryStore->createRecordingDirectory();
    const QString path = audioURL.toLocalFile();
    m_currentRecoveryDirectory = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    m_lastRecordedPath = path;

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto engine = m_dependencies.recordingEngine;
    std::exception_ptr failure;
    try {
        co_await engine->startRecording(path, true);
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

    if (!failure) {
        startDetached(preventSleep(session));
        log(u"Recording started"_s, false,
            { { u"path"_s, path }, { u"recordingId"_s, m_currentRecordingId.value_or(u"pending"_s) } });
        m_dependencies.postHogAnalytics->trackRecordingStarted(
            currentUser ? std::optional(currentUser->id) : std::nullopt, meetingAppName);
        startBlankRecordingTask(audioURL, noteRecordingType, serviceTitle);
        co_return;
    }

    const QString description = describeError(failure);
    log(u"Recording start failed"_s, true, { { u"error"_s, description }, { u"path"_s, path } });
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
    m_lastRecordedPath.reset();
    m_currentRecoveryDirectory.reset();
    m_currentRecordingId.reset();
    m_currentRecordingHasBackendId = false;
    setActiveRecordingId(std::nullopt);
    setActiveRecordingType(std::nullopt);
    m_observedSpeakerNumbers.clear();
    setErrorMessage(description);
}

QCoro::Task<void> RecordingViewModel::preventSleep(quint64 session)
{
    if (m_sleepPreventionActivity.isHeld() || m_isRequestingSleepPrevention) {
        co_return;
    }
    m_isRequestingSleepPrevention = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto loginManager = m_dependencies.loginManager;
    InhibitorLock lock;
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
    m_isRequestingSleepPrevention = false;
    if (failure) {
        log(u"Sleep prevention unavailable"_s, true, { { u"error"_s, describeError(failure) } });
        co_return;
    }
    // A lock that comes after its session ended is let go at once.
    if (session != m_bridge->transcriptSession.load() || m_sleepPreventionActivity.isHeld()) {
        co_return;
    }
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
    startDetached(recoverPendingRecordings(u"wake"_s));
}

// Blank backend recording

void RecordingViewModel::startBlankRecordingTask(
    const QUrl &audioURL, qint64 recordingType, std::optional<QString> title)
{
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
    }
    m_blankRecordingTask.emplace([this, audioURL, recordingType, title](CancellationToken token) {
        return runBlankRecording(audioURL, recordingType, title, std::move(token));
    });
}

QCoro::Task<void> RecordingViewModel::blankRecordingFinished() const
{
    if (m_blankRecordingTask) {
        return m_blankRecordingTask->finished();
    }
    return []() -> QCoro::Task<void> { co_return; }();
}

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
        if (m_currentRecoveryDirectory) {
            m_dependencies.recordingRecoveryStore->saveRecordingType(recordingType, *m_currentRecoveryDirectory);
        }
        co_return;
    }

    const QString id = *recordingId;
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
    m_currentRecordingId = id;
    m_currentRecordingHasBackendId = true;
    setActiveRecordingId(id);
    setPendingNavigationRecordingId(id);
    m_dependencies.activeRecordingSessionStore->insertSession(id, makeSession(id, true));
    if (m_currentRecoveryDirectory) {
        m_dependencies.recordingRecoveryStore->saveRecordingId(id, *m_currentRecoveryDirectory);
        m_dependencies.recordingRecoveryStore->saveRecordingType(recordingType, *m_currentRecoveryDirectory);
    }
}

// Reset

void RecordingViewModel::resetRecordingSession()
{
    m_bridge->transcriptSession = 0;
    m_sleepPreventionActivity.release();
    setTitle(QString());
    setNotes(QString());
    m_transcriptionSegments.clear();
    m_transcriptionSegmentsSubject.send({});
    m_lastSpeaker.reset();
    m_observedSpeakerNumbers.clear();
    // Nothing of this session is written after it has ended.
    m_transcriptSnapshots.waitForPendingWrites();
    m_currentRecoveryDirectory.reset();
    m_currentRecordingId.reset();
    m_currentRecordingHasBackendId = false;
    setActiveRecordingId(std::nullopt);
    setActiveRecordingType(std::nullopt);
    setRecordingState(RecordingViewState::idle);
    // Whatever the session kept is on disk by now; the machine may sleep.
    m_sleepDelayLock.release();
}

// Pause, resume and stop for sleep

void RecordingViewModel::pauseRecording()
{
    if (m_recordingState != RecordingViewState::recording) {
        return;
    }
    setRecordingState(RecordingViewState::paused);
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
    startDurationTimer();
    try {
        m_dependencies.recordingEngine->resumeRecording();
    } catch (...) {
        log(u"Recording resume failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
        return;
    }
    log(u"Recording resumed"_s, false, { { u"recordingId"_s, m_currentRecordingId.value_or(u"unknown"_s) } });
}

void RecordingViewModel::persistRecoveryMetadata(const std::optional<QString> &backendId, const QString &notes)
{
    if (!m_currentRecoveryDirectory) {
        return;
    }
    const QUrl folder = *m_currentRecoveryDirectory;
    const auto &store = m_dependencies.recordingRecoveryStore;
    if (backendId && !backendId->isEmpty()) {
        store->saveRecordingId(*backendId, folder);
    }
    if (m_activeRecordingType) {
        store->saveRecordingType(*m_activeRecordingType, folder);
    }
    store->saveNotes(notes, folder);
}

// What every end of a recording does first: the controls show the stop and the meters fall silent.
void RecordingViewModel::enterStopping()
{
    setErrorMessage(std::nullopt);
    setRecordingState(RecordingViewState::stopping);
    m_recordingDurationSubject.send(0.0);
    m_waveformAmplitudeSubject.send(0.0);
    stopWaveformTracking();
    stopDurationTimer();
}

QCoro::Task<void> RecordingViewModel::stopRecordingForSystemSleep()
{
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return;
    }
    // Nothing of this end is uploaded, so a quit that comes meanwhile has no upload to wait for.
    m_stopInProgress.reset();
    enterStopping();

    const std::optional<QString> title = m_title.isEmpty() ? std::nullopt : std::optional(m_title);
    const QString notes = m_notes;
    const std::optional<QString> path = m_lastRecordedPath;
    const std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    const auto fallbackMs = qint64(std::trunc(m_recordingDuration * 1000.0));
    const std::optional<qint64> recordingType = m_activeRecordingType;
    const std::optional<QString> takenId = m_currentRecordingId;
    const bool hasBackendId = m_currentRecordingHasBackendId;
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
    std::optional<QString> backendId = takenId && hasBackendId ? takenId : std::nullopt;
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

// Cancel

QCoro::Task<void> RecordingViewModel::cancelRecording()
{
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return;
    }
    // Nothing of this end is uploaded, so a quit that comes meanwhile has no upload to wait for.
    m_stopInProgress.reset();
    enterStopping();

    const std::optional<QString> id = m_currentRecordingId;
    const bool hasBackendId = m_currentRecordingHasBackendId;
    const std::optional<QString> path = m_lastRecordedPath;
    const std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    if (m_blankRecordingTask) {
        m_blankRecordingTask->cancel();
    }

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto engine = m_dependencies.recordingEngine;
    const auto repository = m_dependencies.recordingsRepository;
    try {
        auto stopping = engine->stopRecording();
        co_await std::move(stopping);
    } catch (...) {
        if (lifetime.expired()) {
            co_return;
        }
        log(u"Recording cancel stop failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return;
    }
    auto finalizing = engine->waitForTranscriptionFinalization();
    co_await std::move(finalizing);
    if (lifetime.expired()) {
        co_return;
    }
    if (m_blankRecordingTask) {
        auto blankEnded = m_blankRecordingTask->finished();
        co_await std::move(blankEnded);
        if (lifetime.expired()) {
            co_return;
        }
    }
    if (id && hasBackendId) {
        repository->removeRecordings(id, id);
        try {
            auto discarding = repository->discardRecording(*id);
            co_await std::move(discarding);
        } catch (...) {
            if (lifetime.expired()) {
                co_return;
            }
            log(u"Failed to delete cancelled blank recording"_s, true,
                { { u"recordingId"_s, *id }, { u"error"_s, describeError(std::current_exception()) } });
        }
        if (lifetime.expired()) {
            co_return;
        }
    } else if (id) {
        repository->removeRecordings(id, std::nullopt);
    }

    // Nothing more of this session may reach the folder once its files are going.
    m_bridge->transcriptSession = 0;
    m_transcriptSnapshots.waitForPendingWrites();
    const auto &store = m_dependencies.recordingRecoveryStore;
    if (path) {
        store->removeRecoveryFiles(QUrl::fromLocalFile(*path));
    } else if (recoveryDirectory) {
        const QDir folder(recoveryDirectory->toLocalFile());
        const auto removeGroup = [&](std::initializer_list<QLatin1StringView> names) {
            for (const QLatin1StringView name : names) {
                store->removeFile(name.toString(), *recoveryDirectory);
            }
            store->removeFolderIfEmpty(*recoveryDirectory);
        };
        removeGroup({ recoveryfile::mergedAudio, recoveryfile::microphoneAudio, recoveryfile::systemAudio });
        removeGroup({ recoveryfile::transcriptSegments });
        removeGroup({ recoveryfile::notes, recoveryfile::recordingId, recoveryfile::recordingType });
    }
    log(u"Recording cancelled"_s, false, { { u"recordingId"_s, id.value_or(u"pending"_s) } });
    m_cancelledRecordingId = id;
    Q_EMIT cancelledRecordingIdChanged();
    resetRecordingSession();
}

// Stop and upload hand-off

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
    ~StopOutcome() { tell(false); }
    StopOutcome(const StopOutcome &) = delete;
    StopOutcome &operator=(const StopOutcome &) = delete;

    void tell(bool uploaded)
    {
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
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        co_return false;
    }
    const double stopStartTime = monotonicSeconds();
    enterStopping();
    const auto stopOutcome = std::make_shared<StopOutcome>();
    m_stopInProgress = stopOutcome->promise.future();
    const quint64 session = m_sessionCount;

    const std::optional<QString> title = m_title.isEmpty() ? std::nullopt : std::optional(m_title);
    const QString notes = m_notes;
    const std::optional<QString> audioPath = m_lastRecordedPath;
    const std::optional<QUrl> recoveryDirectory = m_currentRecoveryDirectory;
    const auto timerDurationMs = qint64(std::trunc(m_recordingDuration * 1000.0));
    std::optional<QString> id = m_currentRecordingId;
    // The upload's completion reads the flag when it runs.
    const auto isExisting = std::make_shared<bool>(m_currentRecordingHasBackendId);
    const auto flagText = [](bool value) { return value ? u"true"_s : u"false"_s; };
    log(u"Stop flow captured recording identity"_s, false,
        { { u"currentRecordingId"_s, id.value_or(u"nil"_s) }, { u"hasExistingRecording"_s, flagText(*isExisting) },
            { u"hasBlankRecordingTask"_s, flagText(m_blankRecordingTask.has_value()) } });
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
        log(u"Recording stop failed"_s, true, { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (lifetime.expired()) {
        co_return false;
    }
    const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, recoveryDirectory, timerDurationMs);
    if (lifetime.expired()) {
        co_return false;
    }
    if (m_blankRecordingTask) {
        log(u"Stop flow waiting for blank recording task"_s, false);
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
    auto finalizing = engine->waitForTranscriptionFinalization();
    co_await std::move(finalizing);
    if (lifetime.expired()) {
        co_return false;
    }
    auto finishing = finishStoppingRecording(waitForUploadCompletion, session, stopStartTime, id, isExisting, title,
        notes, audioPath, recoveryDirectory, durationMs, stopOutcome);
    co_return co_await std::move(finishing);
}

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

    bool result = true;
    if (recordingId) {
        const QString id = *recordingId;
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
            result = co_await uploaded;
            if (lifetime.expired()) {
                co_return result;
            }
        }
    }

    QMap<QString, QString> metadata { { u"durationMs"_s, QString::number(durationMs) },
        { u"recordingId"_s, recordingId.value_or(u"unknown"_s) } };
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
    if (!recordingId) {
        stopOutcome->tell(result);
    }
    co_return result;
}

// Recovery of pending recordings

std::optional<QString> RecordingViewModel::makeTranscriptText(const RecordingRecoveryItem &item)
{
    if (!item.transcriptSegments || item.transcriptSegments->isEmpty()) {
        return std::nullopt;
    }
    QStringList lines;
    for (const RecordingTranscriptSegment &segment : *item.transcriptSegments) {
        lines.append(formatTranscriptSegmentLine(segment));
    }
    return lines.join(u"\n\n"_s);
}

namespace {

std::optional<QString> recoveryRecordingId(const RecordingRecoveryItem &item)
{
    return item.recordingId && !item.recordingId->isEmpty() ? item.recordingId : std::nullopt;
}

std::optional<QString> trimmedText(const std::optional<QString> &text)
{
    return text ? std::optional(text->trimmed()) : std::nullopt;
}

} // namespace

bool RecordingViewModel::recordingMatchesRecoveryItem(const Recording &row, const RecordingRecoveryItem &item)
{
    if (const std::optional<QString> id = recoveryRecordingId(item)) {
        return row.id == *id || row.recordingId == *id;
    }
    return item.audioURL && !row.audioURL.path().isEmpty() && row.audioURL.path() == item.audioURL->path();
}

QCoro::Task<void> RecordingViewModel::recoverPendingRecordingsIfNeeded()
{
    if (m_hasRecoveredPendingRecordings || m_recordingState != RecordingViewState::idle) {
        co_return;
    }
    m_hasRecoveredPendingRecordings = true;
    auto recovering = recoverPendingRecordings(u"launch"_s);
    co_await std::move(recovering);
}

QCoro::Task<void> RecordingViewModel::recoverPendingRecordings(QString reason)
{
    if (m_recordingState != RecordingViewState::idle || m_isRecoveringPendingRecordings) {
        co_return;
    }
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
            auto recovering = recoverRecording(item);
            co_await std::move(recovering);
            if (lifetime.expired()) {
                co_return;
            }
        }
    }
    m_isRecoveringPendingRecordings = false;
}

QCoro::Task<void> RecordingViewModel::recoverRecording(RecordingRecoveryItem item)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    const std::optional<QString> audioPath = item.audioURL ? std::optional(item.audioURL->toLocalFile()) : std::nullopt;
    const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, std::nullopt, 0);
    if (lifetime.expired()) {
        co_return;
    }
    const auto handoff = m_dependencies.recordingUploadHandoff;
    const std::optional<QString> recordingId = recoveryRecordingId(item);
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
    const QList<Recording> listed = repository->recordings();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&recordingId](const Recording &row) { return row.id == *recordingId || row.recordingId == *recordingId; });
    if (found == listed.cend()) {
        co_return;
    }
    const Recording &row = *found;
    repository->updateLocalRecording(row.id, std::nullopt, notes, transcript, durationMs, item.audioURL);

    ExistingRecordingRecovery recovery;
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
    const auto service = m_dependencies.recordingService;
    bool succeeded = true;
    try {
        auto recovering = service->recoverExistingRecording(std::move(recovery));
        co_await std::move(recovering);
    } catch (...) {
        succeeded = false;
        if (!lifetime.expired()) {
            log(u"Pending recording recovery failed"_s, true,
                { { u"recordingId"_s, row.id }, { u"error"_s, describeError(std::current_exception()) } });
        }
    }
    if (lifetime.expired()) {
        co_return;
    }
    if (!succeeded) {
        repository->updateRecordingStatus(row.id, FirebaseRecordingStatus::uploadedFailed);
        co_return;
    }
    const auto &sessions = m_dependencies.activeRecordingSessionStore;
    sessions->setUploadCompleted(row.id, true);
    repository->removeCompletedSession(row.id);
    sessions->updateSummaryStage(row.id, ActiveRecordingSummaryStage::finalizingNotes);
}

QCoro::Task<void> RecordingViewModel::preloadPendingRecordings()
{
    if (m_hasPreloadedPendingRecordings || m_recordingState != RecordingViewState::idle) {
        co_return;
    }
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
        const std::optional<QString> audioPath
            = item.audioURL ? std::optional(item.audioURL->toLocalFile()) : std::nullopt;
        const qint64 durationMs = co_await resolveRecordingDurationMs(audioPath, std::nullopt, 0);
        if (lifetime.expired()) {
            co_return;
        }
        const std::optional<QString> transcript = makeTranscriptText(item);
        const qint64 type = item.recordingType.value_or(meetingRecordingType);
        auto submitting = handoff->submitRecording(
            recoveryRecordingId(item), type, false, item.audioURL, item.notes, transcript, durationMs);
        co_await std::move(submitting);
        if (lifetime.expired()) {
            co_return;
        }
        if (!item.audioURL) {
            continue;
        }
        const QList<Recording> listed = m_dependencies.recordingsRepository->recordings();
        const auto found = std::find_if(listed.cbegin(), listed.cend(),
            [&item](const Recording &row) { return recordingMatchesRecoveryItem(row, item); });
        if (found == listed.cend()) {
            continue;
        }
        const bool hasRecordingId = recoveryRecordingId(item).has_value();
        ActiveRecordingSession session;
        session.localId = found->id;
        session.audioURL = *item.audioURL;
        session.durationMs = durationMs;
        session.recordingType = type;
        session.transcript = transcript;
        session.isExistingRecording = hasRecordingId;
        session.mergedAudioAvailable = QFileInfo::exists(item.audioURL->toLocalFile());
        session.summaryStage = hasRecordingId ? ActiveRecordingSummaryStage::finishingTranscript
                                              : ActiveRecordingSummaryStage::recordingSaved;
        m_dependencies.activeRecordingSessionStore->insertSession(found->id, session);
    }
}

// Speakers

void RecordingViewModel::recordObservedSpeaker(qint64 speaker)
{
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        return;
    }
    if (m_observedSpeakerNumbers.contains(speaker)) {
        return;
    }
    m_observedSpeakerNumbers.insert(speaker);
    reclassifyRecordingBySpeakers();
}

void RecordingViewModel::reclassifyRecordingBySpeakers()
{
    if (m_activeRecordingType == meetingRecordingType || !m_currentRecordingId || m_observedSpeakerNumbers.size() < 2
        || elapsedMs() < meetingReclassificationMs) {
        return;
    }
    const QString id = *m_currentRecordingId;
    setActiveRecordingType(meetingRecordingType);
    m_dependencies.recordingsRepository->updateLocalRecording(
        id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, meetingRecordingType);
    m_dependencies.activeRecordingSessionStore->updateRecordingType(id, meetingRecordingType);
    if (m_currentRecoveryDirectory) {
        m_dependencies.recordingRecoveryStore->saveRecordingType(meetingRecordingType, *m_currentRecoveryDirectory);
    }
}

// Duration

void RecordingViewModel::startDurationTimer()
{
    stopDurationTimer();
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(durationTimerInterval);
    connect(m_timer.get(), &QTimer::timeout, this, &RecordingViewModel::handleDurationTimerTick);
    m_timer->start();
}

void RecordingViewModel::stopDurationTimer()
{
    m_timer.reset();
}

void RecordingViewModel::handleDurationTimerTick()
{
    m_recordingDuration += durationTimerStep;
    m_recordingDurationSubject.send(m_recordingDuration);
    const qint64 milliseconds = elapsedMs();
    if (m_currentRecordingId) {
        m_dependencies.activeRecordingSessionStore->updateDuration(*m_currentRecordingId, milliseconds);
    }
    if (milliseconds >= meetingReclassificationMs) {
        reclassifyRecordingBySpeakers();
    }
}

QCoro::Task<qint64> RecordingViewModel::loadDurationMs(QUrl audioURL, qint64 fallbackMs)
{
    const QString path = audioURL.toLocalFile();
    if (!QFileInfo::exists(path)) {
        co_return fallbackMs;
    }
    const std::shared_ptr<AppLogger> logger = m_dependencies.appLogger;
    auto loading = RecordingService::loadAudioDurationMs(audioURL, fallbackMs, [logger, path](const QString &reason) {
        logger->log(u"Failed to load recording duration from file"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"path"_s, path }, { u"error"_s, reason } });
    });
    co_return co_await std::move(loading);
}

QCoro::Task<qint64> RecordingViewModel::resolveRecordingDurationMs(
    std::optional<QString> path, std::optional<QUrl> recoveryDirectory, qint64 fallbackMs)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (path) {
        const qint64 measured = co_await loadDurationMs(QUrl::fromLocalFile(*path), fallbackMs);
        if (measured != fallbackMs || QFileInfo::exists(*path) || lifetime.expired()) {
            co_return measured;
        }
    }
    if (!recoveryDirectory) {
        co_return fallbackMs;
    }
    const QDir folder(recoveryDirectory->toLocalFile());
    const qint64 microphone
        = co_await loadDurationMs(QUrl::fromLocalFile(folder.filePath(recoveryfile::microphoneAudio.toString())), 0);
    if (lifetime.expired()) {
        co_return fallbackMs;
    }
    const qint64 system
        = co_await loadDurationMs(QUrl::fromLocalFile(folder.filePath(recoveryfile::systemAudio.toString())), 0);
    const qint64 longest = std::max(microphone, system);
    co_return longest > 0 ? longest : fallbackMs;
}

QCoro::Task<std::optional<QUrl>> RecordingViewModel::resolveRecordingAudioURL(
    std::optional<QString> path, std::optional<QUrl> recoveryDirectory)
{
    if (path) {
        co_return QUrl::fromLocalFile(*path);
    }
    if (!recoveryDirectory) {
        co_return std::nullopt;
    }
    const auto store = m_dependencies.recordingRecoveryStore;
    co_return co_await store->prepareMergedAudio(*recoveryDirectory);
}

// Waveform

void RecordingViewModel::startWaveformTracking()
{
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        m_bridge->lastWaveformPublishTime = 0;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    m_bridge->isWaveformTrackingEnabled = true;
}

void RecordingViewModel::stopWaveformTracking()
{
    m_bridge->isWaveformTrackingEnabled = false;
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        m_bridge->lastWaveformPublishTime = 0;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    m_waveformAmplitudeSubject.send(0.0);
}

std::optional<double> RecordingViewModel::waveformAmplitude(const AudioPCMBuffer &buffer)
{
    const quint32 frames = buffer.frameLength();
    if (frames == 0) {
        return std::nullopt;
    }
    const quint32 stride = frames < waveformAnalysisSampleCount ? 1 : frames / waveformAnalysisSampleCount;
    const AudioFormat &format = buffer.format();
    const quint32 channelsPerFrame = format.interleaved ? format.channelCount : 1;
    std::optional<float> level;
    if (format.commonFormat == AudioCommonFormat::float32) {
        level = levelOfSamples(
            buffer.samples<float>(0), frames, channelsPerFrame, stride, [](float sample) { return sample; });
    } else if (format.commonFormat == AudioCommonFormat::int16) {
        level = levelOfSamples(buffer.samples<qint16>(0), frames, channelsPerFrame, stride,
            [](qint16 sample) { return float(sample) / 32768.0F; });
    }
    if (!level) {
        return std::nullopt;
    }
    return std::min(double(*level) * 8.6, 1.0);
}

void RecordingViewModel::handleAudioBufferForWaveform(const AudioPCMBuffer &buffer)
{
    if (!m_bridge->isWaveformTrackingEnabled) {
        return;
    }
    const std::optional<double> level = waveformAmplitude(buffer);
    if (!level) {
        return;
    }
    double published = 0;
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        // Tracking may have been switched off while the level was computed.
        if (!m_bridge->isWaveformTrackingEnabled) {
            return;
        }
        m_bridge->pendingWaveformAmplitude = std::max(m_bridge->pendingWaveformAmplitude, *level);
        const double now = monotonicSeconds();
        if (m_bridge->lastWaveformPublishTime != 0
            && now - m_bridge->lastWaveformPublishTime < waveformPublishInterval) {
            return;
        }
        m_bridge->lastWaveformPublishTime = now;
        published = m_bridge->pendingWaveformAmplitude;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    QMetaObject::invokeMethod(
        this, [this, published] { publishWaveformAmplitude(published); }, Qt::QueuedConnection);
}

void RecordingViewModel::publishWaveformAmplitude(double level)
{
    if (m_recordingState == RecordingViewState::recording) {
        m_waveformAmplitudeSubject.send(level);
    }
}

} // namespace kestrelune
