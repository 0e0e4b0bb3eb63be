#pragma once

#include "foundation/Cancellation.h"
#include "foundation/ConnectivityMonitor.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>

#include <chrono>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace kestrelune {

// How a session treats its requests.
struct SessionConfiguration {
    // Idle time-out for a request that sets none of its own: no bytes moving for this long ends
    // the exchange.
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(10) };
    // Bound on the whole exchange, waiting for connectivity included.
    std::chrono::milliseconds resourceTimeout { std::chrono::seconds(3600) };
    // Hold a request while the destination is unreachable instead of failing at once.
    bool waitsForConnectivity = true;

    // The long-lived session every REST client owns.
    [[nodiscard]] static SessionConfiguration standard();
    // The session made for one request that must fail fast: 30 s for everything, no waiting.
    [[nodiscard]] static SessionConfiguration oneOff();

    bool operator==(const SessionConfiguration &) const = default;
};

// An answer as it came back. Without a status the answer was not an HTTP response.
struct HTTPResponse {
    std::optional<int> statusCode;
    QByteArray body;
    // The body passed the size the exchange allowed and was dropped unread: `body` is empty.
    bool exceededSizeLimit = false;

    bool operator==(const HTTPResponse &) const = default;
};

class HTTPSession;

// One exchange whose body is handed over piece by piece as it arrives (an event stream). Destroying
// it aborts the exchange. Use it on the thread that opened it.
//
// Failures: `TransportError` when the exchange itself fails (time-out, no connection, the token
// cancelled, which aborts the exchange); any HTTP status is an answer whose body reads as usual.
class HTTPBodyStream {
public:
    ~HTTPBodyStream();
    HTTPBodyStream(const HTTPBodyStream &) = delete;
    HTTPBodyStream &operator=(const HTTPBodyStream &) = delete;

    // Waits for the answer's head; gives its status, or none when the answer is not HTTP.
    QCoro::Task<std::optional<int>> statusCode();
    // The answer's Content-Type as it came, once `statusCode` has given a status; empty without one.
    [[nodiscard]] QByteArray contentType() const;
    // The bytes received since the last call, waiting until there are some; empty once the body
    // has ended. The network layer reads only a bounded stretch ahead of these calls, so a stream
    // that is read slower than it is sent holds no more than that.
    QCoro::Task<QByteArray> read();

private:
    friend class HTTPSession;
    struct State;
    HTTPBodyStream(std::shared_ptr<HTTPSession> session, QNetworkReply *reply, CancellationToken cancellation);

    // Resumes once the reply has news (bytes, head, end) or throws when the token is cancelled.
    QCoro::Task<void> waitForNews();
    // The `TransportError` of a reply that ended without a complete answer, if it did.
    void throwIfFailed() const;

    std::shared_ptr<State> m_state;
};

// The HTTP session: one network access manager with its configuration. Exchanges keep the
// session alive until they end, so a session released by its owner mid-request still delivers
// the answer; that is why sessions are only made by `create`.
class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
public:
    // `monitor` is consulted only when the configuration waits for connectivity.
    [[nodiscard]] static std::shared_ptr<HTTPSession> create(
        const SessionConfiguration &configuration, std::shared_ptr<ConnectivityMonitor> monitor = nullptr);
    ~HTTPSession();

    HTTPSession(const HTTPSession &) = delete;
    HTTPSession &operator=(const HTTPSession &) = delete;

    [[nodiscard]] const SessionConfiguration &configuration() const { return m_configuration; }

    // Runs one exchange and gives the whole answer. A failure of the exchange itself (time-out,
    // no connection, cancellation through `cancellation`) throws `TransportError`; any HTTP status
    // is an answer. A body longer than `maximumBodySize` is not read on: the exchange is aborted as
    // soon as the announced length or the bytes received pass it, and the answer comes back
    // marked `exceededSizeLimit`. With `answerTimeout` the answer must be whole that long after it
    // is due, however its bytes trickle in, or the exchange times out: the idle time-out alone lets a
    // byte now and then hold it for the whole resource time-out. An answer is due when a request
    // without a body goes out, and when the head of the answer to one with a body arrives: until then
    // the body is on its way, bounded by the idle time-out alone, so a large upload on a slow link
    // takes what it needs.
    QCoro::Task<HTTPResponse> send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
        CancellationToken cancellation = {}, std::optional<qint64> maximumBodySize = std::nullopt,
        std::optional<std::chrono::milliseconds> answerTimeout = std::nullopt);
    // The same with the body read from `body` as it goes out, so a large file never has to fit
    // in memory. The device must stay open until the exchange ends.
    QCoro::Task<HTTPResponse> upload(QNetworkRequest request, QByteArray method, QIODevice *body,
        CancellationToken cancellation = {}, std::optional<qint64> maximumBodySize = std::nullopt,
        std::optional<std::chrono::milliseconds> answerTimeout = std::nullopt);
    // Starts an exchange whose body the caller reads as it arrives. It does not wait for
    // connectivity: a streamed answer is wanted now or not at all.
    [[nodiscard]] std::unique_ptr<HTTPBodyStream> openStream(QNetworkRequest request, QByteArray method,
        std::optional<QByteArray> body, CancellationToken cancellation = {});

private:
    HTTPSession(const SessionConfiguration &configuration, std::shared_ptr<ConnectivityMonitor> monitor);

    QCoro::Task<void> waitForConnectivity(
        QUrl destination, std::chrono::steady_clock::time_point deadline, CancellationToken cancellation);
    QCoro::Task<HTTPResponse> exchange(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
        QIODevice *device, CancellationToken cancellation, std::optional<qint64> maximumBodySize,
        std::optional<std::chrono::milliseconds> answerTimeout);

    SessionConfiguration m_configuration;
    std::shared_ptr<ConnectivityMonitor> m_monitor;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace kestrelune
