#pragma once

#include "RawHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <chrono>
#include <optional>
#include <utility>

class QTcpSocket;

namespace kestrelune::test {

// The opening request of a connection attempt, recorded whether or not the server accepted it.
struct WebSocketHandshake {
    QByteArray method;
    // The request target as sent; path and query are still percent-encoded.
    QByteArray target;
    QString path;
    QUrlQuery query;
    RawHeaders headers;

    bool operator==(const WebSocketHandshake &) const = default;
};

struct WebSocketMessage {
    enum class Kind { Text, Binary };

    Kind kind = Kind::Text;
    // UTF-8 for text messages.
    QByteArray payload;

    [[nodiscard]] QString text() const { return QString::fromUtf8(payload); }

    bool operator==(const WebSocketMessage &) const = default;
};

// One accepted connection. It outlives the socket so tests can inspect it after the close.
class FakeWebSocketConnection : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] const WebSocketHandshake &handshake() const { return m_handshake; }
    // Every message the client sent, text and binary in the order they arrived.
    [[nodiscard]] const QList<WebSocketMessage> &messages() const { return m_messages; }
    // Hands over the messages received so far, so a long stream does not pile up here.
    [[nodiscard]] QList<WebSocketMessage> takeMessages() { return std::exchange(m_messages, {}); }
    [[nodiscard]] bool isOpen() const;
    // Set only when the client started the closing handshake; a connection that merely dropped has none.
    [[nodiscard]] std::optional<int> clientCloseCode() const { return m_clientCloseCode; }
    [[nodiscard]] QString clientCloseReason() const { return m_clientCloseReason; }

    void sendText(const QString &message);
    void sendBinary(const QByteArray &message);
    void close(QWebSocketProtocol::CloseCode code, const QString &reason = {});
    // Drops the TCP connection without a close frame, as a failing network would.
    void abort();

Q_SIGNALS:
    void messageReceived();
    // The connection ended, whichever side ended it and however.
    void closed();

private:
    friend class FakeWebSocketServer;
    FakeWebSocketConnection(QWebSocket *socket, WebSocketHandshake handshake, QObject *parent);

    QPointer<QWebSocket> m_socket;
    WebSocketHandshake m_handshake;
    QList<WebSocketMessage> m_messages;
    std::optional<int> m_clientCloseCode;
    QString m_clientCloseReason;
    bool m_closingByServer = false;
    bool m_closed = false;
};

// A scripted WebSocket server (no TLS) on 127.0.0.1 with an ephemeral port. It reads each opening
// request itself before deciding how to answer, so refused and unanswered attempts are recorded too.
class FakeWebSocketServer : public QObject {
    Q_OBJECT

public:
    // Port 0 takes an ephemeral port; a fixed one serves a client whose addresses are compiled in.
    explicit FakeWebSocketServer(QObject *parent = nullptr, quint16 port = 0);
    ~FakeWebSocketServer() override;

    [[nodiscard]] QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // How the next opening requests are answered; the default accepts at once.
    void acceptHandshakes(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Answers with this HTTP status instead of switching protocols, then closes.
    void refuseHandshakes(int httpStatus = 403, const QByteArray &body = {});
    void dropHandshakes();
    // Never answers; the client waits until its own time-out.
    void holdHandshakes();

    [[nodiscard]] const QList<WebSocketHandshake> &handshakes() const { return m_handshakes; }
    [[nodiscard]] QList<FakeWebSocketConnection *> connections() const { return m_connections; }

Q_SIGNALS:
    void handshakeReceived();
    void newConnection(kestrelune::test::FakeWebSocketConnection *connection);

private:
    enum class Answer { Accept, Refuse, Drop, Hold };

    void acceptTcpConnections();
    void readHandshake(QTcpSocket *socket);
    void adoptWebSockets();

    QTcpServer m_tcpServer;
    QWebSocketServer m_webSocketServer;
    Answer m_answer = Answer::Accept;
    std::chrono::milliseconds m_acceptDelay { 0 };
    int m_refusalStatus = 403;
    QByteArray m_refusalBody;
    QList<WebSocketHandshake> m_handshakes;
    // Handshakes handed to QWebSocketServer, keyed by the client's port until the upgrade completes.
    QHash<quint16, WebSocketHandshake> m_upgrading;
    QList<FakeWebSocketConnection *> m_connections;
};

} // namespace kestrelune::test
