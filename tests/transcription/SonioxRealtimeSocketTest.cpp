/*
 * Drives a realtime socket against scripted servers and checks both what the caller gets back and
 * what the server received. A connect first fetches a token over HTTP and then opens a WebSocket
 * with that token in its query; audio sent before the connection is open waits in a capped buffer
 * and goes out once it opens. The connection id ties calls to a connection, so calls made for a
 * replaced one can be told apart. The work is asynchronous, so tests wait for a task, for a number
 * of received messages or for a condition before they compare. Answers of the servers are scripted
 * before the connect that is to meet them.
 */
#include "support/TranscriptionTestSupport.h"

#include "foundation/APIError.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/SonioxRealtimeSocket.h"

#include <QRegularExpression>
#include <QTest>

#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Payloads are cut to 40 bytes, which keeps a failed comparison short but makes longer payloads
// with the same beginning look equal. An empty text message, the end-of-stream signal, shows as a
// bare "text:".
QStringList describeMessages(const QList<WebSocketMessage> &messages)
{
    QStringList descriptions;
    for (const WebSocketMessage &message : messages) {
        descriptions.append((message.kind == WebSocketMessage::Kind::Text ? u"text:"_s : u"binary:"_s)
            + QString::fromUtf8(message.payload.left(40)));
    }
    return descriptions;
}

// Diarization on, no language, no words to remember and the default buffer cap. The struct is
// filled by position, so moving or inserting a field there changes what these values set.
SonioxConnectionOptions plainOptions()
{
    return SonioxConnectionOptions { true, std::nullopt, {}, SonioxConnectionOptions::defaultMaxPendingAudioBytes };
}

} // namespace

// The transport to the realtime proxy, against a scripted token endpoint and WebSocket server.
class SonioxRealtimeSocketTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::unique_ptr<SonioxRealtimeSocket> m_socket;
    // The id under which most tests connect; init makes a new one for each test.
    QUuid m_id;

    // Returns when the connect task has ended. Tests that expect a failure call connect on the
    // socket themselves and pass the task to failureOf.
    void connectSocket(const SonioxConnectionOptions &options = plainOptions())
    {
        waitForTask(m_socket->connect(m_id, options, {}));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_socket = std::make_unique<SonioxRealtimeSocket>(m_env->apiClient, m_env->proxyRoot());
        m_id = QUuid::createUuid();
    }

    void cleanup()
    {
        // The socket goes first, because it uses the environment's REST client and may still hold
        // a connection to its server.
        m_socket.reset();
        m_env.reset();
    }

    void queryCarriesTokenAndOptionsInOrder_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("diarization");
        // A list, so that a row can tell "no language set" (empty list) from "language set to an
        // empty text" (one empty entry).
        QTest::addColumn<QStringList>("language");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no language, no words") << u"tok"_s << false << QStringList() << QStringList()
                                               << QStringList { u"token=tok"_s, u"diarization=false"_s };
        QTest::newRow("language and words")
            << u"tok"_s << true << QStringList { u"de"_s } << QStringList { u"Kestrelune"_s, u"Ada Lovelace"_s }
            << QStringList { u"token=tok"_s, u"diarization=true"_s, u"lang=de"_s,
                   u"words_to_remember=[\"Kestrelune\",\"Ada Lovelace\"]"_s };
        QTest::newRow("empty language left out") << u"tok"_s << true << QStringList { QString() } << QStringList()
                                                 << QStringList { u"token=tok"_s, u"diarization=true"_s };
        // These characters would split, end or change the query if they were not percent-encoded.
        // The expected list shows them as entered, because the test decodes each value before it
        // compares.
        QTest::newRow("reserved characters stay inside their values")
            << u"a+b&c=d/e?f#g %h"_s << false << QStringList { u"fr&x=1"_s }
            << QStringList { u"R&D"_s, u"x=y+z"_s, u"Zo\u00eb"_s }
            << QStringList { u"token=a+b&c=d/e?f#g %h"_s, u"diarization=false"_s, u"lang=fr&x=1"_s,
                   u"words_to_remember=[\"R&D\",\"x=y+z\",\"Zo\u00eb\"]"_s };
    }

    void queryCarriesTokenAndOptionsInOrder()
    {
        QFETCH(QString, token);
        QFETCH(bool, diarization);
        QFETCH(QStringList, language);
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        m_env->answerTokens(token);
        SonioxConnectionOptions options = plainOptions();
        options.diarization = diarization;
        if (!language.isEmpty()) {
            options.language = language.first();
        }
        options.rememberWords = words;

        connectSocket(options);

        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
        const WebSocketHandshake handshake = m_env->webSockets.handshakes().first();
        QCOMPARE(handshake.path, u"/ws/auth/transcribe"_s);
        // The WebSocket gets its token through the query; the REST client's sign-in header must
        // not travel with the handshake.
        QVERIFY(!handshake.headers.contains("Authorization"));
        // Works on the raw request target instead of a parsed query, so that the encoding and the
        // order of the items are checked as they were sent.
        const QByteArray rawQuery = handshake.target.mid(handshake.target.indexOf('?') + 1);
        // Letters, digits, the four unreserved marks and the percent sign may appear in an encoded
        // value. A plain "+" fails the match, because form-style decoders read it as a space.
        static const QRegularExpression encodedValue(u"\\A[A-Za-z0-9._~%-]*\\z"_s);
        QStringList actual;
        for (const QByteArray &item : rawQuery.split('&')) {
            // Splits at the first "=", so an unencoded one inside a value stays in the value and
            // fails the pattern.
            const qsizetype equals = item.indexOf('=');
            const QByteArray value = item.mid(equals + 1);
            QVERIFY2(encodedValue.match(QString::fromLatin1(value)).hasMatch(), value.constData());
            actual.append(QString::fromLatin1(item.left(equals)) + u'=' + QUrl::fromPercentEncoding(value));
        }
        QCOMPARE(actual, expected);
        // The token fetch uses the REST client, whose requests carry the sign-in token.
        QCOMPARE(m_env->tokenRequestCount(), 1);
    }

    void connectionURLKeepsTheRootAndRefusesUnsafeRoots_data()
    {
        QTest::addColumn<QUrl>("root");
        // An empty text stands for a refused root, for which connectionURL returns no value.
        QTest::addColumn<QString>("expected");
        QTest::newRow("production root") << QUrl(u"wss://api.kestrelune.app"_s)
                                         << u"wss://api.kestrelune.app/ws/auth/transcribe?token=t&diarization=true"_s;
        // The slash at the end of the root and the one before "ws" become a single slash, and the
        // port and the base path are kept.
        QTest::newRow("root with a path")
            << QUrl(u"wss://proxy.example:8443/base/"_s)
            << u"wss://proxy.example:8443/base/ws/auth/transcribe?token=t&diarization=true"_s;
        // Unencrypted ws is accepted for the loopback address; the next row shows the same scheme
        // refused for another host.
        QTest::newRow("plain ws on loopback")
            << QUrl(u"ws://127.0.0.1:9/"_s) << u"ws://127.0.0.1:9/ws/auth/transcribe?token=t&diarization=true"_s;
        QTest::newRow("plain ws to another host") << QUrl(u"ws://example.com"_s) << QString();
        QTest::newRow("not a WebSocket scheme") << QUrl(u"https://api.kestrelune.app"_s) << QString();
        QTest::newRow("no host") << QUrl(u"wss:///path"_s) << QString();
        QTest::newRow("empty") << QUrl() << QString();
    }

    void connectionURLKeepsTheRootAndRefusesUnsafeRoots()
    {
        QFETCH(QUrl, root);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = SonioxRealtimeSocket::connectionURL(root, u"t"_s, plainOptions());
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), expected);
    }

    // Replaces the socket from init with one whose root connectionURL refuses. The connect fails
    // before a handshake is made and leaves the socket closed, and the caller can recognise the
    // case by kind, domain and code.
    void unusableRootFailsWithInvalidURL()
    {
        m_socket = std::make_unique<SonioxRealtimeSocket>(m_env->apiClient, QUrl(u"ws://example.com"_s));
        const auto error = failureOf<RealtimeSocketError>(m_socket->connect(m_id, plainOptions(), {}));
        QVERIFY(error);
        QCOMPARE(error->kind(), RealtimeSocketError::Kind::invalidURL);
        QCOMPARE(error->domain(), u"InvalidURL"_s);
        QCOMPARE(error->code(), 400);
        QVERIFY(m_socket->isClosed());
        QVERIFY(m_env->webSockets.handshakes().isEmpty());
    }

    void tokenAnswerMustCarryAStringToken_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("other keys ignored") << QJsonObject { { u"token"_s, u"t"_s }, { u"expires_in"_s, 60 } } << true;
        QTest::newRow("token missing") << QJsonObject { { u"access"_s, u"t"_s } } << false;
        QTest::newRow("token not text") << QJsonObject { { u"token"_s, 42 } } << false;
    }

    void tokenAnswerMustCarryAStringToken()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, opens);
        // Sets the HTTP answer directly, so a row can return valid JSON that holds no usable
        // token. Such an answer fails in decoding, which is why the error is an APIError and not a
        // socket error, and no handshake follows.
        m_env->tokenRoute().respond(HttpResponse::json(answer));
        if (opens) {
            connectSocket();
            QVERIFY(m_socket->isConnected(m_id));
            return;
        }
        const auto error = failureOf<APIError>(m_socket->connect(m_id, plainOptions(), {}));
        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
        QVERIFY(m_socket->isClosed());
        QVERIFY(m_env->webSockets.handshakes().isEmpty());
    }

    void bufferedAudioIsCappedOldestFirst()
    {
        m_socket->resetConnection(SonioxConnectionOptions::defaultMaxPendingAudioBytes);
        // Six chunks of 1,000,000 bytes are sent, filled with a to f. The sixth does not fit under
        // the cap, so the oldest one, a, is dropped; b to f remain and make 5,000,000 bytes.
        for (char fill = 'a'; fill <= 'f'; ++fill) {
            m_socket->sendAudio(QByteArray(1'000'000, fill), {});
        }
        QCOMPARE(m_socket->pendingAudioByteCount(), 5'000'000);

        connectSocket();
        // Sent after the opening, this must arrive behind the five buffered chunks, which makes
        // six messages.
        m_socket->sendAudio("after", {});

        FakeWebSocketConnection *connection = m_env->connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 6));
        // The first five bytes are enough to identify a chunk by its fill letter, and "after" is
        // exactly five bytes long.
        QStringList firstBytes;
        for (const WebSocketMessage &message : connection->messages()) {
            QCOMPARE(message.kind, WebSocketMessage::Kind::Binary);
            firstBytes.append(QString::fromLatin1(message.payload.left(5)));
        }
        QCOMPARE(firstBytes, (QStringList { u"bbbbb"_s, u"ccccc"_s, u"ddddd"_s, u"eeeee"_s, u"fffff"_s, u"after"_s }));
        QCOMPARE(m_socket->pendingAudioByteCount(), 0);
    }

    // With a cap of 10, a chunk of 11 bytes is dropped whole and not cut, even though the buffer
    // is empty. The second chunk shows that the cap is inclusive: exactly 10 bytes are kept.
    void chunkLargerThanTheCapIsDropped()
    {
        m_socket->resetConnection(10);
        m_socket->sendAudio(QByteArray(11, 'x'), {});
        QCOMPARE(m_socket->pendingAudioByteCount(), 0);
        m_socket->sendAudio("0123456789", {});
        QCOMPARE(m_socket->pendingAudioByteCount(), 10);
    }

    void endOfStreamAskedForWhileConnecting_data()
    {
        QTest::addColumn<bool>("markPending");
        QTest::addColumn<QStringList>("expected");
        // The remembered signal goes out after the audio buffered while connecting and before
        // audio sent later, so it stands between a and b.
        QTest::newRow("remembered") << true << QStringList { u"binary:a"_s, u"text:"_s, u"binary:b"_s };
        // Without markPending, an end asked for before the connection is open is forgotten, and
        // just the audio goes out.
        QTest::newRow("not remembered") << false << QStringList { u"binary:a"_s, u"binary:b"_s };
    }

    void endOfStreamAskedForWhileConnecting()
    {
        QFETCH(bool, markPending);
        QFETCH(QStringList, expected);
        // The delay keeps the connection in its opening phase while the steps below send audio and
        // ask for the end. Without it the signal might find an open connection, which is a
        // different case.
        m_env->webSockets.acceptHandshakes(std::chrono::milliseconds(200));

        auto connecting = m_socket->connect(m_id, plainOptions(), {});
        m_socket->sendAudio("a", {});
        waitForTask(m_socket->sendEndStreamSignal(m_id, {}, markPending));
        QCOMPARE(m_socket->hasPendingEndStreamSignal(), markPending);
        // Confirms that the server had not accepted the connection yet when the end was asked for.
        QVERIFY(m_env->webSockets.connections().isEmpty());
        waitForTask(std::move(connecting));
        m_socket->sendAudio("b", {});

        FakeWebSocketConnection *connection = m_env->connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(connection, static_cast<int>(expected.size())));
        QCOMPARE(describeMessages(connection->messages()), expected);
        QVERIFY(!m_socket->hasPendingEndStreamSignal());
    }

    void finishStreamWithoutConnectionDoesNothing_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("idle") << false;
        QTest::newRow("closed") << true;
    }

    void finishStreamWithoutConnectionDoesNothing()
    {
        QFETCH(bool, closed);
        if (closed) {
            m_socket->disconnect(true);
        }
        // On an idle socket and on a closed one, finishing completes without remembering a signal,
        // without fetching a token and without changing the closed state.
        waitForTask(m_socket->finishStream({}));
        QVERIFY(!m_socket->hasPendingEndStreamSignal());
        QCOMPARE(m_socket->isClosed(), closed);
        QCOMPARE(m_env->tokenRequestCount(), 0);
    }

    void receivingForAnotherIdFailsWithCancellation()
    {
        connectSocket();
        // A receive is tied to the id it was called with. An unknown id ends in a cancellation and
        // not in a socket error, so a caller can tell a replaced connection from a lost one.
        QVERIFY(failureOf<CancelledError>(m_socket->receiveMessage(QUuid::createUuid())));

        // A receive already waiting ends as soon as its id is replaced.
        auto waiting = m_socket->receiveMessage(m_id);
        m_socket->resetConnection(SonioxConnectionOptions::defaultMaxPendingAudioBytes);
        QVERIFY(failureOf<CancelledError>(std::move(waiting)));
    }

    void receivesTextOfEveryMessageThenTheCloseAsError()
    {
        connectSocket();
        FakeWebSocketConnection *connection = m_env->connection(0);
        connection->sendText(u"text"_s);
        connection->sendBinary("bytes");
        // These two bytes are not valid UTF-8, so the message has no text. Its receive gives an
        // empty optional, which is neither an error nor the end of the connection.
        connection->sendBinary("\xff\xfe");
        // The close is issued before the test reads anything; the three messages must still come
        // out first and in order.
        connection->close(QWebSocketProtocol::CloseCodeBadOperation, u"overloaded"_s);

        QCOMPARE(waitForTask(m_socket->receiveMessage(m_id)), std::optional<QString>(u"text"_s));
        QCOMPARE(waitForTask(m_socket->receiveMessage(m_id)), std::optional<QString>(u"bytes"_s));
        QCOMPARE(waitForTask(m_socket->receiveMessage(m_id)), std::optional<QString>());
        // Receiving twice shows that the first call does not use up the close: a later receive
        // fails with the same error. CloseCodeBadOperation is 1011, and both the code and the
        // server's reason reach the description.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto error = failureOf<RealtimeSocketError>(m_socket->receiveMessage(m_id));
            QVERIFY(error);
            QCOMPARE(error->kind(), RealtimeSocketError::Kind::failed);
            QCOMPARE(error->code(), 1011);
            QCOMPARE(error->errorDescription(), u"The server closed the connection (code 1011: overloaded)."_s);
        }
    }

    void newConnectCancelsOneStillFetchingItsToken()
    {
        // The first token is held back for two seconds, so the first connect is still waiting for
        // it when the second one starts. A single handshake with the token "second" shows that the
        // overtaken connect opened nothing.
        m_env->tokenRoute().respondInSequence(
            { HttpResponse::json(QJsonObject { { u"token"_s, u"first"_s } }).withDelay(std::chrono::seconds(2)),
                HttpResponse::json(QJsonObject { { u"token"_s, u"second"_s } }) });
        auto first = m_socket->connect(m_id, plainOptions(), {});
        // The answers are handed out in sequence, so the first request must have arrived before
        // the second connect starts; otherwise the second connect could get the delayed answer.
        QVERIFY(waitUntil([&] { return m_env->tokenRequestCount() == 1; }));

        const QUuid second = QUuid::createUuid();
        waitForTask(m_socket->connect(second, plainOptions(), {}));
        QVERIFY(failureOf<CancelledError>(std::move(first)));

        QVERIFY(m_socket->isConnected(second));
        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
        QCOMPARE(m_env->webSockets.handshakes().first().query.queryItemValue(u"token"_s), u"second"_s);
    }

    void failedReconnectKeepsIdAndBufferedAudio()
    {
        connectSocket();
        FakeWebSocketConnection *first = m_env->connection(0);
        m_env->refuseTokens(500);

        // Unlike a failed connect, a failed reconnect leaves the id current. Audio is therefore
        // buffered again, and the next reconnect under the same id delivers it.
        QVERIFY(failureOf<APIError>(m_socket->reconnect(m_id, plainOptions(), {})));
        QVERIFY(m_socket->isCurrentConnection(m_id));
        QVERIFY(!m_socket->isConnected(m_id));
        m_socket->sendAudio("kept", {});
        QCOMPARE(m_socket->pendingAudioByteCount(), 4);

        m_env->answerTokens(u"again"_s);
        waitForTask(m_socket->reconnect(m_id, plainOptions(), {}));
        FakeWebSocketConnection *second = m_env->connection(1);
        QVERIFY(ProxyEnvironment::waitForMessages(second, 1));
        QCOMPARE(describeMessages(second->messages()), QStringList { u"binary:kept"_s });
        // The first connection is closed by this side and not left open beside the second. The
        // close reaches the server some time later, so the comparison is retried.
        QTRY_COMPARE(first->clientCloseCode(), std::optional<int>(1001));
    }

    void failedConnectClosesTheSocket()
    {
        m_socket->sendAudio("early", {});
        m_env->refuseTokens(500);

        // A failed connect drops the audio that was already waiting, clears the id and closes the
        // socket. A closed socket takes no more audio, so the buffer stays empty afterwards as
        // well.
        QVERIFY(failureOf<APIError>(m_socket->connect(m_id, plainOptions(), {})));
        QVERIFY(m_socket->isClosed());
        QVERIFY(!m_socket->currentConnectionID());
        QCOMPARE(m_socket->pendingAudioByteCount(), 0);
        m_socket->sendAudio("late", {});
        QCOMPARE(m_socket->pendingAudioByteCount(), 0);
    }

    void disconnectWithoutClosingKeepsTheId()
    {
        connectSocket();
        // Passing false drops the connection but keeps the socket usable under the same id, so
        // audio is buffered again and a later reconnect remains possible.
        m_socket->disconnect(false);
        QVERIFY(m_socket->isCurrentConnection(m_id));
        m_socket->sendAudio("y", {});
        QCOMPARE(m_socket->pendingAudioByteCount(), 1);

        // A direct send is not buffered the way audio is: without a connection it fails at once.
        const auto error = failureOf<RealtimeSocketError>(m_socket->sendJSONData("{}", m_id));
        QVERIFY(error);
        QCOMPARE(error->kind(), RealtimeSocketError::Kind::notConnected);
        QCOMPARE(error->domain(), u"Soniox"_s);
        QCOMPARE(error->code(), -1);
        QCOMPARE(error->errorDescription(), u"WebSocket is not connected"_s);
    }

    void everyCloseOfThisSideUsesGoingAway_data()
    {
        QTest::addColumn<QString>("how");
        // The row's name is also its data, and the test chooses its branch by this text. An entry
        // without a branch of its own would fall into the last one, which destroys the socket.
        for (const char *how :
            { "disconnect", "disconnect keeping the id", "reset", "connect anew", "reconnect", "destruction" }) {
            QTest::newRow(how) << QString::fromLatin1(how);
        }
    }

    void everyCloseOfThisSideUsesGoingAway()
    {
        QFETCH(QString, how);
        connectSocket();
        FakeWebSocketConnection *connection = m_env->connection(0);
        QVERIFY(connection);

        if (how == u"disconnect"_s) {
            m_socket->disconnect(true);
        } else if (how == u"disconnect keeping the id"_s) {
            m_socket->disconnect(false);
        } else if (how == u"reset"_s) {
            m_socket->resetConnection(SonioxConnectionOptions::defaultMaxPendingAudioBytes);
        } else if (how == u"connect anew"_s) {
            waitForTask(m_socket->connect(QUuid::createUuid(), plainOptions(), {}));
        } else if (how == u"reconnect"_s) {
            waitForTask(m_socket->reconnect(m_id, plainOptions(), {}));
        } else {
            // Leaves the pointer null; the reset in cleanup then does nothing.
            m_socket.reset();
        }
        QTRY_COMPARE(connection->clientCloseCode(), std::optional<int>(1001));
        QCOMPARE(connection->clientCloseReason(), QString());
    }

    void audioFromACaptureThreadKeepsItsOrder()
    {
        connectSocket();
        FakeWebSocketConnection *connection = m_env->connection(0);
        constexpr int chunkCount = 300;
        // Each payload is its own index, so a lost or swapped chunk shows at its position. Joining
        // before the checks makes sure that the 300 calls have been made, and that the thread no
        // longer uses the socket when the test ends.
        std::thread capture([this] {
            for (int index = 0; index < chunkCount; ++index) {
                m_socket->sendAudio(QByteArray::number(index), {});
            }
        });
        capture.join();

        QVERIFY(ProxyEnvironment::waitForMessages(connection, chunkCount));
        for (int index = 0; index < chunkCount; ++index) {
            QCOMPARE(connection->messages().at(index).payload, QByteArray::number(index));
        }
    }

    // A capture thread's last buffers may still be on their way when the recording stops and the
    // stream is finished: they go out before the end-of-stream signal, never after it.
    void audioQueuedBeforeTheEndGoesOutBeforeIt()
    {
        connectSocket();
        FakeWebSocketConnection *connection = m_env->connection(0);
        std::thread capture([this] { m_socket->sendAudio("last words", {}); });
        capture.join();
        // Finalizing begins before the stream is finished, the same order in which the service
        // tests call beginFinalizing and finalize.
        m_socket->beginFinalizing();
        waitForTask(m_socket->finishStream({}));

        QVERIFY(ProxyEnvironment::waitForMessages(connection, 2));
        QCOMPARE(describeMessages(connection->messages()), (QStringList { u"binary:last words"_s, u"text:"_s }));
    }

    void audioSendFailureReachesOnlyTheCurrentConnection_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("still current") << false;
        QTest::newRow("replaced meanwhile") << true;
    }

    void audioSendFailureReachesOnlyTheCurrentConnection()
    {
        QFETCH(bool, replaced);
        connectSocket();
        // Drops the connection without a closing handshake. The failed receive on the next line
        // shows that the client has noticed the loss, so the send below meets a connection that is
        // known to be gone.
        m_env->connection(0)->abort();
        QVERIFY(failureOf<RealtimeSocketError>(m_socket->receiveMessage(m_id)));

        QStringList reports;
        m_socket->sendAudio(
            "lost", [&](const RealtimeSocketError &error) { reports.append(error.errorDescription()); });
        if (replaced) {
            // Makes another id current, so a failure of the old connection's audio no longer
            // concerns the caller and must not be reported.
            waitForTask(m_socket->connect(QUuid::createUuid(), plainOptions(), {}));
        }
        // The report comes asynchronously, and in the replaced case none is expected, so there is
        // no event to wait for. The callback refers to the local list, which must still exist when
        // it runs.
        QTest::qWait(50);
        QCOMPARE(reports, replaced ? QStringList() : QStringList { u"The connection is not open."_s });
    }

    void refusedHandshakeNeverShowsTheToken()
    {
        // The slash and the plus make the encoded form of the token differ from the plain one. Its
        // first part, s3cr3t, is the same in both, so the check below finds either form.
        const QString token = u"s3cr3t/token+x"_s;
        m_env->answerTokens(token);
        m_env->webSockets.refuseHandshakes(403, "Forbidden");

        const auto error = failureOf<RealtimeSocketError>(m_socket->connect(m_id, plainOptions(), {}));
        QVERIFY(error);
        QCOMPARE(m_env->webSockets.handshakes().size(), 1);
        QCOMPARE(error->kind(), RealtimeSocketError::Kind::failed);
        QVERIFY(!error->errorDescription().isEmpty());
        // The exception's what() is a second way to the text, so it is checked along with the
        // description.
        for (const QString &text : { error->errorDescription(), QString::fromUtf8(error->what()) }) {
            QVERIFY2(!text.contains(u"s3cr3t"_s) && !text.contains(u"token="_s), qPrintable(text));
        }
        QVERIFY(m_socket->isClosed());
    }

    void redactionRemovesSecretAndQueries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The query is removed as a whole, so the harmless diarization option disappears with the
        // token, while the words after the address stay.
        QTest::newRow("address with query")
            << u"Could not reach wss://h:1/ws/auth/transcribe?token=abc&diarization=true now"_s
            << u"Could not reach wss://h:1/ws/auth/transcribe now"_s;
        QTest::newRow("bare secret") << u"bad token a+b/c"_s << u"bad token <redacted>"_s;
        // Percent-encoding turns a+b/c into a%2Bb%2Fc, so a search for the plain secret alone
        // would miss it here.
        QTest::newRow("encoded secret") << u"value a%2Bb%2Fc seen"_s << u"value <redacted> seen"_s;
        QTest::newRow("nothing secret") << u"Connection refused"_s << u"Connection refused"_s;
    }

    void redactionRemovesSecretAndQueries()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(redactConnectionSecrets(text, u"a+b/c"_s), expected);
    }
};

KESTRELUNE_TEST_CLASS(SonioxRealtimeSocketTest)
#include "SonioxRealtimeSocketTest.moc"
