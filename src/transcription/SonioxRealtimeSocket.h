#pragma once

#include "foundation/Cancellation.h"
#include "transcription/RealtimeSocketError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class AppInfo;
class RealtimeWebSocketTask;

// What the owner asks of one connection; it all travels in the address's query.
struct SonioxConnectionOptions {
    static constexpr qint64 defaultMaxPendingAudioBytes = 5LL * 1024 * 1024;

    // Ask the proxy to separate speakers.
    bool diarization = false;
    // Sent as "lang" when present and not empty.
    std::optional<QString> language;
    // Names and terms to favour, sent as "words_to_remember" when not empty.
    QStringList rememberWords;
    qint64 maxPendingAudioBytes = defaultMaxPendingAudioBytes;

    bool operator==(const SonioxConnectionOptions &) const = default;
};

// The transport to the service's realtime transcription proxy: at most one WebSocket at a time, named
// by a connection id the owner chooses, so that late results of an abandoned connection can be told
// apart and ignored. It fetches a proxy token, opens the WebSocket with the owner's options in the
// query, buffers audio (within a byte cap, newest kept) while no connection is open, sends audio and
// JSON as binary frames and the end of the stream as an empty text frame, and hands every received
// message to the owner as text. It knows nothing of the messages' content, logs nothing and never
// changes state on its own: the owner learns of a broken connection from a failing receive or send.
//
// Every operation runs on the thread that made the socket (the main thread), except sendAudio, which
// may be called from any thread while the socket exists and is carried over to that thread in call
// order. Operations that
// wait pass a checkpoint after each wait: they fail with CancelledError once their caller's token is
// cancelled or their connection id is no longer current. Every close this side makes uses close code
// 1001 (going away) without a reason.
class SonioxRealtimeSocket {
public:
    // Called on the socket's thread, only while the failed send's connection is still current.
    using AudioSendErrorHandler = std::function<void(const RealtimeSocketError &)>;

    static constexpr QStringView tokenPath = u"/auth/realtime-proxy-token";
    static constexpr QStringView transcribePath = u"/ws/auth/transcribe";

    // `proxyRoot` is the proxy's WebSocket root: wss, or ws to this machine only.
    SonioxRealtimeSocket(std::shared_ptr<APIClientProtocol> apiClient, QUrl proxyRoot);
    // Cancels the connection; waiting operations fail with CancelledError.
    ~SonioxRealtimeSocket();
    SonioxRealtimeSocket(const SonioxRealtimeSocket &) = delete;
    SonioxRealtimeSocket &operator=(const SonioxRealtimeSocket &) = delete;

    // The proxy root of the information file ("RealtimeProxyURL").
    [[nodiscard]] static QUrl configuredProxyRoot(const AppInfo &info);
    // The address of one connection: the transcribe path under the root and the query items "token",
    // "diarization", then "lang" and "words_to_remember" when given, each value percent-encoded as a
    // whole. None when the root is unusable (not wss, or ws to another machine).
    [[nodiscard]] static std::optional<QUrl> connectionURL(
        const QUrl &proxyRoot, const QString &token, const SonioxConnectionOptions &options);

    // Drops the connection and the buffered audio; from now on audio is buffered for the next one.
    void resetConnection(qint64 maxPendingAudioBytes);
    // Opens a connection under this id after closing the previous one (audio buffered while idle
    // survives), then sends the buffered audio and an end-of-stream signal asked for meanwhile. On
    // failure the socket is closed (audio dropped from then on) if the id is still current.
    QCoro::Task<void> connect(QUuid connectionID, SonioxConnectionOptions options,
        AudioSendErrorHandler onAudioSendError, CancellationToken cancellation = {});
    // Reopens the connection of the current id with a fresh token, keeping buffered audio. On failure
    // only the WebSocket goes: the id and the buffer stay so the owner may try again.
    QCoro::Task<void> reconnect(QUuid connectionID, SonioxConnectionOptions options,
        AudioSendErrorHandler onAudioSendError, CancellationToken cancellation = {});
    // Sends the chunk as one binary frame on an open connection, buffers it while connecting (or idle),
    // drops it when closed. Any thread.
    void sendAudio(QByteArray audio, AudioSendErrorHandler onAudioSendError);
    // One binary frame; "WebSocket is not connected" without a WebSocket.
    QCoro::Task<void> sendJSONData(QByteArray json, QUuid connectionID, CancellationToken cancellation = {});
    // On an open connection: the buffered audio, then the empty text frame. Otherwise nothing is sent
    // and, when asked, the signal is remembered for the moment the connection opens.
    QCoro::Task<void> sendEndStreamSignal(QUuid connectionID, AudioSendErrorHandler onAudioSendError,
        bool markPendingWhenUnavailable, CancellationToken cancellation = {});
    // sendEndStreamSignal for the current id, remembered when not yet open; nothing without an id.
    QCoro::Task<void> finishStream(AudioSendErrorHandler onAudioSendError, CancellationToken cancellation = {});
    void beginFinalizing();
    // The next message of this connection as text (a binary one decoded as UTF-8); none without a
    // WebSocket or for a binary message that is not UTF-8. Fails with the connection's error once it
    // broke or was closed.
    QCoro::Task<std::optional<QString>> receiveMessage(QUuid connectionID, CancellationToken cancellation = {});
    // Drops the WebSocket and the buffered audio; with markClosed the socket is closed for good.
    void disconnect(bool markClosed);

    [[nodiscard]] const QUrl &proxyRoot() const { return m_proxyRoot; }
    [[nodiscard]] std::optional<QUuid> currentConnectionID() const;
    [[nodiscard]] bool isCurrentConnection(const QUuid &connectionID) const;
    [[nodiscard]] bool isFinalizing(const QUuid &connectionID) const;
    [[nodiscard]] bool isClosed() const;
    [[nodiscard]] bool isConnected(const QUuid &connectionID) const;
    [[nodiscard]] qint64 pendingAudioByteCount() const { return m_pendingAudioByteCount; }
    [[nodiscard]] qint64 maxPendingAudioBytes() const { return m_maxPendingAudioBytes; }
    [[nodiscard]] bool hasPendingEndStreamSignal() const { return m_pendingEndStreamSignal; }

private:
    enum class Phase { idle, closed, connecting, connected, finalizing };
    struct State {
        Phase phase = Phase::idle;
        QUuid connectionID;
        bool wasConnected = false;
    };

    void setState(State state);
    void checkpoint(const QUuid &connectionID, const CancellationToken &cancellation) const;
    QCoro::Task<void> openWebSocket(
        QUuid connectionID, SonioxConnectionOptions options, CancellationToken cancellation);
    QCoro::Task<void> openAndFlush(QUuid connectionID, SonioxConnectionOptions options,
        AudioSendErrorHandler onAudioSendError, CancellationToken cancellation);
    void sendAudioHere(const QByteArray &audio, const AudioSendErrorHandler &onAudioSendError);
    void sendChunk(const QUuid &connectionID, const QByteArray &chunk, const AudioSendErrorHandler &onAudioSendError);
    void enqueuePendingAudio(QByteArray chunk);
    void flushPendingAudio(const QUuid &connectionID, const AudioSendErrorHandler &onAudioSendError);
    void clearPending();
    void cancelTask();
    void close();
    void closeConnection(const QUuid &connectionID, bool clearPendingAudio);
    void markConnected(const QUuid &connectionID);

    std::shared_ptr<APIClientProtocol> m_apiClient;
    QUrl m_proxyRoot;
    // Lives on the socket's thread: the target of calls carried over from other threads, and what
    // waiting operations watch to learn that the socket is gone.
    std::unique_ptr<QObject> m_context;
    State m_state;
    std::shared_ptr<RealtimeWebSocketTask> m_task;
    std::deque<QByteArray> m_pendingAudioChunks;
    qint64 m_pendingAudioByteCount = 0;
    bool m_pendingEndStreamSignal = false;
    qint64 m_maxPendingAudioBytes = SonioxConnectionOptions::defaultMaxPendingAudioBytes;
    // Cancelled whenever the current connection id changes, so waits of the old id end at once.
    CancellationToken m_connectionToken;
};

} // namespace kestrelune
