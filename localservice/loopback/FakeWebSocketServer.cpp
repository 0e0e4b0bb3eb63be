/*
 * Accepts plain TCP connections, reads the opening HTTP request itself and then accepts, refuses,
 * drops or holds it, according to the answer set last. An accepted socket goes to QWebSocketServer
 * for the upgrade, and the resulting WebSocket is wrapped in a connection object that records its
 * messages and how it closed. Between those two steps the parsed handshake waits in m_upgrading
 * under the client's port. Signals drive each step, so a running event loop is needed.
 */
#include "FakeWebSocketServer.h"

#include "FakeHttpService.h"
#include "TestSupportError.h"

#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Larger opening requests are cut off rather than buffered without end.
constexpr qsizetype maxHandshakeSize = 64 * 1024;

std::optional<WebSocketHandshake> parseHandshake(const QByteArray &head)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3) {
        return std::nullopt;
    }
    WebSocketHandshake handshake;
    handshake.method = requestLine[0];
    handshake.target = requestLine[1];
    const qsizetype queryStart = handshake.target.indexOf('?');
    // The target is cut at "?" before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query x=1.
    handshake.path = QUrl::fromPercentEncoding(queryStart < 0 ? handshake.target : handshake.target.left(queryStart));
    if (queryStart >= 0) {
        handshake.query = QUrlQuery(QString::fromUtf8(handshake.target.mid(queryStart + 1)));
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a header name. Only the first colon separates, so "Host:
        // localhost:80" keeps its port in the value.
        if (colon > 0) {
            handshake.headers.append(line.left(colon), line.mid(colon + 1).trimmed());
        }
    }
    return handshake;
}

} // namespace

FakeWebSocketConnection::FakeWebSocketConnection(QWebSocket *socket, WebSocketHandshake handshake, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handshake(std::move(handshake))
{
    // QWebSocketServer hands out sockets as its own children; taking over the parent ties the
    // socket's lifetime to this connection.
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        m_messages.append(WebSocketMessage { WebSocketMessage::Kind::Text, message.toUtf8() });
        Q_EMIT messageReceived();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
        m_messages.append(WebSocketMessage { WebSocketMessage::Kind::Binary, message });
        Q_EMIT messageReceived();
    });
    // QWebSocket announces the close both when the client's close frame arrives and when this side
    // closes, so only a close this side did not start carries the client's code.
    connect(socket, &QWebSocket::aboutToClose, this, [this] {
        if (!m_closingByServer && !m_clientCloseCode) {
            m_clientCloseCode = static_cast<int>(m_socket->closeCode());
            m_clientCloseReason = m_socket->closeReason();
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        // The flag limits closed() to one emission per connection.
        if (!m_closed) {
            m_closed = true;
            Q_EMIT closed();
        }
    });
}

bool FakeWebSocketConnection::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void FakeWebSocketConnection::sendText(const QString &message)
{
    if (m_socket) {
        m_socket->sendTextMessage(message);
    }
}

void FakeWebSocketConnection::sendBinary(const QByteArray &message)
{
    if (m_socket) {
        m_socket->sendBinaryMessage(message);
    }
}

void FakeWebSocketConnection::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_socket) {
        // Must be set before the call, because aboutToClose can be emitted inside close() and its
        // handler would otherwise record this side's code as the client's.
        m_closingByServer = true;
        m_socket->close(code, reason);
    }
}

void FakeWebSocketConnection::abort()
{
    if (m_socket) {
        m_closingByServer = true;
        m_socket->abort();
    }
}

FakeWebSocketServer::FakeWebSocketServer(QObject *parent, quint16 port)
    : QObject(parent)
    , m_webSocketServer(u"Kestrelune test server"_s, QWebSocketServer::NonSecureMode)
{
    connect(&m_tcpServer, &QTcpServer::newConnection, this, &FakeWebSocketServer::acceptTcpConnections);
    connect(&m_webSocketServer, &QWebSocketServer::newConnection, this, &FakeWebSocketServer::adoptWebSockets);
    // Only the TCP server listens; m_webSocketServer gets its sockets through handleConnection().
    // A port that cannot be taken makes the constructor throw, so no server exists without a
    // working address.
    if (!m_tcpServer.listen(QHostAddress::LocalHost, port)) {
        throw TestSupportError(u"The fake WebSocket server cannot listen on loopback: "_s + m_tcpServer.errorString());
    }
}

FakeWebSocketServer::~FakeWebSocketServer() = default;

QUrl FakeWebSocketServer::url(const QString &pathAndQuery) const
{
    QUrl root;
    root.setScheme(u"ws"_s);
    root.setHost(u"127.0.0.1"_s);
    root.setPort(m_tcpServer.serverPort());
    // A relative reference such as "/chat?x=1" keeps the scheme, host and port of the root.
    return root.resolved(QUrl(pathAndQuery));
}

void FakeWebSocketServer::acceptHandshakes(std::chrono::milliseconds delay)
{
    // The answer is looked up when a request is complete, so a change also applies to clients that
    // have connected but not yet sent their whole request.
    m_answer = Answer::Accept;
    m_acceptDelay = delay;
}

void FakeWebSocketServer::refuseHandshakes(int httpStatus, const QByteArray &body)
{
    m_answer = Answer::Refuse;
    m_refusalStatus = httpStatus;
    m_refusalBody = body;
}

void FakeWebSocketServer::dropHandshakes()
{
    m_answer = Answer::Drop;
}

void FakeWebSocketServer::holdHandshakes()
{
    m_answer = Answer::Hold;
}

void FakeWebSocketServer::acceptTcpConnections()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket *socket = m_tcpServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHandshake(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeWebSocketServer::readHandshake(QTcpSocket *socket)
{
    // Peeking leaves the request in the socket for QWebSocketServer to read when the upgrade is accepted.
    const QByteArray available = socket->peek(socket->bytesAvailable());
    // A request may arrive in pieces. Until the blank line is there, the method returns and the
    // next readyRead peeks at everything again from the start.
    const qsizetype end = available.indexOf("\r\n\r\n");
    if (end < 0) {
        if (available.size() > maxHandshakeSize) {
            socket->abort();
        }
        return;
    }
    // The peeked bytes stay in the socket, so a further readyRead would record the same request
    // twice. Only connections to this object are cut; the socket's own deleteLater connection
    // remains.
    disconnect(socket, nullptr, this, nullptr);
    const std::optional<WebSocketHandshake> handshake = parseHandshake(available.left(end));
    if (!handshake) {
        socket->abort();
        return;
    }
    m_handshakes.append(*handshake);
    // Emitted before m_answer is read, so a directly connected slot can still choose the answer to
    // this very request.
    Q_EMIT handshakeReceived();

    switch (m_answer) {
    case Answer::Accept:
        // From here on the socket belongs to the upgrade, which deletes it itself.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Has to be stored before handleConnection(), since adoptWebSockets() looks the handshake
        // up by this port once the upgrade is done.
        m_upgrading.insert(socket->peerPort(), *handshake);
        if (m_acceptDelay.count() > 0) {
            QTimer::singleShot(m_acceptDelay, socket, [this, socket] { m_webSocketServer.handleConnection(socket); });
        } else {
            m_webSocketServer.handleConnection(socket);
        }
        break;
    case Answer::Refuse:
        socket->write("HTTP/1.1 " + QByteArray::number(m_refusalStatus) + ' ' + httpReasonPhrase(m_refusalStatus)
            + "\r\nContent-Length: " + QByteArray::number(m_refusalBody.size()) + "\r\nConnection: close\r\n\r\n"
            + m_refusalBody);
        // disconnectFromHost() waits until the written reply has been sent, whereas abort() would
        // discard it.
        socket->disconnectFromHost();
        break;
    case Answer::Drop:
        socket->disconnectFromHost();
        break;
    case Answer::Hold:
        // The socket stays open with nobody reading it, and is deleted once it disconnects.
        break;
    }
}

void FakeWebSocketServer::adoptWebSockets()
{
    while (QWebSocket *socket = m_webSocketServer.nextPendingConnection()) {
        // take() also clears the entry, so a later client that gets the same port starts afresh.
        // The server is the parent and frees the connection with itself.
        auto *connection = new FakeWebSocketConnection(socket, m_upgrading.take(socket->peerPort()), this);
        // Entries are not removed after a close, so connections() still lists finished ones, in
        // the order they were adopted.
        m_connections.append(connection);
        Q_EMIT newConnection(connection);
    }
}

} // namespace kestrelune::test
