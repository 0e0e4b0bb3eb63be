#pragma once

#include "foundation/AppLogEntry.h"
#include "foundation/Cancellation.h"
#include "foundation/ConnectivityMonitor.h"
#include "transcription/SonioxRealtimeSocket.h"
#include "transcription/TranscriptionEvent.h"
#include "transcription/TranscriptionSettings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class AppLogger;
class ServiceContainer;
class UserDefaults;

// The live transcription of one audio stream over the service's realtime proxy. It opens a connection
// with the signed-in user's language and words to remember, keeps it alive, turns every server
// message into events for its owner, reconnects after receive failures and server errors (at most
// three times per run, a run being one start() to the next stop()) and when the network returns,
// sends the end of the stream on request and closes the connection on stop. The owner gets at most
// one error event per run; every failure is logged, a repeat of the previous one only once.
//
// Main thread only, except sendAudio. Always held in a shared pointer: the receive and keep-alive
// loops keep the service alive until they end, so owners stop it before they let it go.
class SonioxTranscriptionService : public std::enable_shared_from_this<SonioxTranscriptionService> {
public:
    using EventHandler = std::function<void(const TranscriptionEvent &)>;

    struct Dependencies {
        std::shared_ptr<AppLogger> logger;
        // Where the signed-in user is cached; without it the connection has no language and no words.
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<APIClientProtocol> apiClient;
        QUrl proxyRoot;
        // Watched during a run, for the proxy root.
        std::shared_ptr<ConnectivityMonitor> connectivityMonitor = SystemConnectivityMonitor::shared();

        // The logger ("appLogger") and REST client ("apiClient") of the container, the proxy root of
        // the information file and the system's connectivity.
        [[nodiscard]] static Dependencies fromContainer(
            ServiceContainer &container, std::shared_ptr<UserDefaults> defaults);
    };

    struct Timings {
        std::chrono::milliseconds keepAliveInterval { std::chrono::seconds(10) };
        std::chrono::milliseconds reconnectDelay { std::chrono::seconds(2) };
        int maxReceiveReconnectAttempts = 3;
    };

    // `modelId` and `streamName` only label the log entries.
    [[nodiscard]] static std::shared_ptr<SonioxTranscriptionService> create(
        QString modelId, QString streamName, Dependencies dependencies);
    [[nodiscard]] static std::shared_ptr<SonioxTranscriptionService> create(
        QString modelId, QString streamName, Dependencies dependencies, Timings timings);
    ~SonioxTranscriptionService();
    SonioxTranscriptionService(const SonioxTranscriptionService &) = delete;
    SonioxTranscriptionService &operator=(const SonioxTranscriptionService &) = delete;

    // Opens a new run and its connection; the handler gets the run's events on the main thread. A
    // failure other than a cancellation stops the service, reaches the handler as "Connection failed: "
    // and is thrown.
    QCoro::Task<void> start(EventHandler handler);
    // Any thread. Sent at once on an open connection, buffered while it opens, dropped once stopped.
    void sendAudio(QByteArray audio);
    // Asks for the end of the stream; never fails (a failure becomes the run's error event). The owner
    // then polls didReceiveFinishedStream().
    QCoro::Task<void> finalize();
    // Ends the run: the loops and the network watch stop, the connection is cancelled (the socket is
    // closed for good when asked). Never fails.
    QCoro::Task<void> stop(bool closeSocket);

    [[nodiscard]] bool didReceiveFinishedStream() const { return m_didReceiveFinishedStream; }
    // Owners send audio through it directly (with audioSendErrorHandler()) and call its
    // beginFinalizing() right before finalize().
    [[nodiscard]] SonioxRealtimeSocket &socket() { return *m_socket; }
    // Holds the service weakly; reports each failed audio send of the current connection.
    [[nodiscard]] SonioxRealtimeSocket::AudioSendErrorHandler audioSendErrorHandler();

private:
    SonioxTranscriptionService(QString modelId, QString streamName, Dependencies dependencies, Timings timings);

    QCoro::Task<void> connect(QUuid connectionID);
    QCoro::Task<void> reconnect(QUuid connectionID, CancellationToken cancellation);
    void startNetworkMonitoring();
    void stopNetworkMonitoring();
    void handleConnectivityChange();
    QCoro::Task<void> recoverAfterNetworkReturn(QUuid connectionID, CancellationToken cancellation);
    void startKeepAlive(QUuid connectionID);
    QCoro::Task<void> keepAlive(QUuid connectionID, CancellationToken cancellation);
    void cancelTasks();
    void startReceiving(QUuid connectionID);
    QCoro::Task<void> receiveMessages(QUuid connectionID, QUuid loopID, CancellationToken cancellation);
    QCoro::Task<void> handleMessage(QString text, QUuid connectionID, CancellationToken cancellation);
    void endReceiveLoop(const QUuid &connectionID, const QUuid &loopID, bool stopKeepAlive);
    void reportSocketFailure(
        const QString &context, const QString &logMessage, const QString &errorDescription, const QString &userMessage);
    void handleAudioSendError(const RealtimeSocketError &error);
    void emitTerminalError(const QString &description);
    void deliver(const TranscriptionEvent &event);
    void log(const QString &message, AppLogLevel level, const AppLogMetadata &extra = {});
    [[nodiscard]] AppLogMetadata diagnosticsMetadata(const AppLogMetadata &extra) const;
    [[nodiscard]] SonioxConnectionOptions connectionOptions() const;

    std::shared_ptr<AppLogger> m_logger;
    std::shared_ptr<UserDefaults> m_defaults;
    QString m_modelId;
    QString m_streamName;
    std::unique_ptr<SonioxRealtimeSocket> m_socket;
    std::shared_ptr<ConnectivityMonitor> m_connectivityMonitor;
    Timings m_timings;
    TaskHandle m_receiverTask;
    std::optional<QUuid> m_receiverTaskID;
    TaskHandle m_keepAliveTask;
    QMetaObject::Connection m_connectivityConnection;
    EventHandler m_transcriptionCallback;
    bool m_didReceiveFinishedStream = false;
    bool m_isNetworkAvailable = true;
    bool m_shouldReconnectWhenNetworkReturns = false;
    std::optional<QDateTime> m_connectionStartedAt;
    bool m_didEmitTerminalError = false;
    std::optional<QString> m_lastSocketFailureSignature;
    int m_repeatedSocketFailureCount = 0;
    int m_reconnectAttempts = 0;
    TranscriptionSettings m_transcriptionSettings;
};

} // namespace kestrelune
