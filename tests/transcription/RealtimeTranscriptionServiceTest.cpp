#include "support/TranscriptionTestSupport.h"

#include "foundation/APIError.h"
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/RealtimeClientError.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "transcription/RealtimeWebSocketTask.h"
#include "transcription/ScribeAuthService.h"

#include <QJsonObject>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const QString scribeTokenPath = u"/api/auth/token/scribe"_s;

} // namespace

// The Scribe client against the scripted token service and WebSocket endpoint.
class RealtimeTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::vector<TranscriptionEvent> m_events;
    std::shared_ptr<RealtimeTranscriptionService> m_client;

    void answerToken(const QString &status, const QString &token)
    {
        m_env->http.route("GET", scribeTokenPath)
            .respond(HttpResponse::json(QJsonObject { { u"status"_s, status }, { u"token"_s, token } }));
    }

    void makeClient(const QUrl &endpoint)
    {
        m_client = RealtimeTranscriptionService::create(
            std::make_shared<ScribeAuthService>(m_env->apiClient), u"scribe_v2"_s, endpoint);
    }

    [[nodiscard]] RealtimeTranscriptionService::EventHandler handler()
    {
        return [this](const TranscriptionEvent &event) { m_events.push_back(event); };
    }

    FakeWebSocketConnection *connect()
    {
        answerToken(u"success"_s, u"scribe-secret"_s);
        makeClient(m_env->webSockets.url());
        waitForTask(m_client->connect(handler()));
        return m_env->connection(0);
    }

    [[nodiscard]] QStringList events() const { return describe(m_events); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_events.clear();
    }

    void cleanup()
    {
        if (m_client) {
            waitForTask(m_client->disconnect());
        }
        m_client.reset();
        m_env.reset();
    }

    void connectsWithTheTokenInTheQuery_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("lowercase") << u"success"_s;
        QTest::newRow("any letter case") << u"SUCCESS"_s;
    }

    void connectsWithTheTokenInTheQuery()
    {
        QFETCH(QString, status);
        answerToken(status, u"scribe-secret"_s);
        makeClient(m_env->webSockets.url());
        waitForTask(m_client->connect(handler()));
        QVERIFY(m_env->connection(0));

        const RecordedRequest tokenRequest = m_env->http.requestsTo(scribeTokenPath).first();
        QCOMPARE(tokenRequest.method, QByteArray("GET"));
        const WebSocketHandshake handshake = m_env->webSockets.handshakes().first();
        QCOMPARE(handshake.path, u"/v1/speech-to-text/realtime"_s);
        QCOMPARE(handshake.target,
            QByteArray("/v1/speech-to-text/"
                       "realtime?model_id=scribe_v2&audio_format=pcm_16000&token=scribe-secret&commit_strategy=vad"));
        QVERIFY(m_events.empty());
    }

    void urlWithoutATokenHasTheBareKey()
    {
        const std::optional<QUrl> url
            = RealtimeTranscriptionService::connectionURL(QUrl(u"wss://scribe.example"_s), u"m"_s, std::nullopt);
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded),
            u"wss://scribe.example/v1/speech-to-text/realtime?model_id=m&audio_format=pcm_16000&token&commit_strategy=vad"_s);
    }

    void tokenFailuresAreReportedAndThrown_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("token");
        QTest::newRow("empty token") << u"success"_s << QString();
        QTest::newRow("status not success") << u"failed"_s << u"scribe-secret"_s;
    }

    void tokenFailuresAreReportedAndThrown()
    {
        QFETCH(QString, status);
        QFETCH(QString, token);
        answerToken(status, token);
        makeClient(m_env->webSockets.url());
        const std::optional<RealtimeClientError> failure = failureOf<RealtimeClientError>(m_client->connect(handler()));
        QVERIFY(failure);
        QCOMPARE(failure->domain(), u"ScribeAuth"_s);
        QCOMPARE(failure->code(), 401);
        QCOMPARE(events(), QStringList { u"error: Connection failed: Failed to obtain scribe token"_s });
        QVERIFY(m_env->webSockets.handshakes().isEmpty());
    }

    void failedTokenRequestIsPassedOnUnchanged()
    {
        m_env->http.route("GET", scribeTokenPath)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"no"_s } }, 500));
        makeClient(m_env->webSockets.url());
        const std::optional<APIError> failure = failureOf<APIError>(m_client->connect(handler()));
        QVERIFY(failure);
        QCOMPARE(events(), QStringList { u"error: Connection failed: "_s + failure->errorDescription() });
    }

    void endpointThatIsNotAWebSocketURLFailsWithInvalidURL()
    {
        answerToken(u"success"_s, u"scribe-secret"_s);
        makeClient(QUrl(u"ws://scribe.example.com"_s));
        const std::optional<RealtimeClientError> failure = failureOf<RealtimeClientError>(m_client->connect(handler()));
        QVERIFY(failure);
        QCOMPARE(failure->domain(), u"InvalidURL"_s);
        QCOMPARE(failure->code(), 400);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY(events().first().startsWith(u"error: Connection failed: "_s));
    }

    void messagesBecomeEvents_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("session started") << QStringList {
            u"{\"message_type\":\"session_started\",\"session_id\":\"s1\"}"_s
        } << QStringList { u"session: s1"_s };
        QTest::newRow("session without id")
            << QStringList { u"{\"message_type\":\"session_started\"}"_s } << QStringList {};
        QTest::newRow("partial then committed")
            << QStringList { u"{\"message_type\":\"partial_transcript\",\"text\":\"hel\"}"_s,
                   u"{\"message_type\":\"committed_transcript\",\"text\":\"hello\"}"_s }
            << QStringList { u"partial: hel"_s, u"committed: hello"_s };
        QTest::newRow("text that is a number")
            << QStringList { u"{\"message_type\":\"partial_transcript\",\"text\":5}"_s } << QStringList {};
        QTest::newRow("scribe error") << QStringList { u"{\"message_type\":\"scribe_error\",\"error\":\"quota\"}"_s }
                                      << QStringList { u"error: quota"_s };
        QTest::newRow("not json, not an object, no type")
            << QStringList { u"nope"_s, u"[1]"_s, u"{\"text\":\"x\"}"_s } << QStringList {};
    }

    void messagesBecomeEvents()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        FakeWebSocketConnection *endpoint = connect();
        for (const QString &message : messages) {
            endpoint->sendText(message);
        }
        // A marker message shows everything before it was handled.
        endpoint->sendText(u"{\"message_type\":\"committed_transcript\",\"text\":\"end\"}"_s);
        QVERIFY(waitUntil([this] { return !m_events.empty() && describe(m_events.back()) == u"committed: end"; }));
        m_events.pop_back();
        QCOMPARE(events(), expected);
        QVERIFY(endpoint->isOpen());
    }

    void binaryFramesAreReadAsText()
    {
        FakeWebSocketConnection *endpoint = connect();
        endpoint->sendBinary("{\"message_type\":\"partial_transcript\",\"text\":\"bin\"}");
        endpoint->sendBinary("\xff\xfe");
        endpoint->sendText(u"{\"message_type\":\"committed_transcript\",\"text\":\"txt\"}"_s);
        QVERIFY(waitUntil([this] { return m_events.size() >= 2; }));
        QCOMPARE(events(), (QStringList { u"partial: bin"_s, u"committed: txt"_s }));
    }

    void unknownMessageTypeIsPrintedOnly()
    {
        FakeWebSocketConnection *endpoint = connect();
        StdoutCapture output;
        endpoint->sendText(u"{\"message_type\":\"something_new\"}"_s);
        endpoint->sendText(u"{\"message_type\":\"partial_transcript\",\"text\":\"after\"}"_s);
        QVERIFY(waitUntil([this] { return !m_events.empty(); }));
        QCOMPARE(output.lines(), QStringList { u"⚠️ Unknown message type: something_new"_s });
        QCOMPARE(events(), QStringList { u"partial: after"_s });
    }

    void lostConnectionIsReportedOnceWithoutTheToken()
    {
        FakeWebSocketConnection *endpoint = connect();
        endpoint->abort();
        QVERIFY(waitUntil([this] { return !m_events.empty(); }));
        QTest::qWait(100);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY(events().first().startsWith(u"error: Connection lost: "_s));
        QVERIFY(!events().first().contains(u"scribe-secret"_s));
    }

    void oversizeMessageEndsTheConnection()
    {
        FakeWebSocketConnection *endpoint = connect();
        endpoint->sendText(QString(RealtimeWebSocketTask::maxIncomingMessageBytes + 1, u'a'));
        QVERIFY(waitUntil([this] { return !m_events.empty(); }));
        QCOMPARE(events(),
            QStringList {
                u"error: Connection lost: The connection was closed because a message was larger than 1 MB."_s });
        QTRY_VERIFY(!endpoint->isOpen());
    }

    void disconnectClosesWithGoingAwayAndNoEvent()
    {
        FakeWebSocketConnection *endpoint = connect();
        // Only an open connection is closed with a code: one still in its handshake is dropped. The
        // service's message handled shows the client has taken the handshake's answer, which a loaded
        // machine can hold back after the service has sent it.
        endpoint->sendText(u"{\"message_type\":\"session_started\",\"session_id\":\"s1\"}"_s);
        QTRY_VERIFY(!m_events.empty());
        m_events.clear();
        waitForTask(m_client->disconnect());
        QTRY_COMPARE(endpoint->clientCloseCode(), std::optional<int>(1001));
        QTest::qWait(100);
        QVERIFY(m_events.empty());
    }
};

KESTRELUNE_TEST_CLASS(RealtimeTranscriptionServiceTest)
#include "RealtimeTranscriptionServiceTest.moc"
