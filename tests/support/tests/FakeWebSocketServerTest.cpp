/*
 * Checks a loopback WebSocket server by connecting QWebSocket clients to it and comparing both
 * ends. A test sets how the server treats handshakes, opens a client with openClient(), and
 * usually obtains the server's side through connectClient(). Messages and closes are then started
 * on one side and observed on the other. Both ends run on the same event loop, so nothing moves
 * until a test waits, and signal spies must be in place before that wait.
 */
#include "loopback/FakeWebSocketServer.h"
#include "support/TestMain.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Kind = WebSocketMessage::Kind;

// Returns while the handshake is still pending; open() only starts it. That leaves the caller time
// to attach spies before the event loop runs.
std::unique_ptr<QWebSocket> openClient(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    auto client = std::make_unique<QWebSocket>();
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    client->open(request);
    return client;
}

// Checks the state first because a client that is already connected will not emit the signal
// again. The spy exists before the check and no events run in between, so the change cannot slip
// through. Gives up after five seconds.
bool waitForConnected(QWebSocket *client)
{
    QSignalSpy connected(client, &QWebSocket::connected);
    return client->state() == QAbstractSocket::ConnectedState || connected.wait(5000);
}

// Works like waitForConnected(). A client that has already failed its handshake and is unconnected
// also counts, so this returns true for it at once.
bool waitForDisconnected(QWebSocket *client)
{
    QSignalSpy disconnected(client, &QWebSocket::disconnected);
    return client->state() == QAbstractSocket::UnconnectedState || disconnected.wait(5000);
}

// Connects a client and returns the server's side of it.
FakeWebSocketConnection *connectClient(FakeWebSocketServer &server, QWebSocket *client)
{
    // Must be listening before the event loop runs. If events were processed between openClient()
    // and this call, the server's signal could be missed and the wait would time out.
    QSignalSpy adopted(&server, &FakeWebSocketServer::newConnection);
    // The two ends may finish in either order. If the server announced the connection while the
    // client was being waited for, the spy already holds it and no second wait is needed.
    if (!waitForConnected(client) || (adopted.isEmpty() && !adopted.wait(5000))) {
        return nullptr;
    }
    // Takes the first connection announced since the call, so connect one client at a time when
    // using this helper.
    return adopted.first().first().value<FakeWebSocketConnection *>();
}

} // namespace

// Each test creates its own server and clients, so handshake and connection counts start from
// zero.
class FakeWebSocketServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsHandshakeAndMessagesInOrder()
    {
        FakeWebSocketServer server;
        QSignalSpy handshakes(&server, &FakeWebSocketServer::handshakeReceived);
        // The query contains an encoded space to show the difference between target, which keeps
        // "%20" as sent, and query, which yields "abc d" when fully decoded.
        const auto client = openClient(server.url(u"/ws/auth/transcribe?token=abc%20d&lang=en"_s),
            { { "X-Client", "kestrelune" }, { "Authorization", "Bearer t" } });
        FakeWebSocketConnection *connection = connectClient(server, client.get());
        QVERIFY(connection);
        QCOMPARE(handshakes.size(), 1);
        QCOMPARE(server.connections(), QList<FakeWebSocketConnection *> { connection });

        const WebSocketHandshake &handshake = connection->handshake();
        QCOMPARE(handshake, server.handshakes().first());
        QCOMPARE(handshake.method, "GET"_ba);
        QCOMPARE(handshake.target, "/ws/auth/transcribe?token=abc%20d&lang=en"_ba);
        QCOMPARE(handshake.path, u"/ws/auth/transcribe"_s);
        QCOMPARE(handshake.query.queryItemValue(u"token"_s, QUrl::FullyDecoded), u"abc d"_s);
        QCOMPARE(handshake.query.queryItemValue(u"lang"_s), u"en"_s);
        // The header was sent as "X-Client", so finding it in lower case shows that lookup ignores
        // case.
        QCOMPARE(handshake.headers.value("x-client"), "kestrelune"_ba);
        QCOMPARE(handshake.headers.value("authorization"), "Bearer t"_ba);
        QCOMPARE(handshake.headers.value("upgrade").toLower(), "websocket"_ba);
        QVERIFY(handshake.headers.contains("Sec-WebSocket-Key"));

        QSignalSpy received(connection, &FakeWebSocketConnection::messageReceived);
        client->sendTextMessage(u"hello"_s);
        // The length is given explicitly because the data starts with a zero byte, which would
        // otherwise end the string at once.
        client->sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
        client->sendTextMessage(u"grüß"_s);
        // An empty message still counts as a message and must be recorded, which makes four in
        // all.
        client->sendBinaryMessage(QByteArray());
        const QList<WebSocketMessage> expected { { Kind::Text, "hello" },
            { Kind::Binary, QByteArray("\x00\x01\x02", 3) }, { Kind::Text, u"grüß"_s.toUtf8() }, { Kind::Binary, {} } };
        QTRY_COMPARE(connection->messages(), expected);
        QCOMPARE(received.size(), 4);
        // Messages are stored as bytes; text() has to turn the UTF-8 back into the original
        // string.
        QCOMPARE(connection->messages().at(2).text(), u"grüß"_s);
    }

    void sendsScriptedMessagesToTheClient()
    {
        FakeWebSocketServer server;
        const auto client = openClient(server.url());
        FakeWebSocketConnection *connection = connectClient(server, client.get());
        QVERIFY(connection);
        // Both handlers append to this one list, so the comparison also checks the order between
        // text and binary messages.
        QList<WebSocketMessage> received;
        connect(client.get(), &QWebSocket::textMessageReceived, this, [&](const QString &message) {
            received.append({ Kind::Text, message.toUtf8() });
        });
        connect(client.get(), &QWebSocket::binaryMessageReceived, this, [&](const QByteArray &message) {
            received.append({ Kind::Binary, message });
        });

        connection->sendText(uR"({"tokens":[]})"_s);
        // These bytes are not valid UTF-8, so they would not survive being sent as text.
        connection->sendBinary("\xff\xfe"_ba);
        connection->sendText(u"last"_s);
        const QList<WebSocketMessage> expected { { Kind::Text, R"({"tokens":[]})" }, { Kind::Binary, "\xff\xfe" },
            { Kind::Text, "last" } };
        QTRY_COMPARE(received, expected);
    }

    void recordsTheClientsClose_data()
    {
        QTest::addColumn<bool>("clientAborts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");

        QTest::newRow("normal") << false << int(QWebSocketProtocol::CloseCodeNormal) << u"done"_s;
        QTest::newRow("going away") << false << int(QWebSocketProtocol::CloseCodeGoingAway) << QString();
        QTest::newRow("application code") << false << 4001 << u"custom"_s;
        // The code 0 is a placeholder: this row expects no close code at all.
        QTest::newRow("abort without close frame") << true << 0 << QString();
    }

    void recordsTheClientsClose()
    {
        QFETCH(bool, clientAborts);
        QFETCH(int, code);
        QFETCH(QString, reason);

        FakeWebSocketServer server;
        const auto client = openClient(server.url());
        FakeWebSocketConnection *connection = connectClient(server, client.get());
        QVERIFY(connection);
        QSignalSpy closed(connection, &FakeWebSocketConnection::closed);

        if (clientAborts) {
            client->abort();
        } else {
            // The cast is needed because 4001, from the range left to applications, has no
            // enumerator.
            client->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        }
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!connection->isOpen());
        // An aborted client sends no close frame, so the code stays empty rather than becoming 0.
        QCOMPARE(connection->clientCloseCode(), clientAborts ? std::optional<int>() : std::optional<int>(code));
        QCOMPARE(connection->clientCloseReason(), reason);
    }

    void endsConnectionsFromTheServerSide_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("close frame") << false;
        QTest::newRow("abort") << true;
    }

    // Ends the connection from the server, with or without a close frame, and checks that the
    // client can tell the two apart.
    void endsConnectionsFromTheServerSide()
    {
        QFETCH(bool, abort);

        FakeWebSocketServer server;
        const auto client = openClient(server.url());
        FakeWebSocketConnection *connection = connectClient(server, client.get());
        QVERIFY(connection);
        QSignalSpy closed(connection, &FakeWebSocketConnection::closed);
        // QWebSocket announces a close only when a close frame arrives; a dropped connection just ends.
        QSignalSpy closeFrames(client.get(), &QWebSocket::aboutToClose);

        if (abort) {
            connection->abort();
        } else {
            connection->close(QWebSocketProtocol::CloseCodePolicyViolated, u"token expired"_s);
        }
        QVERIFY(waitForDisconnected(client.get()));
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!connection->isOpen());
        // Empty in both rows, because the server started the close and its own code must not be
        // recorded as the client's.
        QCOMPARE(connection->clientCloseCode(), std::optional<int>());
        if (abort) {
            QCOMPARE(closeFrames.size(), 0);
        } else {
            QVERIFY(!closeFrames.isEmpty());
            QCOMPARE(client->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
            QCOMPARE(client->closeReason(), u"token expired"_s);
        }
    }

    void refusesOrDropsHandshakes_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("refused with a status") << true;
        QTest::newRow("dropped") << false;
    }

    void refusesOrDropsHandshakes()
    {
        QFETCH(bool, refuse);
        FakeWebSocketServer server;
        // The behaviour is set before the client opens, so it is in force when the handshake
        // arrives.
        if (refuse) {
            server.refuseHandshakes(401, R"({"error":"unauthorized"})");
        } else {
            server.dropHandshakes();
        }
        const auto client = openClient(server.url(u"/v2?jwt=secret"_s));
        // QWebSocket::error names both a getter and a signal, so the overload has to be picked
        // explicitly.
        QSignalSpy failed(client.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QSignalSpy connected(client.get(), &QWebSocket::connected);

        QVERIFY(failed.wait(5000));
        QVERIFY(waitForDisconnected(client.get()));
        QCOMPARE(connected.size(), 0);
        QVERIFY(server.connections().isEmpty());
        // The handshake is recorded with its query even though no connection came of it.
        QCOMPARE(server.handshakes().size(), 1);
        QCOMPARE(server.handshakes().first().query.queryItemValue(u"jwt"_s), u"secret"_s);
    }

    // Opens three clients under three settings and shows that a setting applies to handshakes as
    // they arrive, not to those already waiting.
    void holdsAndDelaysHandshakes()
    {
        FakeWebSocketServer server;
        server.holdHandshakes();
        const auto held = openClient(server.url(u"/held"_s));
        // The server must have received this handshake before the setting changes, or it would be
        // treated under the next one.
        QTRY_COMPARE(server.handshakes().size(), 1);

        server.acceptHandshakes(200ms);
        const auto delayed = openClient(server.url(u"/delayed"_s));
        // Waits for the same reason: the 200 ms delay must be taken up by this client before
        // prompt acceptance is restored.
        QTRY_COMPARE(server.handshakes().size(), 2);
        server.acceptHandshakes();
        const auto prompt = openClient(server.url(u"/prompt"_s));

        QVERIFY(waitForConnected(prompt.get()));
        QVERIFY(waitForConnected(delayed.get()));
        QCOMPARE(server.connections().size(), 2);
        // Connections are listed in the order they were accepted. The prompt client arrived last
        // but comes first, as long as it connects within the 200 ms delay.
        QCOMPARE(server.connections().at(0)->handshake().path, u"/prompt"_s);
        QCOMPARE(server.connections().at(1)->handshake().path, u"/delayed"_s);
        // The held attempt outlasted both later ones without ever being answered.
        QCOMPARE(held->state(), QAbstractSocket::ConnectingState);
        // The held attempt is counted among the handshakes, though not among the connections.
        QCOMPARE(server.handshakes().size(), 3);
    }
};

KESTRELUNE_TEST_CLASS(FakeWebSocketServerTest)

#include "FakeWebSocketServerTest.moc"
