/*
 * Runs one dictation stream: it opens a socket connection, starts a receive loop on it, and turns
 * each message into events for the handler given to connect(). Connection ids and loop ids, both
 * made fresh on each connect, let code that resumes after an await tell whether its connection or
 * loop is still the current one. The finished flag links the two directions, since the receive
 * loop sets it and disconnect() polls it. Failures of the connection, of audio sends and of the
 * end of stream all reach the handler as error events with their own prefix.
 */
#include "dictation/SonioxDictationService.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/AppInfo.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"
#include "transcription/SonioxMessageProtocol.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace kestrelune {

SonioxDictationService::Dependencies SonioxDictationService::Dependencies::fromContainer(ServiceContainer &container)
{
    Dependencies dependencies;
    dependencies.apiClient = container.resolve(servicekey::apiClient);
    dependencies.defaults = container.resolve(servicekey::userDefaults);
    dependencies.proxyRoot = SonioxRealtimeSocket::configuredProxyRoot(AppInfo::main());
    return dependencies;
}

std::shared_ptr<SonioxDictationService> SonioxDictationService::create(Dependencies dependencies)
{
    return create(std::move(dependencies), Timings {});
}

std::shared_ptr<SonioxDictationService> SonioxDictationService::create(Dependencies dependencies, Timings timings)
{
    // Plain new, because std::make_shared cannot reach the private constructor. The object must be
    // owned by a shared pointer before connect() or disconnect() runs, as both call
    // shared_from_this().
    return std::shared_ptr<SonioxDictationService>(new SonioxDictationService(std::move(dependencies), timings));
}

SonioxDictationService::SonioxDictationService(Dependencies dependencies, Timings timings)
    : m_defaults(std::move(dependencies.defaults))
    , m_timings(timings)
    , m_socket(
          std::make_unique<SonioxRealtimeSocket>(std::move(dependencies.apiClient), std::move(dependencies.proxyRoot)))
{
    m_socket->resetConnection(maxPendingAudioBytes);
}

SonioxDictationService::~SonioxDictationService()
{
    m_receiverTask.cancel();
}

void SonioxDictationService::prepareForNewSession()
{
    m_receiverTask.cancel();
    m_receiverTask = TaskHandle();
    // Without an id, a cancelled loop that ends late no longer matches in endReceiveLoop() and
    // cannot clear the handle of a loop started after it.
    m_receiverTaskID.reset();
    m_socket->resetConnection(maxPendingAudioBytes);
    m_didReceiveFinishedStream = false;
}

QCoro::Task<void> SonioxDictationService::connect(EventHandler handler)
{
    // Holds the service across the awaits below, so an owner that lets go meanwhile does not
    // destroy it under the running coroutine.
    const auto self = shared_from_this();
    m_transcriptionCallback = std::move(handler);
    m_didReceiveFinishedStream = false;
    const QUuid connectionID = QUuid::createUuid();
    std::exception_ptr failure;
    try {
        co_await openConnection(connectionID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // A cancelled connect leaves the socket alone: a newer connection may own it by now, and
    // closing here would tear that one down.
    if (isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    // Closed before the report, since the handler runs inside deliver() and may start a new
    // connect there, which a later close would hit.
    closeSocket();
    deliver({ TranscriptionEvent::Error { u"Connection failed: "_s + describeError(failure) } });
    std::rethrow_exception(failure);
}

QCoro::Task<void> SonioxDictationService::openConnection(QUuid connectionID)
{
    // Read again for each connection and kept, so the token filter works with the same language
    // setting the connection was opened with.
    m_dictationSettings = loadDictationSettings();
    SonioxConnectionOptions options;
    options.diarization = false;
    options.language = m_dictationSettings.language;
    options.rememberWords = m_dictationSettings.rememberWords;
    options.maxPendingAudioBytes = maxPendingAudioBytes;
    // The socket closes what it still holds, takes this id, opens, sends the audio queued meanwhile
    // and then an end of stream asked for meanwhile; on failure it closes this connection.
    co_await m_socket->connect(connectionID, options, audioSendErrorHandler());
    // A disconnect or a newer connect may have run during the await. Going on would replace the
    // newer loop's handle and id with those of an outdated connection.
    if (!m_socket->isCurrentConnection(connectionID)) {
        throw CancelledError {};
    }
    const QUuid loopID = QUuid::createUuid();
    m_receiverTaskID = loopID;
    m_receiverTask = TaskHandle([weak = weak_from_this(), connectionID, loopID](CancellationToken cancellation) {
        return receiveMessages(weak, connectionID, loopID, std::move(cancellation));
    });
}

SonioxDictationSettings SonioxDictationService::loadDictationSettings() const
{
    return SonioxDictationSettings::load(m_defaults.get());
}

void SonioxDictationService::sendAudio(const PCMAudioBuffer &buffer)
{
    if (buffer.planes.isEmpty() || buffer.planes.front().isEmpty()) {
        return;
    }
    m_socket->sendAudio(buffer.planes.front(), audioSendErrorHandler());
}

QCoro::Task<void> SonioxDictationService::disconnect()
{
    const auto self = shared_from_this();
    // Without a connection there is no stream to finish, so the wait is skipped and only the
    // leftover state is cleared.
    if (!m_socket->currentConnectionID()) {
        closeSocket();
        co_return;
    }
    // Marked before the first await: from here on the receive loop treats a dropped connection as
    // expected and reports no "Connection lost".
    m_socket->beginFinalizing();
    co_await endStream();

    // The answer may already have come while endStream() was suspended. Otherwise each sleep lets
    // the receive loop run on this same thread; with the default 2 s limit and 50 ms poll that is
    // about 40 checks at most.
    if (!m_didReceiveFinishedStream) {
        QElapsedTimer waited;
        waited.start();
        while (!m_didReceiveFinishedStream
            && std::chrono::nanoseconds(waited.nsecsElapsed()) < m_timings.finishedStreamWait) {
            try {
                co_await sleepFor(m_timings.finishedStreamPoll, CancellationToken {});
            } catch (const CancelledError &) {
                // Only the time limit or the end of the stream ends the wait.
            }
        }
    }
    closeSocket();
}

QCoro::Task<void> SonioxDictationService::endStream()
{
    try {
        co_await m_socket->finishStream(audioSendErrorHandler());
    } catch (...) {
        // Reported, not thrown, so disconnect() still goes on to its wait and to closing the
        // socket.
        deliver(
            { TranscriptionEvent::Error { u"Failed to end stream: "_s + describeError(std::current_exception()) } });
    }
}

void SonioxDictationService::closeSocket()
{
    // The finished flag is left as it is, so it can still be read after the session has closed.
    m_receiverTask.cancel();
    m_receiverTask = TaskHandle();
    m_receiverTaskID.reset();
    m_socket->disconnect(true);
}

QCoro::Task<void> SonioxDictationService::receiveMessages(
    std::weak_ptr<SonioxDictationService> weak, QUuid connectionID, QUuid loopID, CancellationToken cancellation)
{
    std::exception_ptr failure;
    try {
        while (true) {
            QCoro::Task<std::optional<QString>> receiving;
            {
                const auto self = weak.lock();
                cancellation.throwIfCancelled();
                // Checked before every receive, so a loop whose connection was replaced stops
                // instead of reading on.
                if (!self || !self->m_socket->isCurrentConnection(connectionID)) {
                    throw CancelledError {};
                }
                receiving = self->m_socket->receiveMessage(connectionID, cancellation);
            }
            // Not held while waiting: the owner may let the service go meanwhile.
            const std::optional<QString> message = co_await std::move(receiving);
            const auto self = weak.lock();
            if (!self) {
                co_return;
            }
            if (!message) {
                self->endReceiveLoop(loopID);
                co_return;
            }
            self->handleMessage(*message);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // Only an unexpected loss is reported. A connection that was replaced or closed is no longer
    // current, and one being finished is allowed to end.
    if (self->m_socket->isCurrentConnection(connectionID) && !self->m_socket->isFinalizing(connectionID)) {
        self->deliver({ TranscriptionEvent::Error { u"Connection lost: "_s + describeError(failure) } });
    }
    self->endReceiveLoop(loopID);
}

void SonioxDictationService::endReceiveLoop(const QUuid &loopID)
{
    // If loop A ends after loop B has started, the stored id is B's and A returns here, leaving
    // B's handle in place.
    if (m_receiverTaskID != loopID) {
        return;
    }
    m_receiverTask = TaskHandle();
    m_receiverTaskID.reset();
}

void SonioxDictationService::handleMessage(const QString &text)
{
    const SonioxMessageProtocol::ServerMessage message = SonioxMessageProtocol::parseServerMessage(text);
    if (const auto *serverError = std::get_if<SonioxMessageProtocol::ServerError>(&message)) {
        deliver({ TranscriptionEvent::Error { serverError->message } });
        return;
    }
    if (std::holds_alternative<SonioxMessageProtocol::Finished>(message)) {
        deliver({ TranscriptionEvent::FinishedStream {} });
        // Ends the wait in disconnect() at its next check; the handler has had the event by then.
        m_didReceiveFinishedStream = true;
        return;
    }
    const auto *tokens = std::get_if<SonioxMessageProtocol::Tokens>(&message);
    if (tokens == nullptr) {
        return;
    }
    // One message can hold both kinds. Final tokens "Hel" and "lo" followed by a non-final " wor"
    // give a committed "Hello" and then a partial " wor".
    QString finalText;
    QString partialText;
    for (const QJsonObject &token : tokens->tokens) {
        const QJsonValue text = token.value(u"text");
        if (!text.isString() || text.toString() == SonioxMessageProtocol::endMarker || !shouldIncludeToken(token)) {
            continue;
        }
        const QJsonValue isFinal = token.value(u"is_final");
        // A missing or non-boolean flag counts as not final, so such text is never committed.
        if (isFinal.isBool() && isFinal.toBool()) {
            finalText += text.toString();
        } else {
            partialText += text.toString();
        }
    }
    if (!finalText.isEmpty()) {
        deliver({ TranscriptionEvent::CommittedTranscript { finalText } });
    }
    if (!partialText.isEmpty()) {
        deliver({ TranscriptionEvent::PartialTranscript { partialText } });
    }
}

bool SonioxDictationService::shouldIncludeToken(const QJsonObject &token) const
{
    return SonioxMessageProtocol::shouldIncludeToken(token, m_dictationSettings.languageIsSet());
}

SonioxRealtimeSocket::AudioSendErrorHandler SonioxDictationService::audioSendErrorHandler()
{
    // Weak, because the service owns the socket that receives this handler; a strong pointer kept
    // there would hold both alive.
    return [weak = weak_from_this()](const RealtimeSocketError &error) {
        if (const auto self = weak.lock()) {
            self->deliver({ TranscriptionEvent::Error { u"Audio send failed: "_s + error.errorDescription() } });
        }
    };
}

void SonioxDictationService::deliver(const TranscriptionEvent &event)
{
    // A copy, so a handler that replaces the service's handler does not destroy itself mid-call.
    const EventHandler handler = m_transcriptionCallback;
    handler(event);
}

} // namespace kestrelune
