/*
 * Runs a live transcription on top of a socket that holds the connection. start() resets the run's
 * state, then connect() opens the socket and launches two loops: receiveMessages() feeds server
 * messages through handleMessage() to the owner, and keepAlive() sends a message at a fixed
 * interval. Reconnects keep the connection id, which code compares after a wait to learn whether
 * its connection still counts. The receive loop and handleMessage() share one budget,
 * m_reconnectAttempts; handleConnectivityChange() handles recovery outside it. Failures are held
 * in an exception_ptr because C++ allows no co_await inside a catch block.
 */
#include "transcription/SonioxTranscriptionService.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"
#include "transcription/SonioxMessageProtocol.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString flagText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// What the platform said of a connection's failure, which the user's words leave out; empty for any
// other failure.
QString socketFailureDetail(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // as rethrowing a null one is undefined behaviour.
    try {
        std::rethrow_exception(failure);
    } catch (const RealtimeSocketError &error) {
        return error.detail();
    } catch (...) {
        return {};
    }
}

} // namespace

SonioxTranscriptionService::Dependencies SonioxTranscriptionService::Dependencies::fromContainer(
    ServiceContainer &container, std::shared_ptr<UserDefaults> defaults)
{
    // connectivityMonitor is not set here, so it keeps the shared system monitor from its default
    // initializer.
    Dependencies dependencies;
    dependencies.logger = container.resolve(servicekey::appLogger);
    dependencies.defaults = std::move(defaults);
    dependencies.apiClient = container.resolve(servicekey::apiClient);
    dependencies.proxyRoot = SonioxRealtimeSocket::configuredProxyRoot(AppInfo::main());
    return dependencies;
}

std::shared_ptr<SonioxTranscriptionService> SonioxTranscriptionService::create(
    QString modelId, QString streamName, Dependencies dependencies)
{
    return create(std::move(modelId), std::move(streamName), std::move(dependencies), Timings {});
}

std::shared_ptr<SonioxTranscriptionService> SonioxTranscriptionService::create(
    QString modelId, QString streamName, Dependencies dependencies, Timings timings)
{
    // The constructor is private, so std::make_shared cannot reach it. Handing the object to a
    // shared_ptr also sets up the weak reference that shared_from_this() and weak_from_this() rely
    // on.
    return std::shared_ptr<SonioxTranscriptionService>(
        new SonioxTranscriptionService(std::move(modelId), std::move(streamName), std::move(dependencies), timings));
}

// Starts nothing, since shared_from_this() does not work until create() has wrapped the object.
// The proxy root moves into the socket, so later code reads it back through m_socket->proxyRoot().
SonioxTranscriptionService::SonioxTranscriptionService(
    QString modelId, QString streamName, Dependencies dependencies, Timings timings)
    : m_logger(std::move(dependencies.logger))
    , m_defaults(std::move(dependencies.defaults))
    , m_modelId(std::move(modelId))
    , m_streamName(std::move(streamName))
    , m_socket(
          std::make_unique<SonioxRealtimeSocket>(std::move(dependencies.apiClient), std::move(dependencies.proxyRoot)))
    , m_connectivityMonitor(std::move(dependencies.connectivityMonitor))
    , m_timings(timings)
{
}

// The loops hold the service, so by now none of them runs.
SonioxTranscriptionService::~SonioxTranscriptionService()
{
    stopNetworkMonitoring();
}

QCoro::Task<void> SonioxTranscriptionService::start(EventHandler handler)
{
    // Keeps the service alive across the waits below, even if the owner lets go of it meanwhile.
    const auto self = shared_from_this();
    const QUuid connectionID = QUuid::createUuid();
    // Everything that belongs to one run is reset before the first wait. Reconnects do not come
    // through here, so the attempt count and the one-error rule span all connections of the run.
    m_didReceiveFinishedStream = false;
    m_didEmitTerminalError = false;
    m_lastSocketFailureSignature.reset();
    m_repeatedSocketFailureCount = 0;
    m_reconnectAttempts = 0;
    m_shouldReconnectWhenNetworkReturns = false;
    m_connectionStartedAt = QDateTime::currentDateTimeUtc();
    m_transcriptionCallback = std::move(handler);
    startNetworkMonitoring();

    std::exception_ptr failure;
    try {
        co_await connect(connectionID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        log(u"Socket started"_s, AppLogLevel::info);
        co_return;
    }
    // A start overtaken by another start or a stop is no failure of this run.
    if (isCancellation(failure)) {
        // Leaves before stop(true), which would otherwise tear down the connection and loops of
        // the run that took over.
        std::rethrow_exception(failure);
    }
    // Stops first, so that a handler reacting to the error event finds the loops and the network
    // watch already ended.
    co_await stop(true);
    const QString description = describeError(failure);
    AppLogMetadata metadata { { u"error"_s, description } };
    if (const QString detail = socketFailureDetail(failure); !detail.isEmpty()) {
        metadata.insert(u"detail"_s, detail);
    }
    log(u"Socket start failed"_s, AppLogLevel::error, metadata);
    emitTerminalError(u"Connection failed: "_s + description);
    std::rethrow_exception(failure);
}

// May run on any thread because it touches no run state: it only passes the chunk on with a
// handler that holds the service weakly, and the socket calls that handler on its own thread.
void SonioxTranscriptionService::sendAudio(QByteArray audio)
{
    m_socket->sendAudio(std::move(audio), audioSendErrorHandler());
}

// Returns once the signal is sent or remembered for a connection still opening, not once the
// server is done. The receive loop goes on and sets m_didReceiveFinishedStream when the server's
// answer arrives.
QCoro::Task<void> SonioxTranscriptionService::finalize()
{
    const auto self = shared_from_this();
    log(u"Socket finalize requested"_s, AppLogLevel::info);
    std::exception_ptr failure;
    try {
        co_await m_socket->finishStream(audioSendErrorHandler());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    const QString description = describeError(failure);
    log(u"Failed to end stream"_s, AppLogLevel::error, { { u"error"_s, description } });
    emitTerminalError(u"Failed to end stream: "_s + description);
}

// Contains no wait, and a QCoro task starts at the call, so all of this has happened by the time
// the caller gets the task back.
QCoro::Task<void> SonioxTranscriptionService::stop(bool closeSocket)
{
    // The loops are cancelled before the socket drops the connection, so that they take its end as
    // a cancellation and not as a failure to report or repair.
    cancelTasks();
    stopNetworkMonitoring();
    m_shouldReconnectWhenNetworkReturns = false;
    m_socket->disconnect(closeSocket);
    log(u"Socket ended"_s, AppLogLevel::info,
        { { u"didReceiveFinishedStream"_s, flagText(m_didReceiveFinishedStream) } });
    co_return;
}

SonioxRealtimeSocket::AudioSendErrorHandler SonioxTranscriptionService::audioSendErrorHandler()
{
    // The service owns the socket, so a strong reference in a handler kept there would form a
    // cycle that holds both alive.
    return [weak = weak_from_this()](const RealtimeSocketError &error) {
        if (const auto self = weak.lock()) {
            self->handleAudioSendError(error);
        }
    };
}

QCoro::Task<void> SonioxTranscriptionService::connect(QUuid connectionID)
{
    cancelTasks();
    // Read once per connect(), so reconnects of the run reuse these settings even if the stored
    // user changes meanwhile.
    m_transcriptionSettings = TranscriptionSettings::load(m_defaults.get());
    co_await m_socket->connect(connectionID, connectionOptions(), audioSendErrorHandler());
    // Another start or a stop may have taken over during the wait. Launching the loops then would
    // overwrite the task members of the newer run.
    if (!m_socket->isCurrentConnection(connectionID)) {
        throw CancelledError {};
    }
    startReceiving(connectionID);
    startKeepAlive(connectionID);
}

// Replaces the WebSocket under the same connection id and restarts the keep-alive loop on success;
// after a failure no keep-alive loop is left. The receive task is not touched, because the receive
// loop itself calls this, directly or through handleMessage(), and cancelling it would cancel the
// token this wait uses.
QCoro::Task<void> SonioxTranscriptionService::reconnect(QUuid connectionID, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    if (!m_socket->isCurrentConnection(connectionID)) {
        throw CancelledError {};
    }
    m_keepAliveTask.cancel();
    m_keepAliveTask = TaskHandle();
    co_await m_socket->reconnect(connectionID, connectionOptions(), audioSendErrorHandler(), cancellation);
    startKeepAlive(connectionID);
}

void SonioxTranscriptionService::startNetworkMonitoring()
{
    // A start without a stop in between keeps the existing watch; a second one would handle each
    // change twice.
    if (m_connectivityConnection) {
        return;
    }
    m_isNetworkAvailable = m_connectivityMonitor->isAvailable(m_socket->proxyRoot());
    // The monitor is also the context object, so Qt runs the lambda on the monitor's thread and
    // drops the connection when the monitor is destroyed.
    m_connectivityConnection = QObject::connect(m_connectivityMonitor.get(), &ConnectivityMonitor::availabilityChanged,
        m_connectivityMonitor.get(), [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->handleConnectivityChange();
            }
        });
}

void SonioxTranscriptionService::stopNetworkMonitoring()
{
    // Disconnecting an empty handle does nothing, so stop() and the destructor may both come here.
    QObject::disconnect(m_connectivityConnection);
    m_connectivityConnection = {};
}

void SonioxTranscriptionService::handleConnectivityChange()
{
    m_isNetworkAvailable = m_connectivityMonitor->isAvailable(m_socket->proxyRoot());
    // The flag is set where a connection was given up while the network was away. Without it a
    // change of availability needs no action, since the connection may still be working.
    if (!m_isNetworkAvailable || !m_shouldReconnectWhenNetworkReturns) {
        return;
    }
    const std::optional<QUuid> current = m_socket->currentConnectionID();
    if (m_socket->isClosed() || !current) {
        return;
    }
    // Cleared before the recovery starts, so that another change signalled while it waits does not
    // launch a second one. A failed recovery sets it again.
    m_shouldReconnectWhenNetworkReturns = false;
    // The task holds the service only while it runs.
    if (const auto self = weak_from_this().lock()) {
        // The empty token is never cancelled; a stop or a new start ends this recovery through the
        // connection id, which the socket checks after each wait.
        startDetached(self->recoverAfterNetworkReturn(*current, CancellationToken {}));
    }
}

// Makes one reconnect per return of the network. It neither spends m_reconnectAttempts nor resets
// it, so after a recovery with 3 of 3 used, the next receive failure ends the loop without another
// try.
QCoro::Task<void> SonioxTranscriptionService::recoverAfterNetworkReturn(
    QUuid connectionID, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await reconnect(connectionID, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The previous loop, if any, ended with the old WebSocket; it leaves this one's members alone.
        startReceiving(connectionID);
        log(u"Socket reconnected after network recovery"_s, AppLogLevel::info);
        co_return;
    }
    if (m_socket->isCurrentConnection(connectionID)) {
        m_shouldReconnectWhenNetworkReturns = true;
        const QString description = describeError(failure);
        reportSocketFailure(u"network_recovery_reconnect"_s, u"Socket reconnect failed after network recovery"_s,
            description, u"Connection lost: "_s + description);
    }
}

void SonioxTranscriptionService::startKeepAlive(QUuid connectionID)
{
    m_keepAliveTask.cancel();
    m_keepAliveTask
        = TaskHandle([weak = weak_from_this(), connectionID](CancellationToken cancellation) -> QCoro::Task<void> {
              if (const auto self = weak.lock()) {
                  // A QCoro task runs at once up to its first wait, so keepAlive() has taken its
                  // own strong reference before this local one goes away.
                  return self->keepAlive(connectionID, std::move(cancellation));
              }
              return []() -> QCoro::Task<void> { co_return; }();
          });
}

QCoro::Task<void> SonioxTranscriptionService::keepAlive(QUuid connectionID, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        while (!cancellation.isCancelled()) {
            // The wait comes first: with the default interval of 10 seconds, messages go out about
            // 10, 20 and 30 seconds after the connection opened.
            co_await sleepFor(m_timings.keepAliveInterval, cancellation);
            cancellation.throwIfCancelled();
            co_await m_socket->sendJSONData(SonioxMessageProtocol::keepAliveMessage(), connectionID, cancellation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Silent when the loop was cancelled, its connection was replaced or the stream is being
    // finalized. Any other failure is reported and ends this loop; reconnecting is left to the
    // receive loop.
    if (!failure || isCancellation(failure) || !m_socket->isCurrentConnection(connectionID)
        || m_socket->isFinalizing(connectionID)) {
        co_return;
    }
    const QString description = describeError(failure);
    reportSocketFailure(
        u"keepalive"_s, u"Keepalive send failed"_s, description, u"Keepalive send failed: "_s + description);
}

void SonioxTranscriptionService::cancelTasks()
{
    m_receiverTask.cancel();
    m_receiverTask = TaskHandle();
    // With the id cleared, an old loop that is still unwinding fails the check in endReceiveLoop()
    // and leaves the members alone.
    m_receiverTaskID.reset();
    m_keepAliveTask.cancel();
    m_keepAliveTask = TaskHandle();
}

void SonioxTranscriptionService::startReceiving(QUuid connectionID)
{
    // Reconnects keep the connection id, so it cannot tell two successive loops apart; this id
    // can.
    const QUuid loopID = QUuid::createUuid();
    m_receiverTaskID = loopID;
    m_receiverTask = TaskHandle([self = shared_from_this(), connectionID, loopID](CancellationToken cancellation) {
        return self->receiveMessages(connectionID, loopID, std::move(cancellation));
    });
}

// Reads until the connection ends or is given up, and stays the same loop across its own
// reconnects. Parameters are taken by value because the coroutine outlives the call that started
// it.
QCoro::Task<void> SonioxTranscriptionService::receiveMessages(
    QUuid connectionID, QUuid loopID, CancellationToken cancellation)
{
    const auto self = shared_from_this();
    const QString maxAttempts = QString::number(m_timings.maxReceiveReconnectAttempts);
    while (true) {
        std::exception_ptr receiveFailure;
        try {
            cancellation.throwIfCancelled();
            if (!m_socket->isCurrentConnection(connectionID)) {
                throw CancelledError {};
            }
            const std::optional<QString> message = co_await m_socket->receiveMessage(connectionID, cancellation);
            if (message) {
                co_await handleMessage(*message, connectionID, cancellation);
                continue;
            }
            // A message that is not text is skipped; only a connection without a WebSocket ends the loop.
            if (m_socket->isConnected(connectionID)) {
                continue;
            }
            endReceiveLoop(connectionID, loopID, false);
            co_return;
        } catch (...) {
            receiveFailure = std::current_exception();
        }

        // Checked before anything else: once the connection was replaced or dropped, this loop
        // must neither report nor change members that now serve another.
        if (!m_socket->isCurrentConnection(connectionID)) {
            co_return;
        }
        // After the end of the stream was asked for, a broken connection counts as the end of the
        // run's work, so there is no reconnect and no error event.
        if (m_socket->isFinalizing(connectionID)) {
            endReceiveLoop(connectionID, loopID, true);
            co_return;
        }
        if (isCancellation(receiveFailure)) {
            endReceiveLoop(connectionID, loopID, false);
            co_return;
        }
        const QString receiveDescription = describeError(receiveFailure);
        // The count is not reset by success. With a limit of 3, three breaks that are each
        // repaired raise it from 0 to 3; the fourth break finds 3 < 3 false and is reported as
        // final below. A reconnect that fails ends the loop at once, even with attempts left.
        if (m_reconnectAttempts < m_timings.maxReceiveReconnectAttempts) {
            ++m_reconnectAttempts;
            std::exception_ptr reconnectFailure;
            try {
                co_await sleepFor(m_timings.reconnectDelay, cancellation);
                cancellation.throwIfCancelled();
                co_await reconnect(connectionID, cancellation);
            } catch (...) {
                reconnectFailure = std::current_exception();
            }
            if (!reconnectFailure) {
                log(u"Socket reconnected after receive error"_s, AppLogLevel::info,
                    { { u"attempt"_s, QString::number(m_reconnectAttempts) }, { u"maxAttempts"_s, maxAttempts },
                        { u"error"_s, receiveDescription } });
                continue;
            }
            if (m_socket->isCurrentConnection(connectionID)) {
                const QString reconnectDescription = describeError(reconnectFailure);
                // The reconnect failure goes first because emitTerminalError() passes on just the
                // first error of a run: the owner reads why the reconnect failed, while the
                // original receive failure goes to the log.
                reportSocketFailure(u"receive_reconnect"_s, u"Socket reconnect failed"_s, reconnectDescription,
                    u"Connection lost: "_s + reconnectDescription);
                reportSocketFailure(u"receive"_s, u"Socket connection lost"_s, receiveDescription,
                    u"Connection lost: "_s + receiveDescription);
                if (!m_isNetworkAvailable) {
                    m_shouldReconnectWhenNetworkReturns = true;
                }
            }
            endReceiveLoop(connectionID, loopID, true);
            co_return;
        }
        reportSocketFailure(
            u"receive"_s, u"Socket connection lost"_s, receiveDescription, u"Connection lost: "_s + receiveDescription);
        if (!m_isNetworkAvailable) {
            m_shouldReconnectWhenNetworkReturns = true;
        }
        endReceiveLoop(connectionID, loopID, true);
        co_return;
    }
}

// Handles one message inside the receive loop, which reads no further until this returns. A server
// error triggers an immediate reconnect, without the delay used after a receive failure, but draws
// on the same attempt count.
QCoro::Task<void> SonioxTranscriptionService::handleMessage(
    QString text, QUuid connectionID, CancellationToken cancellation)
{
    const SonioxMessageProtocol::ServerMessage message = SonioxMessageProtocol::parseServerMessage(text);
    if (const auto *serverError = std::get_if<SonioxMessageProtocol::ServerError>(&message)) {
        const QString errorText = serverError->message;
        const QString errorCode = QString::number(serverError->code);
        log(u"Socket returned an error"_s, AppLogLevel::error,
            { { u"error"_s, errorText }, { u"errorCode"_s, errorCode } });
        if (m_reconnectAttempts >= m_timings.maxReceiveReconnectAttempts) {
            if (!m_isNetworkAvailable) {
                m_shouldReconnectWhenNetworkReturns = true;
            }
            emitTerminalError(errorText);
            // Returns normally, so the receive loop keeps reading this connection until it breaks
            // or ends.
            co_return;
        }
        ++m_reconnectAttempts;
        std::exception_ptr failure;
        try {
            cancellation.throwIfCancelled();
            if (!m_socket->isCurrentConnection(connectionID)) {
                throw CancelledError {};
            }
            co_await reconnect(connectionID, cancellation);
        } catch (...) {
            // Kept here and not thrown on: the receive loop would take it for a receive failure
            // and spend another attempt. Instead, its next receive finds no WebSocket and the loop
            // ends.
            failure = std::current_exception();
        }
        if (!failure) {
            log(u"Socket reconnected after server error"_s, AppLogLevel::info,
                { { u"attempt"_s, QString::number(m_reconnectAttempts) },
                    { u"maxAttempts"_s, QString::number(m_timings.maxReceiveReconnectAttempts) },
                    { u"error"_s, errorText }, { u"errorCode"_s, errorCode } });
            co_return;
        }
        if (m_socket->isCurrentConnection(connectionID)) {
            const QString description = describeError(failure);
            reportSocketFailure(u"message_error_reconnect"_s, u"Socket reconnect failed"_s, description,
                u"Connection lost: "_s + description);
            if (!m_isNetworkAvailable) {
                m_shouldReconnectWhenNetworkReturns = true;
            }
        }
        co_return;
    }
    if (std::holds_alternative<SonioxMessageProtocol::Finished>(message)) {
        // Set before the event goes out, so a handler that asks didReceiveFinishedStream() already
        // gets true.
        m_didReceiveFinishedStream = true;
        log(u"Socket finalize completed"_s, AppLogLevel::info);
        deliver({ TranscriptionEvent::FinishedStream {} });
        co_return;
    }
    if (const auto *tokens = std::get_if<SonioxMessageProtocol::Tokens>(&message)) {
        for (const TranscriptionEvent &event :
            SonioxMessageProtocol::eventsForTokens(tokens->tokens, m_transcriptionSettings.languageIsSet())) {
            deliver(event);
        }
    }
}

// Called by a receive loop as its last step. stopKeepAlive is true where the connection is given
// up or finalizing, so that no keep-alive goes on without a reader.
void SonioxTranscriptionService::endReceiveLoop(const QUuid &connectionID, const QUuid &loopID, bool stopKeepAlive)
{
    // A loop that lost its place leaves the members of the loop now in charge alone.
    if (!m_socket->isCurrentConnection(connectionID) || m_receiverTaskID != loopID) {
        return;
    }
    if (stopKeepAlive) {
        m_keepAliveTask.cancel();
        m_keepAliveTask = TaskHandle();
    }
    m_receiverTask = TaskHandle();
    m_receiverTaskID.reset();
}

void SonioxTranscriptionService::reportSocketFailure(
    const QString &context, const QString &logMessage, const QString &errorDescription, const QString &userMessage)
{
    // Context and text together identify a failure. Ten chunks failing in a row with the same text
    // give one log entry; a different failure in between makes the next one count as new, so A, B,
    // A is logged three times.
    const QString signature = context + u'|' + errorDescription;
    if (signature == m_lastSocketFailureSignature) {
        ++m_repeatedSocketFailureCount;
    } else {
        m_lastSocketFailureSignature = signature;
        m_repeatedSocketFailureCount = 0;
        log(logMessage, AppLogLevel::error, { { u"context"_s, context }, { u"error"_s, errorDescription } });
    }
    emitTerminalError(userMessage);
}

void SonioxTranscriptionService::handleAudioSendError(const RealtimeSocketError &error)
{
    const QString description = error.errorDescription();
    reportSocketFailure(u"audio_send"_s, u"Audio send failed"_s, description, u"Audio send failed: "_s + description);
}

void SonioxTranscriptionService::emitTerminalError(const QString &description)
{
    if (m_didEmitTerminalError) {
        return;
    }
    // Set before delivery, so that a handler whose reaction causes another failure does not
    // receive a second error. The next start() clears it.
    m_didEmitTerminalError = true;
    deliver({ TranscriptionEvent::Error { description } });
}

void SonioxTranscriptionService::deliver(const TranscriptionEvent &event)
{
    // A copy, so a handler that replaces the service's handler does not destroy itself mid-call.
    const EventHandler handler = m_transcriptionCallback;
    if (handler) {
        handler(event);
    }
}

void SonioxTranscriptionService::log(const QString &message, AppLogLevel level, const AppLogMetadata &extra)
{
    m_logger->log(message, AppLogCategory::socketTranscription, level, diagnosticsMetadata(extra));
}

AppLogMetadata SonioxTranscriptionService::diagnosticsMetadata(const AppLogMetadata &extra) const
{
    AppLogMetadata metadata {
        { u"modelId"_s, m_modelId },
        { u"translate"_s, flagText(m_transcriptionSettings.languageIsSet()) },
        { u"streamName"_s, m_streamName },
        { u"isClosed"_s, flagText(m_socket->isClosed()) },
    };
    // Counts whole seconds from the call of start(), not from the latest connection: a start at
    // 12:00:00, a reconnect at 12:01:00 and an entry at 12:02:30 give 150.
    if (m_connectionStartedAt) {
        metadata.insert(
            u"connectedForSeconds"_s, QString::number(m_connectionStartedAt->secsTo(QDateTime::currentDateTimeUtc())));
    }
    metadata.insert(extra);
    return metadata;
}

SonioxConnectionOptions SonioxTranscriptionService::connectionOptions() const
{
    // The values are matched by position to diarization, language, rememberWords and
    // maxPendingAudioBytes, so reordering the struct's fields means changing this line too.
    // Speaker separation is asked for on every connection.
    return SonioxConnectionOptions { true, m_transcriptionSettings.language, m_transcriptionSettings.rememberWords,
        SonioxConnectionOptions::defaultMaxPendingAudioBytes };
}

} // namespace kestrelune
