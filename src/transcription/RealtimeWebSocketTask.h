#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace kestrelune {

// One WebSocket connection of the alternative realtime clients, read one message at a time. It starts
// opening when made; messages, the end of the connection and its cancellation come out of receive()
// in order. Descriptions never contain `secret` (the token the URL carries). Main thread only.
class RealtimeWebSocketTask {
public:
    struct Inbound {
        enum class Kind { text, binary, failure, cancelled };

        Kind kind = Kind::text;
        QString text;
        QByteArray data;
        // For a failure: why the connection ended, free of the secret.
        QString failureDescription;

        // A text frame's text, or a binary frame read as UTF-8; nothing for a frame that is not
        // valid UTF-8, which is skipped rather than ending the connection.
        [[nodiscard]] std::optional<QString> messageText() const;
    };

    // The handshake is abandoned as a failure when it has not completed within `openTimeout`.
    RealtimeWebSocketTask(const QNetworkRequest &request, const QString &secret,
        std::chrono::milliseconds openTimeout = std::chrono::seconds(60));
    ~RealtimeWebSocketTask();
    RealtimeWebSocketTask(const RealtimeWebSocketTask &) = delete;
    RealtimeWebSocketTask &operator=(const RealtimeWebSocketTask &) = delete;

    // The next message; after the end, `failure` or `cancelled` again for every further call.
    [[nodiscard]] QCoro::Task<Inbound> receive();
    // Sent once the handshake completes when it is still running. False after the end of the
    // connection or when the frame could not be queued.
    bool sendText(const QString &text);
    bool sendBinary(const QByteArray &data);
    // Closes with 1001 "going away" (an unopened connection is aborted); receive() then gives
    // `cancelled`. Idempotent.
    void cancel();

private:
    struct Inbox;

    std::shared_ptr<Inbox> m_inbox;
    QWebSocket *m_webSocket = nullptr;
};

} // namespace kestrelune
