/*
 * Supplies recording-session tests with a scripted engine, a real engine on a private sound
 * server, and the controller's services wired over loopback HTTP and a temporary folder. The
 * fixture's constructor makes one database repository, recovery store, session store and API
 * client and hands those same objects to the services that need them, so what one service writes
 * the others can see. A test builds the fixture, adjusts routes or flags, calls makeController and
 * only then startRecording, which uses that controller. The scripted engine's emit methods call
 * the installed handlers directly, on the thread of the caller.
 */
#include "support/RecordingSessionFixture.h"

#include "accounts/UserSessionManaging.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "foundation/APIClient.h"
#include "foundation/AppInfo.h"
#include "foundation/MonotonicClock.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/UserDefaults.h"
#include "platform/audio/PulseContext.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/realtimedb/RealtimeDatabase.h"
#include "recording/AudioFileWriter.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/AudioMixer.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/ScreenAudioCapture.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TaskWaiting.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QFile>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a null string, which compares equal to the text of an
    // empty file; a test that must tell the two apart has to check for existence itself.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TranscriptionEvent committed(const QString &text, qint64 speaker)
{
    return { TranscriptionEvent::CommittedTranscriptWithSpeaker { text, speaker, std::nullopt, std::nullopt } };
}
namespace {

class SignedInUser final : public UserSessionManaging {
public:
    // The recovery store gets the same 7 from a lambda in the fixture's constructor. Change both
    // together, or the repository and the recovery store would work for different users.
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return 7; }
};

std::shared_ptr<AudioPCMBuffer> monoBuffer(AudioCommonFormat sampleType, std::size_t frames)
{
    AudioFormat format;
    format.commonFormat = sampleType;
    format.sampleRate = 48'000;
    format.channelCount = 1;
    // Room for at least one frame is asked for even when there are no samples. With 0 frames the
    // buffer is made for 1 and its length is then set to 0, so an empty vector still gives a
    // usable, empty buffer.
    auto buffer = std::make_shared<AudioPCMBuffer>(format, quint32(std::max<std::size_t>(frames, 1)));
    buffer->setFrameLength(quint32(frames));
    return buffer;
}

} // namespace

QCoro::Task<void> ScriptedEngine::startRecording(QString path, bool)
{
    // Noted before the failure check, so a start that fails is listed too, and a later stop would
    // take its path as the last one.
    startedPaths.append(path);
    if (failStart) {
        throw RecordingEngineError::setupFailed(u"No microphone"_s);
    }
    // Makes the function a coroutine, so the error above is kept in the task and reaches the
    // caller when it awaits, not at the call itself.
    co_return;
}

QCoro::Task<void> ScriptedEngine::stopRecording()
{
    // Counts attempts: a stop that then fails is included.
    ++stops;
    // The file names are derived from the most recent start, and both files get the same length.
    // Without a start there is no path to derive them from, so nothing is written.
    if (capturedSeconds > 0 && !startedPaths.isEmpty()) {
        const RecordingEngine::CaptureFilePaths files = RecordingEngine::captureFilePaths(startedPaths.constLast());
        writeSilence(files.microphone, capturedSeconds);
        writeSilence(files.system, capturedSeconds);
    }
    // Checked after the files are written, so a failed stop can still leave audio behind for
    // recovery to find.
    if (failStop) {
        throw RecordingEngineError::notRecording();
    }
    co_return;
}

void ScriptedEngine::pauseRecording()
{
    // Pauses and resumes share one list, which keeps their order. A pause that fails is in it as
    // well.
    pauses.append(u"pause"_s);
    if (failPause) {
        throw RecordingEngineError::notRecording();
    }
}

void ScriptedEngine::resumeRecording()
{
    pauses.append(u"resume"_s);
}

void ScriptedEngine::setOnTranscriptionEvent(TransciptionService::EventHandler handler)
{
    m_onEvent = std::move(handler);
}

void ScriptedEngine::setOnAudioBuffer(AudioBufferHandler handler)
{
    m_onBuffer = std::move(handler);
}

void ScriptedEngine::emitEvent(const TranscriptionEvent &event) const
{
    // Needs a handler installed beforehand. It has returned by the time this method does, so a
    // test can look at its direct effects at once.
    m_onEvent(event);
}

void ScriptedEngine::emitBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer) const
{
    // The buffer is always labelled as microphone audio, whatever it holds; this engine has no way
    // to emit system audio.
    m_onBuffer(buffer, StreamType::microphone);
}

bool RealEngineRig::start(Microphone microphone)
{
    if (!rig.start()) {
        errorString = rig.errorString();
        return false;
    }
    // Only the output is loaded and made the default here. microphoneModule and microphoneTone
    // stay unset, so a test in this mode must not use them.
    if (microphone == Microphone::none) {
        if (!rig.server.loadNullSink(u"usb_out"_s, { { u"device.bus"_s, u"usb"_s } })
            || !rig.server.setDefaultSink(u"usb_out"_s)) {
            errorString = u"the sound server did not take its output"_s;
            return false;
        }
        rig.settle();
        makeEngine();
        return true;
    }
    if (!rig.server.loadNullSink(u"usb_out"_s, { { u"device.bus"_s, u"usb"_s } })) {
        errorString = u"the sound server did not take its devices"_s;
        return false;
    }
    // The module number is kept so that a test can unload the microphone in the middle of a
    // recording.
    microphoneModule = rig.addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s);
    if (!microphoneModule || !rig.setDefaultSource(u"builtin_mic"_s) || !rig.server.setDefaultSink(u"usb_out"_s)) {
        errorString = u"the sound server did not take its devices"_s;
        return false;
    }
    rig.settle();
    // Leaves before a tone writer exists, so the source is there and is the default, but its pipe
    // is never fed from here.
    if (microphone == Microphone::silent) {
        makeEngine();
        return true;
    }
    microphoneTone = std::make_unique<PipeToneWriter>(rig.fifoOf(u"builtin_mic"_s), 1);
    if (!microphoneTone->start(0.3)) {
        errorString = u"the microphone tone did not start"_s;
        return false;
    }
    // The engine is made last: when an earlier step of a first start fails, engine is still null
    // and errorString says why.
    makeEngine();
    return true;
}

void RealEngineRig::attach(const QString &pulseAddress)
{
    // The provider is built on the new context, and makeEngine takes its capture parts from the
    // rig, so the three steps must keep this order. No devices or tone are set up; they belong to
    // the rig that started the server.
    rig.context = PulseContext::create(pulseAddress);
    rig.provider = std::make_shared<AudioInputDeviceProvider>(rig.context);
    makeEngine();
}

void RealEngineRig::useService(std::shared_ptr<APIClientProtocol> apiClient, QUrl proxyRoot)
{
    // Only stored here. makeEngine reads both values, so an engine that already exists keeps the
    // service it was built with.
    m_serviceClient = std::move(apiClient);
    m_serviceProxyRoot = std::move(proxyRoot);
}

void RealEngineRig::makeEngine()
{
    proxy.answerTokens(u"proxy-token"_s);
    SonioxTranscriptionService::Dependencies services;
    services.logger = rig.logger;
    services.defaults = rig.defaults;
    // The client alone decides for both this and the proxy root: a root given with a null client
    // is ignored, and the two always come from the same side.
    services.apiClient = m_serviceClient ? m_serviceClient : proxy.apiClient;
    services.proxyRoot = m_serviceClient ? m_serviceProxyRoot : proxy.proxyRoot();
    services.connectivityMonitor = std::make_shared<FakeConnectivityMonitor>(true);
    MultiSocketTranscriptionService::Timings timings;
    // Short, so that ending a recording does not hold up a test: polling every 20 ms within 200 ms
    // leaves room for about ten looks.
    timings.finishedStreamWait = std::chrono::milliseconds(200);
    timings.finishedStreamPollInterval = std::chrono::milliseconds(20);
    RecordingEngine::Dependencies engineParts;
    engineParts.appLogger = rig.logger;
    engineParts.micRecorder = std::make_shared<MicrophoneRecorder>(rig.microphoneRecorderDependencies());
    engineParts.screenCapture = std::make_shared<ScreenAudioCapture>(rig.systemAudioDependencies());
    // The microphone and the system audio each get a transcription service of their own. Both are
    // made from the same dependencies, which are therefore passed without being moved.
    engineParts.transcriptionService = MultiSocketTranscriptionService::create(false,
        SonioxTranscriptionService::create(u"nova_2"_s, u"microphone"_s, services),
        SonioxTranscriptionService::create(u"nova_2"_s, u"system"_s, services), timings);
    engine = std::make_shared<RecordingEngine>(std::move(engineParts));
}

RecordingSessionFixture::RecordingSessionFixture(PrivateSystemBus &bus, std::shared_ptr<RecordingEngineProtocol> engine,
    const std::optional<QString> &recoveryRoot, std::shared_ptr<AudioMixing> audioMixer)
    : RecordingSessionFixture(bus.connection(), std::move(engine), recoveryRoot, std::nullopt, std::move(audioMixer))
{
}

RecordingSessionFixture::RecordingSessionFixture(const QDBusConnection &systemBus,
    std::shared_ptr<RecordingEngineProtocol> engine, const std::optional<QString> &recoveryRoot,
    const std::optional<RecordingServiceEndpoints> &endpoints, std::shared_ptr<AudioMixing> audioMixer)
{
    defaults = std::make_shared<UserDefaults>(dir.filePath(u"defaults.json"_s));
    databaseManager = std::make_unique<DatabaseManager>(
        AppPaths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s)));
    // Must come before databaseQueue() is asked for below, as the repository works on that queue.
    databaseManager->initialize();
    const std::shared_ptr<RecordingsDBRepository> database = std::make_shared<RecordingsDBRepositoryImpl>(
        databaseManager->databaseQueue(), std::make_shared<SignedInUser>(), log.logger());
    // The last lambda reads databaseRefusesRecoveryMarks at each call, so a test can switch it
    // during a recording. It holds the fixture's address, so the store must not call it once the
    // fixture has gone.
    const auto recovery = std::make_shared<RecordingRecoveryStore>(
        recoveryRoot.value_or(dir.filePath(u"RecordingRecovery"_s)),
        audioMixer ? std::move(audioMixer) : std::make_shared<AudioMixer>(log.logger()),
        [] { return std::optional<qint64>(7); },
        [this, database] { return databaseRefusesRecoveryMarks ? nullptr : database; });
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    const auto apiClient = endpoints
        ? std::make_shared<APIClient>(
            endpoints->apiRoot.toString(), HTTPSession::create(SessionConfiguration::standard()), endpoints->token)
        : std::make_shared<APIClient>(api.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; });

    RealtimeDatabaseConfiguration configuration;
    // Without endpoints the address stays on the loopback interface, so the fixture never sends
    // realtime traffic off the machine.
    configuration.databaseURL = endpoints ? endpoints->realtimeDatabaseURL : QUrl(u"http://127.0.0.1:9"_s);
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = apiClient;
    serviceDependencies.firebaseManager
        = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
    serviceDependencies.recordingRecoveryStore = recovery;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    serviceDependencies.appLogger = log.logger();
    // Completes at once whatever the duration, so the waits that the recording service asks of it
    // take no real time.
    serviceDependencies.sleeper = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));

    RecordingsRepository::Dependencies repositoryDependencies;
    repositoryDependencies.apiClient = apiClient;
    repositoryDependencies.recordingService = service;
    repositoryDependencies.dbRepository = database;
    repositoryDependencies.activeRecordingSessionStore = sessions;
    repositoryDependencies.appLogger = log.logger();

    // scriptedEngine is set only in this case. With an engine passed in it stays null, and the
    // test drives its own.
    if (!engine) {
        scriptedEngine = std::make_shared<ScriptedEngine>();
        engine = scriptedEngine;
    }
    dependencies.recordingsRepository = std::make_shared<RecordingsRepository>(std::move(repositoryDependencies));
    dependencies.recordingService = service;
    PendingNoteEdits::Dependencies editsDependencies;
    editsDependencies.recordingsRepository = dependencies.recordingsRepository;
    editsDependencies.dbRepository = database;
    editsDependencies.apiClient = apiClient;
    editsDependencies.userSessionManager = std::make_shared<SignedInUser>();
    editsDependencies.appLogger = log.logger();
    editsDependencies.clock = MonotonicClock::system();
    pendingNoteEdits = std::make_shared<PendingNoteEdits>(std::move(editsDependencies));
    RecordingUploadHandoff::Dependencies handoffDependencies;
    handoffDependencies.repository = dependencies.recordingsRepository;
    handoffDependencies.recordingService = service;
    handoffDependencies.recordingRecoveryStore = recovery;
    handoffDependencies.activeRecordingSessionStore = sessions;
    handoffDependencies.appLogger = log.logger();
    dependencies.recordingUploadHandoff = std::make_shared<RecordingUploadHandoff>(std::move(handoffDependencies));
    dependencies.appLogger = log.logger();
    dependencies.postHogAnalytics = std::make_shared<PostHogAnalytics>(std::nullopt, defaults, AppInfo::main());
    dependencies.recordingRecoveryStore = recovery;
    dependencies.activeRecordingSessionStore = sessions;
    dependencies.recordingEngine = std::move(engine);
    dependencies.userDefaults = defaults;
    dependencies.loginManager = std::make_shared<LoginManager>(systemBus);
    // With real endpoints the fake service is not the one asked, so it gets no routes. The upload
    // routes are not installed in either case: a test that uploads calls answerUploads itself.
    if (!endpoints) {
        answerBlankRecordings(u"rec-42"_s);
    }
}

RecordingSessionFixture::~RecordingSessionFixture()
{
    // Ends the controller while the services, the fake service and the folder still exist,
    // whatever order the members are declared in.
    controller.reset();
}

void RecordingSessionFixture::answerBlankRecordings(const std::optional<QString> &id)
{
    if (!id) {
        api.route("POST", u"/api/recordings/new-blank"_s).respond(HttpResponse::of(500));
        return;
    }
    const QJsonObject recording { { u"id"_s, *id }, { u"duration"_s, 0 },
        { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } };
    // The recording is wrapped in a "recording" object here, while the GET of rec-42 in
    // answerUploads gives it bare.
    api.route("POST", u"/api/recordings/new-blank"_s)
        .respond(HttpResponse::json(QJsonObject { { u"recording"_s, recording } }));
}

void RecordingSessionFixture::answerUploads()
{
    const QJsonObject detail { { u"id"_s, u"rec-new"_s }, { u"duration"_s, 0 },
        { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } };
    // The upload address points back to this same fake, so the file's PUT is recorded next to the
    // API requests.
    api.route("GET", u"/api/recordings/signed-url"_s)
        .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"ok"_s },
            { u"url"_s, api.url(u"/storage/new"_s).toString() }, { u"upload_id"_s, u"upload-1"_s } }));
    // One prefix route takes both uploads: /storage/new for a new recording and /storage/existing
    // for rec-42.
    api.route("PUT", u"/storage/"_s, PathMatch::Prefix);
    api.route("POST", u"/api/recordings/new"_s)
        .respond(HttpResponse::json(createdRecordingJSON(u"rec-new"_s, u"2024-06-01T12:00:00Z"_s)));
    api.route("PATCH", u"/api/recordings/rec-new"_s).respond(HttpResponse::json(detail));
    api.route("GET", u"/api/recordings/rec-42"_s)
        .respond(HttpResponse::json(QJsonObject {
            { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 }, { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } }));
    api.route("POST", u"/api/recordings/rec-42/upload-audio"_s)
        .respond(HttpResponse::json(QJsonObject { { u"url"_s, api.url(u"/storage/existing"_s).toString() } }));
    api.route("POST", u"/api/recordings/rec-42/complete/"_s, PathMatch::Prefix)
        .respond(HttpResponse::json(QJsonObject {}));
    api.route("DELETE", u"/api/recordings/rec-42"_s).respond(HttpResponse::json(QJsonObject {}));
}

QList<RecordedRequest> RecordingSessionFixture::apiRequests(const QByteArray &method, const QString &prefix) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : api.requests()) {
        // A plain text prefix, not whole path segments: "/api/recordings/new" also finds
        // "/api/recordings/new-blank". An empty prefix finds every request of the method.
        if (request.method == method && request.path.startsWith(prefix)) {
            found.append(request);
        }
    }
    return found;
}

RecordingViewModel &RecordingSessionFixture::makeController()
{
    // Built from dependencies as they stand now, so replace any of them before this call. A second
    // call destroys the earlier controller, and references to it become invalid.
    controller = std::make_unique<RecordingViewModel>(dependencies);
    return *controller;
}

void RecordingSessionFixture::startRecording(const std::optional<QString> &meetingAppName)
{
    waitForTask(controller->startRecording(std::nullopt, meetingAppName));
    // Awaited separately, so that the answer for the blank recording has been dealt with before
    // the test goes on.
    waitForTask(controller->blankRecordingFinished());
}

void writeSilence(const QString &path, double seconds)
{
    AudioFileWriter writer(path, 48000, 1);
    AudioPCMBuffer buffer(AudioFormat { AudioCommonFormat::float32, 48000, 1, false }, 4800);
    buffer.setFrameLength(4800);
    // Each write is 4800 frames at 48000 per second, a tenth of a second, and the count is cut
    // down to whole tenths: 1.5 seconds gives 15 writes, 0.25 gives 2, and anything under 0.1
    // gives none.
    for (int written = 0; written < int(seconds * 10); ++written) {
        writer.write(buffer);
    }
    writer.close();
}

std::shared_ptr<AudioPCMBuffer> floatBuffer(const std::vector<float> &samples)
{
    auto buffer = monoBuffer(AudioCommonFormat::float32, samples.size());
    // Channel 0 is the only one, and monoBuffer has sized it to the vector, so the copy fits
    // exactly.
    std::copy(samples.begin(), samples.end(), buffer->samples<float>(0).begin());
    return buffer;
}

std::shared_ptr<AudioPCMBuffer> int16Buffer(const std::vector<qint16> &samples)
{
    auto buffer = monoBuffer(AudioCommonFormat::int16, samples.size());
    // The integers are copied as they are, without scaling to the float range.
    std::copy(samples.begin(), samples.end(), buffer->samples<qint16>(0).begin());
    return buffer;
}

} // namespace kestrelune::test
