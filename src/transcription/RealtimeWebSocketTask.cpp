#include "transcription/RealtimeWebSocketTask.h"

#include <QStringDecoder>

#include "foundation/AsyncQueue.h"
#include "transcription/RealtimeSocketError.h"

#include <QList>
#include <QTimer>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace kestrelune {

struct RealtimeWebSocketTask::Inbox {
    AsyncQueue<Inbound> messages;
    std::optional<Inbound> finalItem;
    QString lastError;
    // Frames sent while the handshake is still running, sent in order once it completes.
    QList<std::pair<QString, QByteArray>> pendingFrames;

    void end(Inbound item)
    {
        if (finalItem) {
            return;
        }
        finalItem = item;
        messages.push(std::move(item));
    }
};

RealtimeWebSocketTask::RealtimeWebSocketTask(
    const QNetworkRequest &request, const QString &secret, std::chrono::milliseconds openTimeout)
    : m_inbox(std::make_shared<Inbox>())
    , m_webSocket(new QWebSocket)
{
    const std::weak_ptr<Inbox> inbox = m_inbox;
    QWebSocket *const webSocket = m_webSocket;
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, webSocket, [inbox](const QString &message) {
        if (const auto receiving = inbox.lock(); receiving && !receiving->finalItem) {
            receiving->messages.push(Inbound { Inbound::Kind::text, message, {}, {} });
        }
    });
    QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, webSocket, [inbox](const QByteArray &message) {
        if (const auto receiving = inbox.lock(); receiving && !receiving->finalItem) {
            receiving->messages.push(Inbound { Inbound::Kind::binary, {}, message, {} });
        }
    });
    QObject::connect(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), webSocket,
        [inbox, webSocket, secret](QAbstractSocket::SocketError) {
            if (const auto receiving = inbox.lock(); receiving && receiving->lastError.isEmpty()) {
                receiving->lastError = redactConnectionSecrets(webSocket->errorString(), secret);
            }
        });
    QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, [inbox, webSocket, secret] {
        if (const auto receiving = inbox.lock()) {
            QString description = receiving->lastError;
            if (description.isEmpty() && webSocket->closeCode() != QWebSocketProtocol::CloseCodeNormal) {
                description = redactConnectionSecrets(webSocket->closeReason(), secret);
            }
            if (description.isEmpty()) {
                description = u"The connection was closed (code %1)."_s.arg(int(webSocket->closeCode()));
            }
            receiving->end(Inbound { Inbound::Kind::failure, {}, {}, description });
        }
    });
    auto *const timer = new QTimer(webSocket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, webSocket, [inbox, webSocket] {
        if (webSocket->state() != QAbstractSocket::ConnectedState) {
            if (const auto receiving = inbox.lock()) {
                receiving->end(Inbound { Inbound::Kind::failure, {}, {}, u"The request timed out."_s });
            }
            webSocket->abort();
        }
    });
    QObject::connect(webSocket, &QWebSocket::connected, timer, &QTimer::stop);
    QObject::connect(webSocket, &QWebSocket::connected, webSocket, [inbox, webSocket] {
        if (const auto receiving = inbox.lock()) {
            for (const auto &[text, data] : std::exchange(receiving->pendingFrames, {})) {
                if (data.isNull()) {
                    webSocket->sendTextMessage(text);
                } else {
                    webSocket->sendBinaryMessage(data);
                }
            }
        }
    });
    timer->start(openTimeout);
    webSocket->open(request);
}

RealtimeWebSocketTask::~RealtimeWebSocketTask()
{
    cancel();
}

QCoro::Task<RealtimeWebSocketTask::Inbound> RealtimeWebSocketTask::receive()
{
    const std::shared_ptr<Inbox> inbox = m_inbox;
    if (inbox->finalItem && inbox->messages.isEmpty()) {
        co_return *inbox->finalItem;
    }
    co_return co_await inbox->messages.receive(CancellationToken {});
}

bool RealtimeWebSocketTask::sendText(const QString &text)
{
    if (m_inbox->finalItem) {
        return false;
    }
    if (m_webSocket->state() != QAbstractSocket::ConnectedState) {
        m_inbox->pendingFrames.append({ text, QByteArray() });
        return true;
    }
    return m_webSocket->sendTextMessage(text) == text.toUtf8().size();
}

bool RealtimeWebSocketTask::sendBinary(const QByteArray &data)
{
    if (m_inbox->finalItem || data.isNull()) {
        return false;
    }
    if (m_webSocket->state() != QAbstractSocket::ConnectedState) {
        m_inbox->pendingFrames.append({ QString(), data });
        return true;
    }
    return m_webSocket->sendBinaryMessage(data) == data.size();
}

void RealtimeWebSocketTask::cancel()
{
    if (!m_webSocket) {
        return;
    }
    m_inbox->end(Inbound { Inbound::Kind::cancelled, {}, {}, {} });
    QWebSocket *const webSocket = std::exchange(m_webSocket, nullptr);
    webSocket->disconnect();
    if (webSocket->state() == QAbstractSocket::ConnectedState) {
        // Lives on until the closing handshake is done, so the close frame reaches the server.
        QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, &QObject::deleteLater);
        QTimer::singleShot(std::chrono::seconds(5), webSocket, &QObject::deleteLater);
        webSocket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        webSocket->abort();
        webSocket->deleteLater();
    }
}

std::optional<QString> RealtimeWebSocketTask::Inbound::messageText() const
{
    if (kind == Kind::text) {
        return text;
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString decoded = decoder(data);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace kestrelune
