#include "transcription/SonioxRealtimeSocket.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/AppInfo.h"
#include "foundation/ConnectivityMonitor.h"
#include "model/RealtimeProxyTokenResponse.h"
#include "transcription/RealtimeWebSocketTask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A token cancelled as soon as either of two others is.
class LinkedCancellation {
public:
    LinkedCancellation(const CancellationToken &first, const CancellationToken &second)
    {
        CancellationToken linked = token;
        m_first = first.onCancel([linked]() mutable { linked.cancel(); });
        m_second = second.onCancel([linked]() mutable { linked.cancel(); });
    }

    CancellationToken token;

private:
    CancellationRegistration m_first;
    CancellationRegistration m_second;
};

} // namespace

SonioxRealtimeSocket::SonioxRealtimeSocket(std::shared_ptr<APIClientProtocol> apiClient, QUrl proxyRoot)
    : m_apiClient(std::move(apiClient))
    , m_proxyRoot(std::move(proxyRoot))
    , m_context(std::make_unique<QObject>())
{
}

SonioxRealtimeSocket::~SonioxRealtimeSocket()
{
    cancelTask();
    m_connectionToken.cancel();
}

QUrl SonioxRealtimeSocket::configuredProxyRoot(const AppInfo &info)
{
    return QUrl(info.string(appinfokey::realtimeProxyURL).value_or(QString()));
}

std::optional<QUrl> SonioxRealtimeSocket::connectionURL(
    const QUrl &proxyRoot, const QString &token, const SonioxConnectionOptions &options)
{
    const QString scheme = proxyRoot.scheme().toLower();
    if (!proxyRoot.isValid() || proxyRoot.host().isEmpty()
        || !(scheme == u"wss"_s || (scheme == u"ws"_s && isLoopbackHost(proxyRoot.host())))) {
        return std::nullopt;
    }
    QList<std::pair<QString, QString>> items {
        { u"token"_s, token },
        { u"diarization"_s, options.diarization ? u"true"_s : u"false"_s },
    };
    if (options.language && !options.language->isEmpty()) {
        items.append({ u"lang"_s, *options.language });
    }
    if (!options.rememberWords.isEmpty()) {
        items.append({ u"words_to_remember"_s,
            QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(options.rememberWords)).toJson(QJsonDocument::Compact)) });
    }
    QStringList query;
    for (const auto &[key, value] : items) {
        query.append(key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }

    QString basePath = proxyRoot.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/')) {
        basePath.chop(1);
    }
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxyRoot.host());
    url.setPort(proxyRoot.port());
    url.setPath(basePath + transcribePath.toString(), QUrl::StrictMode);
    url.setQuery(query.join(u'&'), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

void SonioxRealtimeSocket::resetConnection(qint64 maxPendingAudioBytes)
{
    cancelTask();
    clearPending();
    m_maxPendingAudioBytes = maxPendingAudioBytes;
    setState({ Phase::idle, {}, false });
}

QCoro::Task<void> SonioxRealtimeSocket::connect(QUuid connectionID, SonioxConnectionOptions options,
    AudioSendErrorHandler onAudioSendError, CancellationToken cancellation)
{
    const QPointer<QObject> alive = m_context.get();
    close();
    m_maxPendingAudioBytes = options.maxPendingAudioBytes;
    setState({ Phase::connecting, connectionID, false });
    std::exception_ptr failure;
    try {
        co_await openAndFlush(connectionID, std::move(options), std::move(onAudioSendError), cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (alive) {
        closeConnection(connectionID, true);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> SonioxRealtimeSocket::reconnect(QUuid connectionID, SonioxConnectionOptions options,
    AudioSendErrorHandler onAudioSendError, CancellationToken cancellation)
{
    const QPointer<QObject> alive = m_context.get();
    checkpoint(connectionID, cancellation);
    m_maxPendingAudioBytes = options.maxPendingAudioBytes;
    cancelTask();
    if (m_state.phase == Phase::finalizing && m_state.connectionID == connectionID) {
        setState({ Phase::finalizing, connectionID, false });
    } else {
        setState({ Phase::connecting, connectionID, false });
    }
    std::exception_ptr failure;
    try {
        co_await openAndFlush(connectionID, std::move(options), std::move(onAudioSendError), cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (alive) {
        closeConnection(connectionID, false);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> SonioxRealtimeSocket::openAndFlush(QUuid connectionID, SonioxConnectionOptions options,
    AudioSendErrorHandler onAudioSendError, CancellationToken cancellation)
{
    const QPointer<QObject> alive = m_context.get();
    co_await openWebSocket(connectionID, std::move(options), cancellation);
    if (!alive) {
        throw CancelledError {};
    }
    checkpoint(connectionID, cancellation);
    markConnected(connectionID);
    flushPendingAudio(connectionID, onAudioSendError);
    if (m_pendingEndStreamSignal) {
        m_pendingEndStreamSignal = false;
        co_await sendEndStreamSignal(connectionID, onAudioSendError, true, cancellation);
    }
}

QCoro::Task<void> SonioxRealtimeSocket::openWebSocket(
    QUuid connectionID, SonioxConnectionOptions options, CancellationToken cancellation)
{
    const QPointer<QObject> alive = m_context.get();
    const LinkedCancellation link(cancellation, m_connectionToken);
    const std::shared_ptr<APIClientProtocol> apiClient = m_apiClient;
    std::optional<RealtimeProxyTokenResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await apiClient->request<RealtimeProxyTokenResponse>(
            tokenPath.toString(), HTTPMethod::get, std::nullopt, false, link.token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        throw CancelledError {};
    }
    // A request this side cancelled because the id lost its place ends as a cancellation.
    checkpoint(connectionID, cancellation);
    if (failure) {
        std::rethrow_exception(failure);
    }

    const std::optional<QUrl> url = connectionURL(m_proxyRoot, response->token, options);
    if (!url) {
        throw RealtimeSocketError::invalidURL();
    }
    checkpoint(connectionID, cancellation);

    const auto task = std::make_shared<RealtimeWebSocketTask>(QNetworkRequest(*url), response->token);
    m_task = task;
    std::exception_ptr openFailure;
    try {
        co_await task->waitUntilOpen(link.token);
        if (!alive) {
            throw CancelledError {};
        }
        checkpoint(connectionID, cancellation);
    } catch (...) {
        openFailure = std::current_exception();
    }
    if (!openFailure) {
        co_return;
    }
    task->cancel();
    if (!alive) {
        throw CancelledError {};
    }
    if (m_task == task) {
        m_task.reset();
    }
    checkpoint(connectionID, cancellation);
    std::rethrow_exception(openFailure);
}

void SonioxRealtimeSocket::sendAudio(QByteArray audio, AudioSendErrorHandler onAudioSendError)
{
    if (QThread::currentThread() != m_context->thread()) {
        // Queued calls run in the order they were made, so every capture thread's audio keeps its order.
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, audio = std::move(audio), onAudioSendError = std::move(onAudioSendError)] {
                sendAudioHere(audio, onAudioSendError);
            },
            Qt::QueuedConnection);
        return;
    }
    sendAudioHere(audio, onAudioSendError);
}

void SonioxRealtimeSocket::sendAudioHere(const QByteArray &audio, const AudioSendErrorHandler &onAudioSendError)
{
    const std::optional<QUuid> current = currentConnectionID();
    if (!current) {
        if (m_state.phase == Phase::idle) {
            enqueuePendingAudio(audio);
        }
        return;
    }
    if (!isConnected(*current)) {
        enqueuePendingAudio(audio);
        return;
    }
    if (m_task) {
        sendChunk(*current, audio, onAudioSendError);
    }
}

void SonioxRealtimeSocket::sendChunk(
    const QUuid &connectionID, const QByteArray &chunk, const AudioSendErrorHandler &onAudioSendError)
{
    const std::optional<RealtimeSocketError> error = m_task->sendBinary(chunk);
    if (!error || !onAudioSendError) {
        return;
    }
    // Reported like a send completion: later, and only if the connection is still the current one.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, connectionID, onAudioSendError, error = *error] {
            if (isCurrentConnection(connectionID)) {
                onAudioSendError(error);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SonioxRealtimeSocket::sendJSONData(
    QByteArray json, QUuid connectionID, CancellationToken cancellation)
{
    checkpoint(connectionID, cancellation);
    if (!m_task) {
        throw RealtimeSocketError::notConnected();
    }
    if (const auto error = m_task->sendBinary(json)) {
        throw *error;
    }
    co_return;
}

QCoro::Task<void> SonioxRealtimeSocket::sendEndStreamSignal(QUuid connectionID, AudioSendErrorHandler onAudioSendError,
    bool markPendingWhenUnavailable, CancellationToken cancellation)
{
    checkpoint(connectionID, cancellation);
    if (isConnected(connectionID) && m_task) {
        flushPendingAudio(connectionID, onAudioSendError);
        if (const auto error = m_task->sendText(QString())) {
            throw *error;
        }
        co_return;
    }
    if (markPendingWhenUnavailable) {
        m_pendingEndStreamSignal = true;
    }
}

QCoro::Task<void> SonioxRealtimeSocket::finishStream(
    AudioSendErrorHandler onAudioSendError, CancellationToken cancellation)
{
    // Audio from capture threads comes as queued calls. What was queued before the end goes out
    // first: the stream takes no audio after its end-of-stream signal, and those are the last words.
    co_await afterQueuedCalls();
    if (const std::optional<QUuid> current = currentConnectionID()) {
        co_await sendEndStreamSignal(*current, std::move(onAudioSendError), true, std::move(cancellation));
    }
}

void SonioxRealtimeSocket::beginFinalizing()
{
    if (const std::optional<QUuid> current = currentConnectionID()) {
        setState({ Phase::finalizing, *current, isConnected(*current) });
    }
}

QCoro::Task<std::optional<QString>> SonioxRealtimeSocket::receiveMessage(
    QUuid connectionID, CancellationToken cancellation)
{
    checkpoint(connectionID, cancellation);
    const std::shared_ptr<RealtimeWebSocketTask> task = m_task;
    if (!task) {
        co_return std::nullopt;
    }
    const QPointer<QObject> alive = m_context.get();
    const LinkedCancellation link(cancellation, m_connectionToken);
    const RealtimeWebSocketTask::Inbound inbound = co_await task->receive(link.token);
    if (!alive) {
        throw CancelledError {};
    }
    checkpoint(connectionID, cancellation);
    if (inbound.kind == RealtimeWebSocketTask::Inbound::Kind::failure) {
        throw *inbound.failure;
    }
    co_return inbound.messageText();
}

void SonioxRealtimeSocket::disconnect(bool markClosed)
{
    if (markClosed) {
        setState({ Phase::closed, {}, false });
    }
    cancelTask();
    clearPending();
}

std::optional<QUuid> SonioxRealtimeSocket::currentConnectionID() const
{
    switch (m_state.phase) {
    case Phase::connecting:
    case Phase::connected:
    case Phase::finalizing:
        return m_state.connectionID;
    case Phase::idle:
    case Phase::closed:
        break;
    }
    return std::nullopt;
}

bool SonioxRealtimeSocket::isCurrentConnection(const QUuid &connectionID) const
{
    return currentConnectionID() == connectionID;
}

bool SonioxRealtimeSocket::isFinalizing(const QUuid &connectionID) const
{
    return m_state.phase == Phase::finalizing && m_state.connectionID == connectionID;
}

bool SonioxRealtimeSocket::isClosed() const
{
    return m_state.phase == Phase::closed;
}

bool SonioxRealtimeSocket::isConnected(const QUuid &connectionID) const
{
    if (!m_task || m_state.connectionID != connectionID) {
        return false;
    }
    return m_state.phase == Phase::connected || (m_state.phase == Phase::finalizing && m_state.wasConnected);
}

void SonioxRealtimeSocket::setState(State state)
{
    const std::optional<QUuid> before = currentConnectionID();
    m_state = state;
    if (currentConnectionID() != before) {
        m_connectionToken.cancel();
        m_connectionToken = CancellationToken {};
    }
}

void SonioxRealtimeSocket::checkpoint(const QUuid &connectionID, const CancellationToken &cancellation) const
{
    if (cancellation.isCancelled() || !isCurrentConnection(connectionID)) {
        throw CancelledError {};
    }
}

void SonioxRealtimeSocket::enqueuePendingAudio(QByteArray chunk)
{
    m_pendingAudioByteCount += chunk.size();
    m_pendingAudioChunks.push_back(std::move(chunk));
    // The newest audio wins: a chunk larger than the whole cap is dropped as well.
    while (m_pendingAudioByteCount > m_maxPendingAudioBytes && !m_pendingAudioChunks.empty()) {
        m_pendingAudioByteCount -= m_pendingAudioChunks.front().size();
        m_pendingAudioChunks.pop_front();
    }
}

void SonioxRealtimeSocket::flushPendingAudio(const QUuid &connectionID, const AudioSendErrorHandler &onAudioSendError)
{
    const std::deque<QByteArray> chunks = std::exchange(m_pendingAudioChunks, {});
    m_pendingAudioByteCount = 0;
    for (const QByteArray &chunk : chunks) {
        if (m_task) {
            sendChunk(connectionID, chunk, onAudioSendError);
        }
    }
}

void SonioxRealtimeSocket::clearPending()
{
    m_pendingAudioChunks.clear();
    m_pendingAudioByteCount = 0;
    m_pendingEndStreamSignal = false;
}

void SonioxRealtimeSocket::cancelTask()
{
    if (const std::shared_ptr<RealtimeWebSocketTask> task = std::exchange(m_task, nullptr)) {
        task->cancel();
    }
}

void SonioxRealtimeSocket::close()
{
    // Audio buffered while idle is meant for the coming connection.
    if (m_state.phase == Phase::idle) {
        return;
    }
    cancelTask();
    clearPending();
}

void SonioxRealtimeSocket::closeConnection(const QUuid &connectionID, bool clearPendingAudio)
{
    if (!isCurrentConnection(connectionID)) {
        return;
    }
    cancelTask();
    if (clearPendingAudio) {
        clearPending();
        setState({ Phase::closed, {}, false });
    }
}

void SonioxRealtimeSocket::markConnected(const QUuid &connectionID)
{
    if (m_state.phase == Phase::finalizing && m_state.connectionID == connectionID) {
        setState({ Phase::finalizing, connectionID, true });
    } else {
        setState({ Phase::connected, connectionID, false });
    }
}

} // namespace kestrelune
