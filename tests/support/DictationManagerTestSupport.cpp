/*
 * Wires a real DictationManager to loopback fakes and reads back what it did. The constructor sets
 * up the HTTP answers and the long-lived services; makeManager() then builds the manager over the
 * caller's recorder, so changes to the services it copies must come before that call. Afterwards a
 * test drives the session through the rig's flags, clock and fake connections. The results are
 * read from the requests the fake service recorded and from the captured log.
 */
#include "support/DictationManagerTestSupport.h"

#include "dictation/DictationSoundPlayer.h"
#include "foundation/AppInfo.h"
#include "foundation/DeviceInfo.h"
#include "foundation/UserDefaults.h"
#include "platform/playback/PlaybackModule.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune::test {

DictationManagerRig::DictationManagerRig()
    : defaults(std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s)))
{
    env.http.route("POST", u"/batch/"_s).respond(HttpResponse::json(QJsonObject { { u"status"_s, 1 } }));
    // The answer is the same whatever is posted, so what the manager really sent has to be checked
    // through storedDictations().
    env.http.route("POST", u"/api/dictations"_s)
        .respond(HttpResponse::json(QJsonObject { { u"dictation"_s,
            QJsonObject { { u"id"_s, 7 }, { u"duration"_s, 2500 }, { u"transcript"_s, u"stored"_s },
                { u"model"_s, u"soniox"_s }, { u"created_at"_s, u"2025-03-01T10:00:00.000Z"_s } } } }));
    env.http.route("GET", u"/api/dictations/stats"_s)
        .respond(HttpResponse::json(QJsonObject { { u"total_words"_s, 2 }, { u"wpm"_s, 48 } }));
    analytics = std::make_shared<PostHogAnalytics>(
        u"phc_test_token"_s, defaults, AppInfo(QJsonObject { { u"AnalyticsHost"_s, env.http.baseUrl().toString() } }));

    DictationsRepository::Dependencies repositoryDependencies;
    repositoryDependencies.apiClient = env.apiClient;
    repositoryDependencies.defaults = defaults;
    repositoryDependencies.deviceInfo = [] {
        return DeviceInfo { u"Linux"_s, u"ThinkPad X1"_s, u"Debian GNU/Linux 12 (bookworm)"_s, u"1.2.3"_s, u"desktop"_s,
            u"LENOVO"_s };
    };
    repositoryDependencies.appVersion = u"1.2.3"_s;
    repository = std::make_shared<DictationsRepository>(std::move(repositoryDependencies));
    microphoneSettings
        = std::make_shared<MicrophoneSettingsStore>(defaults, u"mac_dictation_microphone_uid"_s, u"system_default"_s);
    // The microphone and keyboard probes read the rig's flags each time they run, so a test can
    // flip microphoneAvailable or keyboardAccessAvailable in the middle of a session. The probe
    // between them grants every time.
    permissionManager = std::make_unique<PermissionManagerV2>(PermissionManagerV2::Probes {
        [this] { return microphoneAvailable; }, [] { return true; }, [this] { return keyboardAccessAvailable; } });
}

DictationManagerRig::~DictationManagerRig()
{
    // The manager must go first: its clock reads m_now through `this`, and m_now is declared after
    // the manager, so plain member destruction would end m_now before the manager.
    manager.reset();
}

void DictationManagerRig::makeManager(std::unique_ptr<DictationAudioStreamer> recorder, bool startManager)
{
    SonioxDictationService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = env.apiClient;
    serviceDependencies.defaults = defaults;
    serviceDependencies.proxyRoot = env.proxyRoot();
    SonioxDictationService::Timings timings;
    timings.finishedStreamWait = 2s;

    DictationManager::Dependencies dependencies;
    dependencies.appLogger = logs.logger();
    dependencies.postHogAnalytics = analytics;
    dependencies.dictationsRepository = repository;
    dependencies.microphoneSettingsStore = microphoneSettings;
    dependencies.recorder = std::move(recorder);
    dependencies.transcriptionService = SonioxDictationService::create(std::move(serviceDependencies), timings);
    // A folder without cues: the session works the same, silently.
    dependencies.soundPlayer.reset(playback::newDictationSoundPlayer(folder.filePath(u"no-sounds"_s)));
    dependencies.textPaster = textPaster;
    // The frontmost application and the time are read at each call, so later changes to
    // `frontmost` and advance() take effect at once. The paster above is copied instead: setting
    // textPaster after this point changes nothing for this manager.
    dependencies.frontmostApplication = [this] { return std::optional(frontmost); };
    dependencies.clock = [this] { return m_now; };
    dependencies.failureClock = failureClock;
    // On a second call the new manager is built before the assignment destroys the old one, so for
    // a moment both exist.
    manager = std::make_unique<DictationManager>(std::move(dependencies));
    // An unstarted manager lets a test prepare more first; it then calls start() itself with
    // permissionManager.
    if (startManager) {
        manager->start(permissionManager.get());
    }
}

bool DictationManagerRig::waitForLog(const QString &message, int count, int timeoutMs) const
{
    // More entries than `count` pass as well; to rule out extra ones, compare logCount()
    // afterwards.
    return waitUntil([&] { return logCount(message) >= count; }, timeoutMs);
}

int DictationManagerRig::logCount(const QString &message) const
{
    return int(logs.messages().count(message));
}

QList<QJsonObject> DictationManagerRig::analyticsEventObjects() const
{
    QList<QJsonObject> events;
    for (const RecordedRequest &request : env.http.requestsTo(u"/batch/"_s)) {
        // One request can carry several events, so they are flattened into a single list: two
        // requests with 2 and 3 events give 5 entries. A body without a "batch" array adds none.
        for (const QJsonValue &event : request.jsonBody().object().value(u"batch").toArray()) {
            events.append(event.toObject());
        }
    }
    return events;
}

QStringList DictationManagerRig::analyticsEvents() const
{
    QStringList names;
    for (const QJsonObject &event : analyticsEventObjects()) {
        names.append(event.value(u"event").toString());
    }
    return names;
}

QList<QJsonObject> DictationManagerRig::storedDictations() const
{
    QList<QJsonObject> bodies;
    for (const RecordedRequest &request : env.http.requestsTo(u"/api/dictations"_s)) {
        // Requests with another method to the same path are not stored dictations, so they are
        // skipped.
        if (request.method == "POST") {
            bodies.append(request.jsonBody().object());
        }
    }
    return bodies;
}

qint64 DictationManagerRig::audioBytes(const FakeWebSocketConnection *connection)
{
    qint64 bytes = 0;
    for (const WebSocketMessage &message : connection->messages()) {
        // Text messages, such as the empty one that ends the stream, do not count as audio.
        if (message.kind == WebSocketMessage::Kind::Binary) {
            bytes += message.payload.size();
        }
    }
    return bytes;
}

void DictationManagerRig::finishOnEndOfStream(FakeWebSocketConnection *connection)
{
    const auto answer = [connection] {
        // An empty text message marks the end of the stream. Only the newest message is examined,
        // on each arrival, so audio and non-empty text get no answer.
        const WebSocketMessage &last = connection->messages().constLast();
        if (last.kind == WebSocketMessage::Kind::Text && last.payload.isEmpty()) {
            connection->sendText(u"{\"finished\":true}"_s);
        }
    };
    // With the connection as context object, the hookup ends when the connection is destroyed, so
    // the lambda's raw pointer is not used after that.
    QObject::connect(connection, &FakeWebSocketConnection::messageReceived, connection, answer);
    // The end may have come before anyone listened.
    if (!connection->messages().isEmpty()) {
        answer();
    }
}

void DictationManagerRig::commit(FakeWebSocketConnection *connection, const QString &text)
{
    // For the text "hello" the client receives {"tokens":[{"is_final":true,"text":"hello"}]}: one
    // token, already final.
    const QJsonObject token { { u"text"_s, text }, { u"is_final"_s, true } };
    const QJsonObject message { { u"tokens"_s, QJsonArray { token } } };
    connection->sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

} // namespace kestrelune::test
