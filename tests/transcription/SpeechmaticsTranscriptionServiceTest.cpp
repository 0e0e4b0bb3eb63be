/*
 * Drives the Speechmatics client against a scripted HTTP token route and a fake WebSocket
 * endpoint, then compares what the client sends and reports. init() gives each test a new
 * environment and an empty event list. Most tests then call connect(), which scripts the token,
 * builds the client and returns the server's end of the socket. Events reach m_events through
 * handler() and are compared as text. Tests of a failing connection script the token route
 * themselves.
 */
#include "support/TranscriptionTestSupport.h"

#include "foundation/APIError.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/RealtimeClientError.h"
#include "transcription/SpeechmaticsAuthService.h"
#include "transcription/SpeechmaticsTranscriptionService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString speechmaticsTokenPath = u"/api/auth/token/speechmatics"_s;

// The transcript sits under metadata while the channel is a top-level field, so "hi" on "System"
// gives {"message":…,"metadata":{"transcript":"hi"},"channel":"System"}.
QString transcriptMessage(const QString &type, const QString &transcript, const QString &channel)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {
                                               { u"message"_s, type },
                                               { u"metadata"_s, QJsonObject { { u"transcript"_s, transcript } } },
                                               { u"channel"_s, channel },
                                           })
                                 .toJson(QJsonDocument::Compact));
}

} // namespace

// The Speechmatics client against the scripted token service and WebSocket endpoint.
class SpeechmaticsTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::vector<TranscriptionEvent> m_events;
    std::shared_ptr<SpeechmaticsTranscriptionService> m_client;

    // Must run before the client connects, since the token is requested during connect. The extra
    // status field plays no part in any expected result.
    void answerToken(const QString &token)
    {
        m_env->http.route("GET", speechmaticsTokenPath)
            .respond(HttpResponse::json(QJsonObject { { u"status"_s, u"ignored"_s }, { u"token"_s, token } }));
    }

    void makeClient(const QUrl &endpoint)
    {
        SpeechmaticsTranscriptionService::Settings settings;
        settings.language = u"de"_s;
        settings.startRecognitionDelay = 50ms;
        m_client = SpeechmaticsTranscriptionService::create(
            std::make_shared<SpeechmaticsAuthService>(m_env->apiClient), endpoint, settings);
    }

    [[nodiscard]] SpeechmaticsTranscriptionService::EventHandler handler()
    {
        return [this](const TranscriptionEvent &event) { m_events.push_back(event); };
    }

    // Index 0 is the first socket of this test's environment, so this helper suits one connect per
    // test. The returned pointer is not owned by the caller.
    FakeWebSocketConnection *connect()
    {
        answerToken(u"jwt-secret"_s);
        makeClient(m_env->webSockets.url());
        waitForTask(m_client->connect(handler()));
        return m_env->connection(0);
    }

    [[nodiscard]] QStringList events() const { return describe(m_events); }

    // Sends the messages, then a marker, and gives the events the messages caused.
    [[nodiscard]] QStringList eventsFor(FakeWebSocketConnection *endpoint, const QStringList &messages)
    {
        for (const QString &message : messages) {
            endpoint->sendText(message);
        }
        // Messages on one socket arrive in order, so once the marker's event is seen, everything
        // sent before it has been handled. That lets a test prove that a message caused no event
        // without a fixed sleep.
        endpoint->sendText(transcriptMessage(u"AddTranscript"_s, u"marker"_s, u"Microphone"_s));
        if (!waitUntil([this] { return !m_events.empty() && describe(m_events.back()).endsWith(u": marker"); })) {
            // QVERIFY cannot be used in a function that returns a value, so the failure is handed
            // back as text that matches no expected list.
            return { u"marker never arrived"_s };
        }
        // Drops only the marker. The result still holds every event since init(), including those
        // from before this call.
        m_events.pop_back();
        return events();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_events.clear();
    }

    // Qt Test runs this after failed tests too. m_client is null when a test never built one, and
    // a test that already disconnected gets a second disconnect() here.
    void cleanup()
    {
        if (m_client) {
            waitForTask(m_client->disconnect());
        }
        // The client goes before the environment, because its auth service was built from the
        // environment's apiClient.
        m_client.reset();
        m_env.reset();
    }

    void connectsWithTheTokenAndDeclaresTheAudio()
    {
        FakeWebSocketConnection *endpoint = connect();
        QVERIFY(endpoint);
        QCOMPARE(m_env->http.requestsTo(speechmaticsTokenPath).size(), 1);
        const WebSocketHandshake handshake = m_env->webSockets.handshakes().first();
        QCOMPARE(handshake.target, QByteArray("/v2?jwt=jwt-secret"));

        // A finished connect() does not mean that StartRecognition has arrived, so the message is
        // waited for before it is read.
        QVERIFY(ProxyEnvironment::waitForMessages(endpoint, 1));
        const WebSocketMessage first = endpoint->messages().first();
        QCOMPARE(first.kind, WebSocketMessage::Kind::Text);
        const QJsonObject start = QJsonDocument::fromJson(first.payload).object();
        QCOMPARE(start.value(u"message"_s).toString(), u"StartRecognition"_s);
        QCOMPARE(start.value(u"audio_format"_s).toObject(),
            (QJsonObject { { u"type"_s, u"raw"_s }, { u"encoding"_s, u"pcm_s16le"_s }, { u"sample_rate"_s, 16000 } }));
        const QJsonObject config = start.value(u"transcription_config"_s).toObject();
        QCOMPARE(config.value(u"language"_s).toString(), u"de"_s);
        QCOMPARE(config.value(u"diarization"_s).toString(), u"channel"_s);
        QCOMPARE(
            config.value(u"channel_diarization_labels"_s).toArray(), (QJsonArray { u"Microphone"_s, u"System"_s }));
        QCOMPARE(config.value(u"enable_partials"_s), QJsonValue(true));
        QCOMPARE(config.value(u"max_delay"_s).toDouble(), 1.0);
        QVERIFY(m_events.empty());
    }

    void tokenIsEncodedAsOneQueryValue()
    {
        // Left unescaped, "a&b=c/d" would split into two items, jwt=a and b=c/d. Decoding must
        // give back one jwt item with the whole token.
        const std::optional<QUrl> url
            = SpeechmaticsTranscriptionService::connectionURL(QUrl(u"wss://rt.example"_s), u"a&b=c/d"_s);
        QVERIFY(url);
        QCOMPARE(url->path(), u"/v2"_s);
        QCOMPARE(QUrlQuery(*url).queryItems(QUrl::FullyDecoded),
            (QList<std::pair<QString, QString>> { { u"jwt"_s, u"a&b=c/d"_s } }));
        QVERIFY(!SpeechmaticsTranscriptionService::connectionURL(QUrl(u"https://rt.example"_s), u"t"_s));
        QVERIFY(!SpeechmaticsTranscriptionService::connectionURL(QUrl(u"ws://rt.example"_s), u"t"_s));
    }

    void emptyTokenFailsWith401()
    {
        answerToken(QString());
        makeClient(m_env->webSockets.url());
        // The failure shows up twice: as the typed error of the connect task and as an event. The
        // empty handshake list below shows that no socket was tried.
        const std::optional<RealtimeClientError> failure = failureOf<RealtimeClientError>(m_client->connect(handler()));
        QVERIFY(failure);
        QCOMPARE(failure->domain(), u"SpeechmaticsAuth"_s);
        QCOMPARE(failure->code(), 401);
        QCOMPARE(events(), QStringList { u"error: Connection failed: Failed to obtain Token"_s });
        QVERIFY(m_env->webSockets.handshakes().isEmpty());
    }

    void failedTokenRequestIsPassedOnUnchanged()
    {
        m_env->http.route("GET", speechmaticsTokenPath)
            .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"no"_s } }, 401));
        makeClient(m_env->webSockets.url());
        // The error must still be an APIError, not one wrapped in RealtimeClientError. The
        // expected event is built from its own description, so the test does not depend on the
        // wording.
        const std::optional<APIError> failure = failureOf<APIError>(m_client->connect(handler()));
        QVERIFY(failure);
        QCOMPARE(events(), QStringList { u"error: Connection failed: "_s + failure->errorDescription() });
    }

    // Microphone maps to index 0 and the other channel names used here to 1, even the unknown
    // "other". A partial without text or without a channel gives no event.
    void messagesBecomeEvents_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("committed on the microphone channel")
            << QStringList { transcriptMessage(u"AddTranscript"_s, u"hi"_s, u"Microphone"_s) }
            << QStringList { u"committed[0, none-none]: hi"_s };
        QTest::newRow("committed on another channel")
            << QStringList { transcriptMessage(u"AddTranscript"_s, u"yo"_s, u"System"_s) }
            << QStringList { u"committed[1, none-none]: yo"_s };
        QTest::newRow("partial") << QStringList { transcriptMessage(u"AddPartialTranscript"_s, u"p"_s, u"other"_s) }
                                 << QStringList { u"partial[1]: p"_s };
        QTest::newRow("empty partial") << QStringList { transcriptMessage(u"AddPartialTranscript"_s, QString(),
            u"System"_s) } << QStringList {};
        QTest::newRow("partial without channel")
            << QStringList { u"{\"message\":\"AddPartialTranscript\",\"metadata\":{\"transcript\":\"x\"}}"_s }
            << QStringList {};
        // Two messages but one event: the Error without a reason is dropped.
        QTest::newRow("error with reason") << QStringList { u"{\"message\":\"Error\",\"reason\":\"bad audio\"}"_s,
            u"{\"message\":\"Error\"}"_s } << QStringList { u"error: bad audio"_s };
        QTest::newRow("end of transcript")
            << QStringList { u"{\"message\":\"EndOfTranscript\"}"_s } << QStringList { u"committed: "_s };
        QTest::newRow("recognition started") << QStringList { u"{\"message\":\"RecognitionStarted\",\"id\":\"r1\"}"_s }
                                             << QStringList { u"session: r1"_s };
        // Covers a non-object, a message field that is not a string, an unknown type and invalid
        // JSON.
        QTest::newRow("ignored") << QStringList { u"[]"_s, u"{\"message\":7}"_s, u"{\"message\":\"Info\"}"_s, u"x"_s }
                                 << QStringList {};
    }

    void messagesBecomeEvents()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        FakeWebSocketConnection *endpoint = connect();
        QCOMPARE(eventsFor(endpoint, messages), expected);
        // None of these messages, not even Error or malformed text, may make the client close the
        // socket.
        QVERIFY(endpoint->isOpen());
    }

    void recognitionStartedWithoutIdOnlySetsTheFlag()
    {
        FakeWebSocketConnection *endpoint = connect();
        QVERIFY(!m_client->isRecognitionStarted());
        // Waiting for the marker also guarantees that the message was handled before the flag is
        // read.
        QCOMPARE(eventsFor(endpoint, { u"{\"message\":\"RecognitionStarted\"}"_s }), QStringList {});
        QVERIFY(m_client->isRecognitionStarted());
        waitForTask(m_client->disconnect());
        QVERIFY(!m_client->isRecognitionStarted());
    }

    void binaryFramesAreReadAsText()
    {
        FakeWebSocketConnection *endpoint = connect();
        endpoint->sendBinary(transcriptMessage(u"AddTranscript"_s, u"bin"_s, u"Microphone"_s).toUtf8());
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. The frame must give
        // no event and leave the stream usable, which the marker then proves.
        endpoint->sendBinary("\xc3\x28");
        QCOMPARE(eventsFor(endpoint, {}), QStringList { u"committed[0, none-none]: bin"_s });
    }

    void audioGoesOutAsBinaryFrames()
    {
        FakeWebSocketConnection *endpoint = connect();
        // Waiting for StartRecognition first fixes the audio frame at index 1. Its 3200 bytes, or
        // 1600 two-byte samples, must arrive unchanged in one frame.
        QVERIFY(ProxyEnvironment::waitForMessages(endpoint, 1));
        m_client->sendAudio(QByteArray(3200, '\x01'));
        QVERIFY(ProxyEnvironment::waitForMessages(endpoint, 2));
        QCOMPARE(endpoint->messages().at(1),
            (WebSocketMessage { WebSocketMessage::Kind::Binary, QByteArray(3200, '\x01') }));
    }

    void lostConnectionIsReportedWithoutTheToken()
    {
        FakeWebSocketConnection *endpoint = connect();
        endpoint->abort();
        QVERIFY(waitUntil([this] { return !m_events.empty(); }));
        // Leaves time for a second report to turn up, so the count below proves that the loss is
        // reported once.
        QTest::qWait(100);
        QCOMPARE(m_events.size(), 1U);
        QVERIFY(events().first().startsWith(u"error: Connection lost: "_s));
        // The token is part of the connection URL, so an error text quoting that URL would expose
        // it.
        QVERIFY(!events().first().contains(u"jwt-secret"_s));
    }

    void disconnectClosesWithGoingAwayAndNoEvent()
    {
        FakeWebSocketConnection *endpoint = connect();
        waitForTask(m_client->disconnect());
        // The close code reaches the endpoint asynchronously, hence the retrying compare. The
        // pause after it gives an unwanted event time to appear.
        QTRY_COMPARE(endpoint->clientCloseCode(), std::optional<int>(1001));
        QTest::qWait(100);
        QVERIFY(m_events.empty());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after the class definition.
KESTRELUNE_TEST_CLASS(SpeechmaticsTranscriptionServiceTest)
#include "SpeechmaticsTranscriptionServiceTest.moc"
