/*
 * Builds the object graph a RecordingViewModel needs in a test, with its files in a temporary
 * folder and its HTTP calls answered by a fake service. The constructor hands the same recovery
 * store, session store and recording service to the objects that need them, so a change made
 * through one holder is seen by the others. A test calls makeController() first, because
 * startRecording() uses that controller, and can then push events and buffers through the scripted
 * engine to the installed handlers. The helpers at the end turn plain sample vectors into mono
 * buffers for such pushes.
 */
#include "RecordingSessionFixture.h"

#include "accounts/UserSessionManaging.h"
#include "foundation/APIClient.h"
#include "foundation/AppInfo.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/UserDefaults.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/realtimedb/RealtimeDatabase.h"
#include "recording/AudioMixer.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "support/PrivateSystemBus.h"
#include "support/TaskWaiting.h"

#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// The id equals the one the fixture's constructor gives the recovery store, so the database
// repository and the recovery folders work for the same user; change both together.
class SignedInUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return 7; }
};

// An empty input still gets a capacity of one frame, while the frame length keeps the true count:
// 0 samples give capacity 1 and length 0, 480 samples give 480 and 480. Filling in the samples is
// left to the caller.
std::shared_ptr<AudioPCMBuffer> monoBuffer(AudioCommonFormat sampleType, std::size_t frames)
{
    AudioFormat format;
    format.commonFormat = sampleType;
    format.sampleRate = 48'000;
    format.channelCount = 1;
    auto buffer = std::make_shared<AudioPCMBuffer>(format, quint32(std::max<std::size_t>(frames, 1)));
    buffer->setFrameLength(quint32(frames));
    return buffer;
}

} // namespace

QCoro::Task<void> ScriptedEngine::startRecording(QString path, bool)
{
    // Noted before the failure check, so a test can read the attempted path even when the start
    // fails.
    startedPaths.append(path);
    if (failStart) {
        // Thrown inside a coroutine, so the caller meets the error when it awaits the task, not at
        // the call itself.
        throw RecordingEngineError::setupFailed(u"No microphone"_s);
    }
    co_return;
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
    // Runs the handler on the calling thread, without checking that one is installed, so the
    // controller must have set it first.
    m_onEvent(event);
}

void ScriptedEngine::emitBuffer(const std::shared_ptr<AudioPCMBuffer> &buffer) const
{
    m_onBuffer(buffer, StreamType::microphone);
}

RecordingSessionFixture::RecordingSessionFixture(PrivateSystemBus &bus, std::shared_ptr<RecordingEngineProtocol> engine)
{
    defaults = std::make_shared<UserDefaults>(dir.filePath(u"defaults.json"_s));
    databaseManager = std::make_unique<DatabaseManager>(
        AppPaths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s)));
    // Done before the database queue is handed to the repository further down.
    databaseManager->initialize();
    const auto recovery = std::make_shared<RecordingRecoveryStore>(dir.filePath(u"RecordingRecovery"_s),
        std::make_shared<AudioMixer>(log.logger()), [] { return std::optional<qint64>(7); });
    // One store for the service, the repository and the controller; with separate ones, a session
    // opened by one would be unknown to the others.
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    const auto apiClient = std::make_shared<APIClient>(api.baseUrl().toString() + u"/api"_s,
        HTTPSession::create(SessionConfiguration::standard()),
        [] { return std::optional<QString>(u"bearer-secret"_s); });

    RealtimeDatabaseConfiguration configuration;
    configuration.databaseURL = QUrl(u"http://127.0.0.1:9"_s);
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = apiClient;
    serviceDependencies.firebaseManager
        = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
    serviceDependencies.recordingRecoveryStore = recovery;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    serviceDependencies.appLogger = log.logger();
    // Completes at once, so waits that go through the sleeper cost a test no time.
    serviceDependencies.sleeper = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));

    RecordingsRepository::Dependencies repositoryDependencies;
    repositoryDependencies.apiClient = apiClient;
    repositoryDependencies.recordingService = service;
    repositoryDependencies.dbRepository = std::make_shared<RecordingsDBRepositoryImpl>(
        databaseManager->databaseQueue(), std::make_shared<SignedInUser>(), log.logger());
    repositoryDependencies.activeRecordingSessionStore = sessions;
    repositoryDependencies.appLogger = log.logger();

    // scriptedEngine is set only here. When the caller brings an engine it stays null and must not
    // be used.
    if (!engine) {
        scriptedEngine = std::make_shared<ScriptedEngine>();
        engine = scriptedEngine;
    }
    dependencies.recordingsRepository = std::make_shared<RecordingsRepository>(std::move(repositoryDependencies));
    dependencies.recordingService = service;
    dependencies.appLogger = log.logger();
    dependencies.postHogAnalytics = std::make_shared<PostHogAnalytics>(std::nullopt, defaults, AppInfo::main());
    dependencies.recordingRecoveryStore = recovery;
    dependencies.activeRecordingSessionStore = sessions;
    dependencies.recordingEngine = std::move(engine);
    dependencies.userDefaults = defaults;
    dependencies.loginManager = std::make_shared<LoginManager>(bus.connection());
    // A default answer, so a test that doesn't care about the id still gets a service recording.
    answerBlankRecordings(u"rec-42"_s);
}

RecordingSessionFixture::~RecordingSessionFixture()
{
    // Ends the controller before any member is destroyed, whatever order the header declares them
    // in, because it works with services that use the fake API, the log and the temporary folder.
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
    api.route("POST", u"/api/recordings/new-blank"_s)
        .respond(HttpResponse::json(QJsonObject { { u"recording"_s, recording } }));
}

RecordingViewModel &RecordingSessionFixture::makeController()
{
    // The new controller is built before an earlier one is destroyed, so references to the earlier
    // one dangle afterwards. Changes to the dependencies have to be made before this call to reach
    // it.
    controller = std::make_unique<RecordingViewModel>(dependencies);
    return *controller;
}

void RecordingSessionFixture::startRecording(const std::optional<QString> &meetingAppName)
{
    // Needs a controller from makeController(). The first wait ends with the start itself, which
    // may come before the service has answered; the second covers that answer, so the recording's
    // id is settled on return.
    waitForTask(controller->startRecording(std::nullopt, meetingAppName));
    waitForTask(controller->blankRecordingFinished());
}

std::shared_ptr<AudioPCMBuffer> floatBuffer(const std::vector<float> &samples)
{
    auto buffer = monoBuffer(AudioCommonFormat::float32, samples.size());
    // Channel 0 is the only channel, and monoBuffer() has already made room for the whole vector.
    std::copy(samples.begin(), samples.end(), buffer->samples<float>(0).begin());
    return buffer;
}

std::shared_ptr<AudioPCMBuffer> int16Buffer(const std::vector<qint16> &samples)
{
    auto buffer = monoBuffer(AudioCommonFormat::int16, samples.size());
    std::copy(samples.begin(), samples.end(), buffer->samples<qint16>(0).begin());
    return buffer;
}

} // namespace kestrelune::test
