#include "transcription/RealtimeWebSocketTask.h"

#include "foundation/AsyncQueue.h"
#include "foundation/TransportError.h"

#include <QList>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// How long a WebSocket closed by this side may take to finish its closing handshake before it is
// torn down regardless.
constexpr std::chrono::seconds closingGrace { 5 };
constexpr int notOpenCode = -1;

using Frame = std::variant<QString, QByteArray>;

bool writeFrame(QWebSocket &webSocket, const Frame &frame)
{
    if (const auto *text = std::get_if<QString>(&frame)) {
        return webSocket.sendTextMessage(*text) == text->toUtf8().size();
    }
    const auto &data = std::get<QByteArray>(frame);
    return webSocket.sendBinaryMessage(data) == data.size();
}

TransportError::Kind transportKindOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketTimeoutError:
        return TransportError::Kind::timedOut;
    case QAbstractSocket::NetworkError:
        return TransportError::Kind::notConnected;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return TransportError::Kind::cannotFindHost;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return TransportError::Kind::cannotConnectToHost;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return TransportError::Kind::connectionLost;
    case QAbstractSocket::SslHandshakeFailedError:
        return TransportError::Kind::secureConnectionFailed;
    default:
        return TransportError::Kind::other;
    }
}

// A connection that could not be opened, in the user's words: the platform's (a handshake answered
// with some other HTTP status, say) mean nothing to the user and go to the detail. The cause is mostly
// the user's network: none at all, or one whose sign-in page answers in the server's place.
RealtimeSocketError unopenedConnection(QAbstractSocket::SocketError error, const QString &platformText)
{
    return RealtimeSocketError::failed(static_cast<int>(error),
        TransportError(transportKindOf(error)).errorDescription()
            + u" Check your internet connection; if your network asks you to sign in on a web page, sign in there "
              u"first. Then try again."_s,
        platformText);
}

QCoro::Task<RealtimeWebSocketTask::Inbound> ready(RealtimeWebSocketTask::Inbound inbound)
{
    co_return inbound;
}

} // namespace

struct RealtimeWebSocketTask::Inbox {
    AsyncQueue<Inbound> messages;
    std::optional<Inbound> finalItem;
    // The first error the socket reported after the handshake; the end it causes follows with the
    // disconnection.
    std::optional<RealtimeSocketError> lastError;
    bool isOpen = false;
    // Frames sent while the handshake is still running, sent in order once it completes.
    QList<Frame> pendingFrames;
    // Wait for the handshake; woken when it completes and when the connection ends.
    std::vector<std::function<void(int)>> openWaiters;

    void push(Inbound inbound)
    {
        if (!finalItem) {
            messages.push(std::move(inbound));
        }
    }

    void end(const RealtimeSocketError &error)
    {
        if (finalItem) {
            return;
        }
        finalItem = Inbound { Inbound::Kind::failure, {}, {}, error };
        pendingFrames.clear();
        messages.push(*finalItem);
        wakeOpenWaiters();
    }

    void wakeOpenWaiters()
    {
        for (const auto &wake : std::exchange(openWaiters, {})) {
            wake(0);
        }
    }

    [[nodiscard]] RealtimeSocketError disconnectionError(const QWebSocket &webSocket, const QString &secret) const
    {
        if (!isOpen) {
            return lastError.value_or(
                RealtimeSocketError::failed(notOpenCode, u"The connection could not be opened."_s));
        }
        if (lastError) {
            return *lastError;
        }
        const int code = webSocket.closeCode();
        const QString reason = redactConnectionSecrets(webSocket.closeReason(), secret);
        return RealtimeSocketError::failed(code,
            reason.isEmpty() ? u"The server closed the connection (code %1)."_s.arg(code)
                             : u"The server closed the connection (code %1: %2)."_s.arg(code).arg(reason));
    }
};

RealtimeWebSocketTask::RealtimeWebSocketTask(
    const QNetworkRequest &request, const QString &secret, std::chrono::milliseconds openTimeout)
    : m_inbox(std::make_shared<Inbox>())
    , m_webSocket(new QWebSocket)
{
    const std::weak_ptr<Inbox> inbox = m_inbox;
    QWebSocket *const webSocket = m_webSocket;
    webSocket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);
    webSocket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, webSocket, [inbox](const QString &message) {
        if (const auto receiving = inbox.lock()) {
            receiving->push(Inbound { Inbound::Kind::text, message, {}, {} });
        }
    });
    QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, webSocket, [inbox](const QByteArray &message) {
        if (const auto receiving = inbox.lock()) {
            receiving->push(Inbound { Inbound::Kind::binary, {}, message, {} });
        }
    });
    QObject::connect(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), webSocket,
        [inbox, webSocket, secret](QAbstractSocket::SocketError error) {
            const auto receiving = inbox.lock();
            if (!receiving || receiving->lastError) {
                return;
            }
            const QString platformText = redactConnectionSecrets(webSocket->errorString(), secret);
            receiving->lastError = receiving->isOpen
                ? RealtimeSocketError::failed(static_cast<int>(error), platformText)
                : unopenedConnection(error, platformText);
            // A failure before the handshake completes ends the connection at once; the socket is
            // dropped outside its own signal.
            if (!receiving->isOpen) {
                receiving->end(*receiving->lastError);
                QMetaObject::invokeMethod(webSocket, &QWebSocket::abort, Qt::QueuedConnection);
            }
        });
    QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, [inbox, webSocket, secret] {
        if (const auto receiving = inbox.lock()) {
            receiving->end(receiving->disconnectionError(*webSocket, secret));
        }
    });
    // The socket closes itself with "too much data" when a message exceeds the limits set above. A
    // server closing with that code said the same of a message of this side.
    QObject::connect(webSocket, &QWebSocket::aboutToClose, webSocket, [inbox, webSocket] {
        if (webSocket->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) {
            return;
        }
        if (const auto receiving = inbox.lock()) {
            receiving->end(RealtimeSocketError::messageTooLarge(maxIncomingMessageBytes));
        }
    });
    auto *const timer = new QTimer(webSocket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, webSocket, [inbox, webSocket] {
        if (const auto receiving = inbox.lock(); receiving && !receiving->isOpen && !receiving->finalItem) {
            receiving->end(RealtimeSocketError::timedOut());
            webSocket->abort();
        }
    });
    QObject::connect(webSocket, &QWebSocket::connected, webSocket, [inbox, webSocket, timer] {
        timer->stop();
        const auto receiving = inbox.lock();
        if (!receiving || receiving->finalItem) {
            return;
        }
        receiving->isOpen = true;
        for (const Frame &frame : std::exchange(receiving->pendingFrames, {})) {
            writeFrame(*webSocket, frame);
        }
        receiving->wakeOpenWaiters();
    });
    timer->start(openTimeout);
    webSocket->open(request);
}

RealtimeWebSocketTask::~RealtimeWebSocketTask()
{
    cancel();
}

QCoro::Task<void> RealtimeWebSocketTask::waitUntilOpen(CancellationToken token)
{
    token.throwIfCancelled();
    const std::shared_ptr<Inbox> inbox = m_inbox;
    while (!inbox->isOpen && !inbox->finalItem) {
        detail::Suspension suspension(token);
        inbox->openWaiters.push_back(suspension.waker());
        co_await suspension;
    }
    if (inbox->finalItem) {
        throw *inbox->finalItem->failure;
    }
}

QCoro::Task<RealtimeWebSocketTask::Inbound> RealtimeWebSocketTask::receive(CancellationToken token)
{
    return next(m_inbox, std::move(token));
}

std::optional<RealtimeSocketError> RealtimeWebSocketTask::sendText(const QString &text)
{
    return send(text);
}

std::optional<RealtimeSocketError> RealtimeWebSocketTask::sendBinary(const QByteArray &data)
{
    return send(data);
}

std::optional<RealtimeSocketError> RealtimeWebSocketTask::send(std::variant<QString, QByteArray> frame)
{
    if (m_inbox->finalItem || m_webSocket == nullptr) {
        return RealtimeSocketError::failed(notOpenCode, u"The connection is not open."_s);
    }
    if (!m_inbox->isOpen) {
        m_inbox->pendingFrames.append(std::move(frame));
        return std::nullopt;
    }
    if (m_webSocket->state() != QAbstractSocket::ConnectedState) {
        return RealtimeSocketError::failed(notOpenCode, u"The connection is not open."_s);
    }
    if (!writeFrame(*m_webSocket, frame)) {
        return RealtimeSocketError::failed(notOpenCode, u"The message could not be sent."_s);
    }
    return std::nullopt;
}

void RealtimeWebSocketTask::cancel()
{
    m_reader.cancel();
    m_inbox->end(RealtimeSocketError::cancelled());
    QWebSocket *const webSocket = std::exchange(m_webSocket, nullptr);
    if (webSocket == nullptr) {
        return;
    }
    webSocket->disconnect();
    if (webSocket->state() == QAbstractSocket::ConnectedState) {
        QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, &QObject::deleteLater);
        QTimer::singleShot(closingGrace, webSocket, &QObject::deleteLater);
        webSocket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        webSocket->abort();
        webSocket->deleteLater();
    }
}

void RealtimeWebSocketTask::readEachMessage(
    std::weak_ptr<const void> owner, MessageHandler onMessage, FailureHandler onFailure)
{
    m_reader.cancel();
    // The loop holds the inbox, not the task, so the owner's dropping the task ends it.
    m_reader = TaskHandle(
        [inbox = m_inbox, owner = std::move(owner), onMessage = std::move(onMessage), onFailure = std::move(onFailure)](
            CancellationToken token) { return readLoop(inbox, owner, onMessage, onFailure, std::move(token)); });
}

QCoro::Task<RealtimeWebSocketTask::Inbound> RealtimeWebSocketTask::next(
    const std::shared_ptr<Inbox> &inbox, CancellationToken token)
{
    if (inbox->messages.isEmpty() && inbox->finalItem) {
        return ready(*inbox->finalItem);
    }
    return inbox->messages.receive(std::move(token));
}

QCoro::Task<void> RealtimeWebSocketTask::readLoop(std::shared_ptr<Inbox> inbox, std::weak_ptr<const void> owner,
    MessageHandler onMessage, FailureHandler onFailure, CancellationToken token)
{
    while (true) {
        const Inbound inbound = co_await next(inbox, token);
        const std::shared_ptr<const void> living = owner.lock();
        if (!living || token.isCancelled()) {
            co_return;
        }
        if (inbound.kind == Inbound::Kind::failure) {
            if (inbound.failure->kind() != RealtimeSocketError::Kind::cancelled) {
                onFailure(*inbound.failure);
            }
            co_return;
        }
        if (const std::optional<QString> text = inbound.messageText()) {
            onMessage(*text);
        }
    }
}

std::optional<QString> RealtimeWebSocketTask::Inbound::messageText() const
{
    switch (kind) {
    case Kind::text:
        return text;
    case Kind::binary:
        break;
    case Kind::failure:
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(data);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace kestrelune
