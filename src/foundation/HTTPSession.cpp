#include "foundation/HTTPSession.h"

#include "foundation/TransportError.h"
#include "platform/network/BoundedReplyBody.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

namespace kestrelune {
namespace {

// Codes from the network and proxy layers and from a broken protocol mean no complete answer
// arrived; content and server codes only restate an HTTP status that did arrive, and so does the
// protocol code the platform gives a 400 answer.
bool isExchangeFailure(QNetworkReply::NetworkError error, bool hasStatus)
{
    const int code = static_cast<int>(error);
    if (code >= 1 && code <= 199) {
        return true;
    }
    // A request that could not be sent again after its connection closed: nothing was answered.
    if (error == QNetworkReply::ContentReSendError) {
        return true;
    }
    if (code >= 301 && code <= 399) {
        return !(hasStatus && error == QNetworkReply::ProtocolInvalidOperationError);
    }
    return false;
}

// A request body that can be read only once. The network layer quietly sends a request again when its
// connection closes before the answer begins, as long as it can read the body anew: a sign-in check or
// a new note could then reach the service twice. With this body the second sending fails instead, and
// the caller hears that the connection was lost; whoever asked decides whether to ask again. Requests
// without a body (reads and deletes) keep the network layer's quiet second sending.
class OnceReadBody final : public QIODevice {
public:
    explicit OnceReadBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // An answer's head came back: the service has the request, and one that goes out again now goes
    // where that answer sends it (a redirect), with its body once more.
    void allowOneMoreReading() { m_mayReadAgain = true; }

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override { return m_bytes.size() - m_position; }
    bool reset() override
    {
        if (!std::exchange(m_mayReadAgain, false)) {
            return false;
        }
        m_position = 0;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_bytes.size() - m_position);
        std::memcpy(data, m_bytes.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
    bool m_mayReadAgain = false;
};

std::chrono::milliseconds remainingUntil(std::chrono::steady_clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds::zero(),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

} // namespace

SessionConfiguration SessionConfiguration::standard()
{
    return {};
}

SessionConfiguration SessionConfiguration::oneOff()
{
    return { std::chrono::seconds(30), std::chrono::seconds(30), false };
}

std::shared_ptr<HTTPSession> HTTPSession::create(
    const SessionConfiguration &configuration, std::shared_ptr<ConnectivityMonitor> monitor)
{
    return std::shared_ptr<HTTPSession>(new HTTPSession(configuration, std::move(monitor)));
}

HTTPSession::HTTPSession(const SessionConfiguration &configuration, std::shared_ptr<ConnectivityMonitor> monitor)
    : m_configuration(configuration)
    , m_monitor(std::move(monitor))
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setTransferTimeout(static_cast<int>(m_configuration.requestTimeout.count()));
    // Requests carry the bearer token; a redirect to another origin must not take it along.
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HTTPSession::~HTTPSession()
{
    // Deferred on every path: the last owner may let go on another thread (the manager belongs to
    // the thread that made it), or from inside a reply's own abort, which must finish first.
    m_manager.release()->deleteLater();
}

QCoro::Task<HTTPResponse> HTTPSession::send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
    CancellationToken cancellation, std::optional<qint64> maximumBodySize,
    std::optional<std::chrono::milliseconds> answerTimeout)
{
    co_return co_await exchange(
        request, std::move(method), std::move(body), nullptr, std::move(cancellation), maximumBodySize, answerTimeout);
}

QCoro::Task<HTTPResponse> HTTPSession::upload(QNetworkRequest request, QByteArray method, QIODevice *body,
    CancellationToken cancellation, std::optional<qint64> maximumBodySize,
    std::optional<std::chrono::milliseconds> answerTimeout)
{
    co_return co_await exchange(
        request, std::move(method), std::nullopt, body, std::move(cancellation), maximumBodySize, answerTimeout);
}

QCoro::Task<void> HTTPSession::waitForConnectivity(
    QUrl destination, std::chrono::steady_clock::time_point deadline, CancellationToken cancellation)
{
    while (!m_monitor->isAvailable(destination)) {
        const auto remaining = remainingUntil(deadline);
        if (remaining == std::chrono::milliseconds::zero()) {
            throw TransportError(TransportError::Kind::timedOut);
        }
        // One token ends the wait for either reason; the flag tells them apart.
        CancellationToken wait;
        const auto forward = cancellation.onCancel([wait]() mutable { wait.cancel(); });
        bool timedOut = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&timedOut, wait]() mutable {
            timedOut = true;
            wait.cancel();
        });
        timer.start(remaining);
        bool ended = false;
        try {
            co_await waitForSignal(m_monitor.get(), &ConnectivityMonitor::availabilityChanged, wait);
        } catch (const CancelledError &) {
            ended = true;
        }
        if (ended) {
            throw TransportError(timedOut ? TransportError::Kind::timedOut : TransportError::Kind::cancelled);
        }
    }
}

QCoro::Task<HTTPResponse> HTTPSession::exchange(QNetworkRequest request, QByteArray method,
    std::optional<QByteArray> body, QIODevice *device, CancellationToken cancellation,
    std::optional<qint64> maximumBodySize, std::optional<std::chrono::milliseconds> answerTimeout)
{
    const auto self = shared_from_this();
    const auto deadline = std::chrono::steady_clock::now() + m_configuration.resourceTimeout;

    if (cancellation.isCancelled()) {
        throw TransportError(TransportError::Kind::cancelled);
    }
    if (m_configuration.waitsForConnectivity && m_monitor) {
        co_await waitForConnectivity(request.url(), deadline, cancellation);
    }

    // A custom verb keeps the platform from inventing a content type for a POST without one.
    QNetworkReply *sent = nullptr;
    if (device != nullptr) {
        sent = m_manager->sendCustomRequest(request, method, device);
    } else if (!body.has_value()) {
        sent = m_manager->sendCustomRequest(request, method);
    } else {
        // Read from where it lies rather than from a copy the network layer could read again.
        const QByteArray &bytes = *body;
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *onceRead = new OnceReadBody(bytes);
        sent = m_manager->sendCustomRequest(request, method, onceRead);
        onceRead->setParent(sent);
        QObject::connect(sent, &QNetworkReply::metaDataChanged, onceRead, &OnceReadBody::allowOneMoreReading);
    }
    const OwnedReply reply(sent);
    // Read as it arrives, so an answer past the limit is dropped when it passes it instead of once
    // it is whole.
    BoundedReplyBody received(reply.get(), maximumBodySize.value_or(std::numeric_limits<qint64>::max()));

    bool resourceTimedOut = false;
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    QObject::connect(&resourceTimer, &QTimer::timeout, reply.get(), [&resourceTimedOut, &reply] {
        resourceTimedOut = true;
        reply->abort();
    });
    resourceTimer.start(remainingUntil(deadline));

    bool answerTimedOut = false;
    QTimer answerTimer;
    answerTimer.setSingleShot(true);
    if (answerTimeout) {
        QObject::connect(&answerTimer, &QTimer::timeout, reply.get(), [&answerTimedOut, &reply] {
            answerTimedOut = true;
            reply->abort();
        });
        const auto startAnswerTimer = [&answerTimer, timeout = *answerTimeout] {
            if (!answerTimer.isActive()) {
                answerTimer.start(timeout);
            }
        };
        if (device == nullptr && (!body || body->isEmpty())) {
            startAnswerTimer();
        } else {
            // A body may still sit in the system's buffers, crossing a slow link, long after the last
            // of it was handed over; the head says the other side has it all.
            QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &answerTimer, startAnswerTimer);
        }
    }

    // cancel() may come from any thread: the abort is queued to the reply's own thread. The
    // registration ends before the reply is released, so the queued call always finds it.
    const auto cancelRequested = std::make_shared<std::atomic_bool>(false);
    const auto registration = cancellation.onCancel([cancelRequested, target = reply.get()] {
        cancelRequested->store(true);
        QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
    });

    if (!reply->isFinished()) {
        co_await reply.get();
    }
    resourceTimer.stop();
    answerTimer.stop();

    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HTTPResponse response;
    if (status.isValid()) {
        response.statusCode = status.toInt();
    }
    if (received.exceededLimit()) {
        response.exceededSizeLimit = true;
        co_return response;
    }
    if (resourceTimedOut || answerTimedOut) {
        throw TransportError(TransportError::Kind::timedOut, error);
    }
    if (isExchangeFailure(error, status.isValid())) {
        if (error == QNetworkReply::OperationCanceledError) {
            // Aborted by the caller, or else by the platform's idle time-out.
            throw TransportError(
                cancelRequested->load() ? TransportError::Kind::cancelled : TransportError::Kind::timedOut, error);
        }
        throw TransportError::fromNetworkError(error);
    }

    while (received.finishSlice()) {
        co_await afterQueuedCalls();
    }
    response.body = received.take();
    co_return response;
}

struct HTTPBodyStream::State {
    std::shared_ptr<HTTPSession> session;
    OwnedReply reply;
    CancellationToken cancellation;
    std::atomic_bool cancelRequested { false };
    CancellationRegistration registration;
};

HTTPBodyStream::HTTPBodyStream(
    std::shared_ptr<HTTPSession> session, QNetworkReply *reply, CancellationToken cancellation)
    : m_state(std::make_shared<State>())
{
    m_state->session = std::move(session);
    m_state->reply.reset(reply);
    m_state->cancellation = std::move(cancellation);
    // cancel() may come from any thread: the abort is queued to the reply's own thread. The
    // registration ends with the state, before the reply is released.
    m_state->registration = m_state->cancellation.onCancel([state = m_state.get(), reply] {
        state->cancelRequested.store(true);
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

HTTPBodyStream::~HTTPBodyStream()
{
    m_state->registration = {};
    if (!m_state->reply->isFinished()) {
        m_state->reply->abort();
    }
}

QCoro::Task<void> HTTPBodyStream::waitForNews()
{
    const std::shared_ptr<State> state = m_state;
    QNetworkReply *reply = state->reply.get();
    detail::Suspension suspension(state->cancellation);
    const auto wake = suspension.waker();
    using ReplySignal = void (QNetworkReply::*)();
    for (const ReplySignal signal : { ReplySignal(&QNetworkReply::readyRead),
             ReplySignal(&QNetworkReply::metaDataChanged), ReplySignal(&QNetworkReply::finished) }) {
        suspension.keepConnection(QObject::connect(
            reply, signal, suspension.context(), [wake] { wake(0); }, Qt::DirectConnection));
    }
    try {
        co_await suspension;
    } catch (const CancelledError &) {
        throw TransportError(TransportError::Kind::cancelled);
    }
}

void HTTPBodyStream::throwIfFailed() const
{
    QNetworkReply *reply = m_state->reply.get();
    const auto error = reply->error();
    if (!isExchangeFailure(error, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())) {
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        // Aborted through the token, or else by the platform's idle time-out.
        throw TransportError(
            m_state->cancelRequested.load() ? TransportError::Kind::cancelled : TransportError::Kind::timedOut, error);
    }
    throw TransportError::fromNetworkError(error);
}

QCoro::Task<std::optional<int>> HTTPBodyStream::statusCode()
{
    QNetworkReply *reply = m_state->reply.get();
    while (true) {
        m_state->cancellation.throwIfCancelled();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            co_return status.toInt();
        }
        if (reply->isFinished()) {
            throwIfFailed();
            co_return std::nullopt;
        }
        co_await waitForNews();
    }
}

QByteArray HTTPBodyStream::contentType() const
{
    return m_state->reply->rawHeader("Content-Type");
}

QCoro::Task<QByteArray> HTTPBodyStream::read()
{
    QNetworkReply *reply = m_state->reply.get();
    while (true) {
        if (m_state->cancellation.isCancelled()) {
            throw TransportError(TransportError::Kind::cancelled);
        }
        if (reply->bytesAvailable() > 0) {
            co_return reply->readAll();
        }
        if (reply->isFinished()) {
            throwIfFailed();
            co_return QByteArray();
        }
        co_await waitForNews();
    }
}

std::unique_ptr<HTTPBodyStream> HTTPSession::openStream(
    QNetworkRequest request, QByteArray method, std::optional<QByteArray> body, CancellationToken cancellation)
{
    if (cancellation.isCancelled()) {
        throw TransportError(TransportError::Kind::cancelled);
    }
    QNetworkReply *reply = body.has_value() ? m_manager->sendCustomRequest(request, method, *body)
                                            : m_manager->sendCustomRequest(request, method);
    // The reader takes the body piece by piece; only what it has not taken yet is held.
    limitReadAhead(reply);
    return std::unique_ptr<HTTPBodyStream>(new HTTPBodyStream(shared_from_this(), reply, std::move(cancellation)));
}

} // namespace kestrelune
