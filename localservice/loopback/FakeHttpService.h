#pragma once

#include "RawHeaders.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelune::test {

class HttpConnection;
class ServerSentEventStream;

// One request exactly as it arrived, so tests assert on what went over the wire.
struct RecordedRequest {
    int connectionId = 0;
    QByteArray method;
    // The request target as sent; path and query are still percent-encoded.
    QByteArray target;
    QByteArray rawPath;
    QString path;
    QByteArray rawQuery;
    QUrlQuery query;
    RawHeaders headers;
    // Empty when the route only counted and hashed a large body (bodyStored is then false).
    QByteArray body;
    bool bodyStored = true;
    qint64 bodySize = 0;
    QByteArray bodySha256;
    // Monotonic time since the service started, for ordering and spacing between requests.
    std::chrono::milliseconds arrivedAt { 0 };

    [[nodiscard]] QJsonDocument jsonBody() const { return QJsonDocument::fromJson(body); }

    bool operator==(const RecordedRequest &) const = default;
};

// Holds back the answers given it until the test opens it: for a state a test must see before an
// answer arrives, however long the test takes to look. Once open it lets every held answer go and
// holds no more.
class AnswerGate : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] bool isOpen() const { return m_open; }
    void open();

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// What a route answers. Build with the factories; adjust with the with… functions.
struct HttpResponse {
    enum class Delivery {
        Complete,
        Chunked,
        // A held-open text/event-stream response the test feeds through ServerSentEventStream.
        EventStream,
        // Chunked, each chunk made by `nextChunk` only once the connection has sent most of the one
        // before, so a body of any length costs the service no memory.
        Generated,
        // Closes the connection without writing a byte. QNetworkAccessManager quietly retries an
        // unanswered request a few times, so expect several recorded attempts.
        DropWithoutAnswer,
        // Writes the status line and part of a header field, then closes.
        DropAfterPartialHeaders,
        // The body without a length or chunks; closing the connection ends it.
        UntilClose,
    };

    int status = 200;
    RawHeaders headers;
    QByteArray body;
    QList<QByteArray> chunks;
    std::chrono::milliseconds delay { 0 };
    std::shared_ptr<AnswerGate> gate;
    Delivery delivery = Delivery::Complete;
    std::function<void(ServerSentEventStream *)> onStreamOpened;
    // Given the body bytes written so far, the next chunk; an empty one ends the body.
    std::function<QByteArray(qint64 written)> nextChunk;

    [[nodiscard]] static HttpResponse of(int status, QByteArray body = {}, QByteArray contentType = {});
    [[nodiscard]] static HttpResponse json(const QJsonValue &value, int status = 200);
    [[nodiscard]] static HttpResponse chunked(QList<QByteArray> chunks, QByteArray contentType = {});
    // onOpened runs once the stream's headers are written, before any test code sees the stream.
    [[nodiscard]] static HttpResponse eventStream(std::function<void(ServerSentEventStream *)> onOpened = {});
    // The body is written as the client takes it, at the pace of the connection (Delivery::Generated).
    [[nodiscard]] static HttpResponse generated(
        std::function<QByteArray(qint64 written)> nextChunk, QByteArray contentType = {});
    // A held-open chunked answer: `opening` at once, then one byte of `drip` every `interval`, from its
    // start again at its end, for as long as the client stays. Each byte is news to an idle time-out.
    [[nodiscard]] static HttpResponse dripping(
        QByteArray opening, QByteArray drip, std::chrono::milliseconds interval, QByteArray contentType);
    // The body ends where the connection closes, as an HTTP/1.0 server or a proxy may frame it.
    [[nodiscard]] static HttpResponse untilClose(int status, QByteArray body, QByteArray contentType = {});
    [[nodiscard]] static HttpResponse dropConnection();
    [[nodiscard]] static HttpResponse dropAfterPartialHeaders();

    [[nodiscard]] HttpResponse withHeader(QByteArray name, QByteArray value) const;
    // The answer starts only after this delay; later requests on the same connection wait behind it.
    [[nodiscard]] HttpResponse withDelay(std::chrono::milliseconds delay) const;
    // The answer starts only once the gate is open (and any delay has passed after that); later
    // requests on the same connection wait behind it.
    [[nodiscard]] HttpResponse heldBy(std::shared_ptr<AnswerGate> gate) const;
};

[[nodiscard]] QByteArray httpReasonPhrase(int status);

// Any JSON value as compact text, including the bare strings, numbers and null that QJsonDocument
// cannot hold on its own.
[[nodiscard]] QByteArray toJsonBytes(const QJsonValue &value);

// A held-open server-sent-events response. It outlives its connection so tests can still inspect it.
class ServerSentEventStream : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] const RecordedRequest &request() const { return m_request; }
    [[nodiscard]] bool isOpen() const;

    // One event frame; multi-line data becomes one data: line per line as the format requires.
    // Returns false once the stream has ended or the client went away.
    bool send(const QByteArray &event, const QByteArray &data);
    // Bytes written as they are, for comments, odd framing or frames split across writes.
    bool sendRaw(const QByteArray &bytes);
    // Finishes the response cleanly; the connection stays open for further requests.
    void end();
    // Closes the connection without finishing the response.
    void abort();

Q_SIGNALS:
    void closed();

private:
    friend class FakeHttpService;
    friend class HttpConnection;
    ServerSentEventStream(RecordedRequest request, HttpConnection *connection, QObject *parent);
    void markClosed();

    RecordedRequest m_request;
    QPointer<HttpConnection> m_connection;
    bool m_open = true;
};

using Responder = std::function<HttpResponse(const RecordedRequest &)>;

enum class PathMatch { Exact, Prefix, Pattern };

// One scripted endpoint. Paths compare with the path as sent, percent-encoding included. Until told
// otherwise a route answers 200 with an empty body.
class Route {
public:
    Route &respond(HttpResponse response);
    Route &respondWith(Responder responder);
    // One response per call; the last one answers every call after the list runs out.
    Route &respondInSequence(QList<HttpResponse> responses);
    // Bodies larger than this are only counted and hashed, so uploads of hundreds of megabytes
    // don't have to fit in the test's memory.
    Route &storeBodiesUpTo(qint64 bytes);
    // Takes request bodies in at most `bytes` every `interval`, as a slow link would, so the client's
    // upload waits on the connection.
    Route &readBodiesAt(qint64 bytes, std::chrono::milliseconds interval);

private:
    friend class FakeHttpService;
    friend class HttpConnection;
    Route(QByteArray method, const QString &path, PathMatch match);
    [[nodiscard]] bool matches(const QByteArray &method, const QByteArray &rawPath) const;
    [[nodiscard]] HttpResponse answer(const RecordedRequest &request) const;

    QByteArray m_method;
    QString m_path;
    PathMatch m_match;
    QRegularExpression m_pattern;
    Responder m_responder;
    std::optional<qint64> m_storedBodyLimit;
    std::optional<std::pair<qint64, std::chrono::milliseconds>> m_bodyPace;
};

// A scripted HTTP/1.1 service on 127.0.0.1 with an ephemeral port. Unrouted requests answer 404.
class FakeHttpService : public QObject {
    Q_OBJECT

public:
    // Port 0 takes an ephemeral port; a fixed one serves a client whose addresses are compiled in.
    explicit FakeHttpService(QObject *parent = nullptr, quint16 port = 0);
    ~FakeHttpService() override;

    // A long-running service answers from its routes alone; keeping every request would grow without end.
    void setKeepsRequests(bool keeps) { m_keepsRequests = keeps; }
    // Every answer says "Connection: close" and the connection closes once it is written, as some
    // company proxies do.
    void setClosesAfterEachAnswer(bool closes) { m_closesAfterEachAnswer = closes; }

    [[nodiscard]] QUrl baseUrl() const;
    // Where the REST client's paths start, as the application's client is configured with it.
    [[nodiscard]] QString apiRoot() const { return baseUrl().toString() + QStringLiteral("/api"); }
    [[nodiscard]] QUrl url(const QString &pathAndQuery) const;

    // method "*" matches every method. When several routes match, the one added last answers, so a
    // test can override a default route halfway through.
    Route &route(const QByteArray &method, const QString &path, PathMatch match = PathMatch::Exact);

    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString &rawPath) const;
    [[nodiscard]] QList<ServerSentEventStream *> eventStreams() const { return m_eventStreams; }
    [[nodiscard]] int openConnectionCount() const { return int(m_openConnections.size()); }
    // Whether the connection of that id (RecordedRequest::connectionId) is still open.
    [[nodiscard]] bool isConnectionOpen(int connectionId) const { return m_openConnections.contains(connectionId); }

Q_SIGNALS:
    void requestReceived(int index);
    void eventStreamOpened(kestrelune::test::ServerSentEventStream *stream);

private:
    friend class HttpConnection;
    void acceptConnections();
    [[nodiscard]] const Route *findRoute(const QByteArray &method, const QByteArray &rawPath) const;
    // Stamps the request's arrival time.
    void record(RecordedRequest &request);
    ServerSentEventStream *createEventStream(const RecordedRequest &request, HttpConnection *connection);
    void announceEventStream(
        ServerSentEventStream *stream, const std::function<void(ServerSentEventStream *)> &onOpened);
    void connectionClosed(int connectionId);

    QTcpServer m_server;
    QElapsedTimer m_clock;
    std::vector<std::unique_ptr<Route>> m_routes;
    QList<RecordedRequest> m_requests;
    QList<ServerSentEventStream *> m_eventStreams;
    int m_nextConnectionId = 1;
    // By id.
    QSet<int> m_openConnections;
    bool m_keepsRequests = true;
    bool m_closesAfterEachAnswer = false;
};

} // namespace kestrelune::test
