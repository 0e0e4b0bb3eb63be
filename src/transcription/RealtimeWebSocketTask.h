#pragma once

#include "foundation/Cancellation.h"
#include "transcription/RealtimeSocketError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWebSocket;

namespace kestrelune {

// One WebSocket connection of a realtime transcription client, read one message at a time. It starts
// opening when made; messages and then the end of the connection come out of receive() in order, and
// every receive after the end gives the end again. Error descriptions never contain `secret` (the
// token the address carries) nor any address's query. Every close this side makes uses 1001 (going
// away) without a reason. The thread that made it (the main thread) only.
class RealtimeWebSocketTask {
public:
    // Transcription messages are a few kilobytes. A larger message ends the connection with
    // `messageTooLarge` before it is held in memory whole.
    static constexpr qint64 maxIncomingMessageBytes = 1024LL * 1024;
    static constexpr std::chrono::milliseconds defaultOpenTimeout { std::chrono::seconds(60) };

    struct Inbound {
        enum class Kind { text, binary, failure };

        Kind kind = Kind::text;
        QString text;
        QByteArray data;
        // For a failure: why the connection ended; `cancelled` when this side ended it.
        std::optional<RealtimeSocketError> failure;

        // A text message's text, or a binary message read as UTF-8; nothing for a failure or a binary
        // message that is not valid UTF-8.
        [[nodiscard]] std::optional<QString> messageText() const;
    };

    using MessageHandler = std::function<void(const QString &text)>;
    using FailureHandler = std::function<void(const RealtimeSocketError &error)>;

    // The connection ends with `timedOut` when the handshake has not completed within `openTimeout`.
    RealtimeWebSocketTask(const QNetworkRequest &request, const QString &secret,
        std::chrono::milliseconds openTimeout = defaultOpenTimeout);
    ~RealtimeWebSocketTask();
    RealtimeWebSocketTask(const RealtimeWebSocketTask &) = delete;
    RealtimeWebSocketTask &operator=(const RealtimeWebSocketTask &) = delete;

    // Completes once the handshake has. Fails with CancelledError when the token is cancelled first,
    // and with the connection's end when it ends before (`cancelled` when this side cancelled it).
    [[nodiscard]] QCoro::Task<void> waitUntilOpen(CancellationToken token = {});
    // The next message, or the end; CancelledError when the token is cancelled first.
    [[nodiscard]] QCoro::Task<Inbound> receive(CancellationToken token = {});
    // One frame. A frame sent during the handshake goes out once it completes. "The connection is not
    // open." after the end, "The message could not be sent." when the frame could not be queued.
    [[nodiscard]] std::optional<RealtimeSocketError> sendText(const QString &text);
    [[nodiscard]] std::optional<RealtimeSocketError> sendBinary(const QByteArray &data);
    // Ends the connection with `cancelled`: closes an open one with 1001, aborts one still opening. The
    // WebSocket lives on until its closing handshake is done, so the close frame reaches the server.
    // Idempotent.
    void cancel();

    // For clients that take every message as it comes instead of calling receive(): each message
    // readable as text goes to `onMessage`, then the failure that ends the connection (never a
    // cancellation) to `onFailure`. Both are called only while `owner` exists, which they keep alive
    // while they run, and never once the task is cancelled or destroyed.
    void readEachMessage(std::weak_ptr<const void> owner, MessageHandler onMessage, FailureHandler onFailure);

private:
    struct Inbox;

    static QCoro::Task<Inbound> next(const std::shared_ptr<Inbox> &inbox, CancellationToken token);
    static QCoro::Task<void> readLoop(std::shared_ptr<Inbox> inbox, std::weak_ptr<const void> owner,
        MessageHandler onMessage, FailureHandler onFailure, CancellationToken token);
    [[nodiscard]] std::optional<RealtimeSocketError> send(std::variant<QString, QByteArray> frame);

    std::shared_ptr<Inbox> m_inbox;
    // Deleted by itself once closed (see cancel).
    QWebSocket *m_webSocket = nullptr;
    TaskHandle m_reader;
};

} // namespace kestrelune
