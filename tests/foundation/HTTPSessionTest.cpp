#include "support/FakeConnectivityMonitor.h"
#include "support/TaskWaiting.h"

#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "foundation/TransportError.h"
#include "loopback/FakeHttpService.h"
#include "model/CreateRecordingResponse.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Greeting {
    QString text;

    [[nodiscard]] static Greeting decode(const JSONObjectReader &reader)
    {
        return Greeting { reader.required<QString>(u"text") };
    }

    bool operator==(const Greeting &) const = default;
};

// A port nobody listens on: taken from the system, then given back.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QString closedRoot()
{
    return u"http://127.0.0.1:"_s + QString::number(closedPort()) + u"/api"_s;
}

const auto hello = HttpResponse::json(QJsonObject { { u"text"_s, u"hello"_s } });

constexpr qint64 bodyLimit = 1024;

// A JSON answer whose chunks are written and then held open: the body never ends, so a client can
// only finish by refusing it.
HttpResponse endlessChunkedAnswer(qint64 bytesSent)
{
    return HttpResponse::eventStream([bytesSent](ServerSentEventStream *stream) {
        stream->sendRaw(QByteArray(bytesSent, '1'));
    }).withHeader("Content-Type", "application/json");
}

// The kinds of exchange the REST client runs, each with the answer time-out that fits it.
enum class Exchange { jsonGet, jsonPost, listPage, formData, storageUpload };

// Short answer time-outs, so an answer that never ends is seen to end in a test's time.
const AnswerTimeouts shortTimeouts { 300ms, 900ms };

// Ends a call that nothing else ends, long after any time-out under test.
CancellationToken cancelledAfter(std::chrono::milliseconds delay)
{
    CancellationToken token;
    QTimer::singleShot(delay, [token]() mutable { token.cancel(); });
    return token;
}

QCoro::Task<void> run(APIClient &client, Exchange exchange, QString file, CancellationToken cancellation)
{
    // Each task is made in a statement of its own: g++ 12 mishandles temporaries inside co_await.
    switch (exchange) {
    case Exchange::jsonGet: {
        auto call = client.request<Greeting>(u"/greeting"_s, HTTPMethod::get, std::nullopt, true, cancellation);
        co_await std::move(call);
        break;
    }
    case Exchange::jsonPost: {
        const QJsonObject body { { u"email"_s, u"ada@example.com"_s } };
        auto call = client.request<Greeting>(u"/auth/check-email"_s, HTTPMethod::post, body, true, cancellation);
        co_await std::move(call);
        break;
    }
    case Exchange::listPage: {
        auto call = client.fetchRecordings(1, std::nullopt, std::nullopt, cancellation);
        co_await std::move(call);
        break;
    }
    case Exchange::formData: {
        const FormFields fields { { u"title"_s, u"Notes"_s } };
        auto call = client.uploadFormData<Greeting>(u"/recordings/new"_s, fields, cancellation);
        co_await std::move(call);
        break;
    }
    case Exchange::storageUpload: {
        const QString address = client.baseURL() + u"/bucket/audio.m4a"_s;
        auto call = client.uploadToS3(address, file, u"audio/m4a"_s, false, cancellation);
        co_await std::move(call);
        break;
    }
    }
}

} // namespace

Q_DECLARE_METATYPE(Exchange)

// The session under the REST client: time-outs, waiting for connectivity, cancellation, and how a
// failed exchange reaches the caller.
class HTTPSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void configurationsMatchTheirUse()
    {
        const SessionConfiguration standard { 10s, 3600s, true };
        const SessionConfiguration oneOff { 30s, 30s, false };
        QCOMPARE(SessionConfiguration::standard(), standard);
        QCOMPARE(SessionConfiguration::oneOff(), oneOff);
    }

    void failedExchangesAreTransportErrors_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<TransportError::Kind>("kind");
        QTest::newRow("connection refused") << false << HttpResponse() << TransportError::Kind::cannotConnectToHost;
        QTest::newRow("closed without an answer")
            << true << HttpResponse::dropConnection() << TransportError::Kind::connectionLost;
        QTest::newRow("closed inside the headers")
            << true << HttpResponse::dropAfterPartialHeaders() << TransportError::Kind::connectionLost;
    }

    void failedExchangesAreTransportErrors()
    {
        QFETCH(bool, listening);
        QFETCH(HttpResponse, response);
        QFETCH(TransportError::Kind, kind);
        FakeHttpService service;
        service.route("GET", u"/api/greeting"_s).respond(response);
        APIClient client(listening ? service.apiRoot() : closedRoot(),
            HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });

        const auto error = failureOf<TransportError>(client.request<Greeting>(u"/greeting"_s, HTTPMethod::get));

        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
    }

    void aRequestIsSentOnceWhenItsConnectionCloses_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<HttpResponse>("response");
        QTest::newRow("POST, closed without an answer") << QByteArray("POST") << HttpResponse::dropConnection();
        QTest::newRow("PATCH, closed without an answer") << QByteArray("PATCH") << HttpResponse::dropConnection();
        QTest::newRow("POST, closed inside the headers")
            << QByteArray("POST") << HttpResponse::dropAfterPartialHeaders();
    }

    // A sign-in check or a new note whose connection is reset before the answer must not reach the
    // service a second time behind the caller's back: it fails once, as a lost connection.
    void aRequestIsSentOnceWhenItsConnectionCloses()
    {
        QFETCH(QByteArray, method);
        QFETCH(HttpResponse, response);
        const std::optional<QByteArray> body = QByteArray(R"({"email":"ada@example.com"})");
        FakeHttpService service;
        service.route(method, u"/api/auth/check-email"_s).respond(response);
        const auto session = HTTPSession::create(SessionConfiguration::standard());

        const auto error = failureOf<TransportError>(
            session->send(QNetworkRequest(service.url(u"/api/auth/check-email"_s)), method, body));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::connectionLost);
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().body, body.value_or(QByteArray()));

        // The same request answered goes through whole.
        service.route(method, u"/api/auth/check-email"_s).respond(HttpResponse::json(QJsonObject {}));
        const HTTPResponse answered
            = waitForTask(session->send(QNetworkRequest(service.url(u"/api/auth/check-email"_s)), method, body));
        QCOMPARE(answered.statusCode, std::optional(200));
        QCOMPARE(service.requests().last().body, body.value_or(QByteArray()));
    }

    void requestIdleTimeOutEndsAStalledExchange()
    {
        FakeHttpService service;
        service.route("GET", u"/slow"_s).respond(hello.withDelay(10s));
        const auto session = HTTPSession::create(SessionConfiguration::standard());
        QNetworkRequest request(service.url(u"/slow"_s));
        request.setTransferTimeout(150);

        const auto error = failureOf<TransportError>(session->send(request, "GET", std::nullopt));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::timedOut);
    }

    void sessionIdleTimeOutAppliesToRequestsWithoutTheirOwn()
    {
        FakeHttpService service;
        service.route("GET", u"/slow"_s).respond(hello.withDelay(10s));
        const auto session = HTTPSession::create({ 150ms, 3600s, false });

        const auto error
            = failureOf<TransportError>(session->send(QNetworkRequest(service.url(u"/slow"_s)), "GET", std::nullopt));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::timedOut);
    }

    void resourceTimeOutBoundsTheWholeExchange()
    {
        FakeHttpService service;
        service.route("GET", u"/slow"_s).respond(hello.withDelay(10s));
        const auto session = HTTPSession::create({ 10s, 200ms, false });

        const auto error
            = failureOf<TransportError>(session->send(QNetworkRequest(service.url(u"/slow"_s)), "GET", std::nullopt));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::timedOut);
        QCOMPARE(service.requests().size(), 1);
    }

    void answerTimeOutEndsAnAnswerThatDrips_data()
    {
        QTest::addColumn<Exchange>("exchange");
        QTest::addColumn<std::chrono::milliseconds>("timeout");
        QTest::newRow("JSON GET") << Exchange::jsonGet << shortTimeouts.ordinary;
        QTest::newRow("JSON POST") << Exchange::jsonPost << shortTimeouts.ordinary;
        QTest::newRow("list page") << Exchange::listPage << shortTimeouts.list;
        QTest::newRow("multipart form") << Exchange::formData << shortTimeouts.ordinary;
        QTest::newRow("storage upload") << Exchange::storageUpload << shortTimeouts.ordinary;
    }

    // A service that answers with a byte every 50 ms never lets the idle time-out fire; the answer's
    // own time-out ends the exchange with the usual time-out.
    void answerTimeOutEndsAnAnswerThatDrips()
    {
        QFETCH(Exchange, exchange);
        QFETCH(std::chrono::milliseconds, timeout);
        FakeHttpService service;
        service.route("*", u"/api/"_s, PathMatch::Prefix)
            .respond(HttpResponse::dripping({}, " ", 50ms, "application/json"));
        QTemporaryDir folder;
        const QString file = folder.filePath(u"audio.m4a"_s);
        QFile audio(file);
        QVERIFY(audio.open(QIODevice::WriteOnly) && audio.write(QByteArray(64 * 1024, 'a')) > 0);
        audio.close();
        APIClient client(
            service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; }, shortTimeouts);
        QElapsedTimer clock;
        clock.start();

        const auto error = failureOf<TransportError>(run(client, exchange, file, cancelledAfter(20s)));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::timedOut);
        QCOMPARE(error->errorDescription(), u"The request timed out."_s);
        // Timers may fire a few per cent early.
        QVERIFY(clock.elapsed() >= timeout.count() * 9 / 10);
        QCOMPARE(service.requests().size(), 1);
    }

    // The answer's time-out starts once the other side has the body: an upload that crosses a slow
    // link for longer than that still arrives.
    void aSlowUploadTakesTheTimeItNeeds()
    {
        FakeHttpService service;
        service.route("PUT", u"/api/bucket/audio.m4a"_s).readBodiesAt(32 * 1024, 20ms).respond(HttpResponse::of(200));
        QTemporaryDir folder;
        const QString file = folder.filePath(u"audio.m4a"_s);
        QFile audio(file);
        const QByteArray bytes(1024 * 1024, 'a');
        QVERIFY(audio.open(QIODevice::WriteOnly) && audio.write(bytes) == bytes.size());
        audio.close();
        APIClient client(
            service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; }, shortTimeouts);
        QElapsedTimer clock;
        clock.start();

        waitForTask(run(client, Exchange::storageUpload, file, cancelledAfter(20s)));

        QVERIFY(clock.elapsed() > 2 * shortTimeouts.ordinary.count());
        QCOMPARE(service.requests().first().bodySize, bytes.size());
    }

    void cancellingAbortsTheExchange()
    {
        FakeHttpService service;
        service.route("GET", u"/api/greeting"_s).respond(hello.withDelay(10s));
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        CancellationToken token;
        connect(&service, &FakeHttpService::requestReceived, this, [token]() mutable { token.cancel(); });

        const auto error = failureOf<TransportError>(
            client.request<Greeting>(u"/greeting"_s, HTTPMethod::get, std::nullopt, true, token));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::cancelled);
    }

    void cancelledTokenSendsNothing()
    {
        FakeHttpService service;
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        CancellationToken token;
        token.cancel();

        const auto error = failureOf<TransportError>(
            client.request<Greeting>(u"/greeting"_s, HTTPMethod::get, std::nullopt, true, token));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::cancelled);
        QVERIFY(service.requests().isEmpty());
    }

    void waitsForConnectivityBeforeSending()
    {
        FakeHttpService service;
        service.route("GET", u"/api/greeting"_s).respond(hello);
        const auto monitor = std::make_shared<FakeConnectivityMonitor>(false);
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard(), monitor),
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });

        auto pending = client.request<Greeting>(u"/greeting"_s, HTTPMethod::get);
        QTest::qWait(100);
        QVERIFY(service.requests().isEmpty());
        monitor->setAvailable(true);

        QCOMPARE(waitForTask(std::move(pending)), Greeting { u"hello"_s });
        QCOMPARE(service.requests().size(), 1);
    }

    void waitingForConnectivityEndsAtTheResourceTimeOut()
    {
        FakeHttpService service;
        const auto monitor = std::make_shared<FakeConnectivityMonitor>(false);
        const auto session = HTTPSession::create({ 10s, 150ms, true }, monitor);

        const auto error
            = failureOf<TransportError>(session->send(QNetworkRequest(service.url(u"/x"_s)), "GET", std::nullopt));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::timedOut);
        QVERIFY(service.requests().isEmpty());
    }

    void cancellingEndsTheWaitForConnectivity()
    {
        FakeHttpService service;
        const auto monitor = std::make_shared<FakeConnectivityMonitor>(false);
        const auto session = HTTPSession::create(SessionConfiguration::standard(), monitor);
        CancellationToken token;
        QTimer::singleShot(50ms, this, [token]() mutable { token.cancel(); });

        const auto error = failureOf<TransportError>(
            session->send(QNetworkRequest(service.url(u"/x"_s)), "GET", std::nullopt, token));

        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::cancelled);
        QVERIFY(service.requests().isEmpty());
    }

    // Were the one-off session to wait like the shared one, these requests would sit until the
    // network returned; the checks give up after a few seconds instead.
    void oneOffSessionDoesNotWaitForConnectivity()
    {
        FakeHttpService service;
        service.route("POST", u"/api/recordings/new-blank"_s).respond(hello);
        const auto offline = std::make_shared<FakeConnectivityMonitor>(false);
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard(), offline),
            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });

        auto pending = client.request<Greeting>(u"/recordings/new-blank"_s, HTTPMethod::post, std::nullopt, false);

        QTRY_COMPARE(service.requests().size(), 1);
        QCOMPARE(waitForTask(std::move(pending)), Greeting { u"hello"_s });
    }

    void oneOffSessionFailsFastWithoutAService()
    {
        const auto offline = std::make_shared<FakeConnectivityMonitor>(false);
        APIClient client(closedRoot(), HTTPSession::create(SessionConfiguration::standard(), offline),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; });

        auto pending = client.request<Greeting>(u"/auth/realtime-proxy-token"_s, HTTPMethod::get, std::nullopt, false);

        QTRY_VERIFY(pending.isReady());
        const auto error = failureOf<TransportError>(std::move(pending));
        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::cannotConnectToHost);
    }

    void deliversTheAnswerAfterTheClientIsReleased()
    {
        FakeHttpService service;
        service.route("GET", u"/api/greeting"_s).respond(hello.withDelay(100ms));
        auto client
            = std::make_unique<APIClient>(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });

        auto pending = client->request<Greeting>(u"/greeting"_s, HTTPMethod::get);
        client.reset();

        QCOMPARE(waitForTask(std::move(pending)), Greeting { u"hello"_s });
    }

    void stopsReadingAnAnswerPastTheLimit_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<bool>("exceeds");
        // Only the first part of the announced body is ever sent.
        QTest::newRow("announced length past the limit")
            << HttpResponse::of(200, QByteArray(16, '1'))
                   .withHeader("Content-Length", QByteArray::number(bodyLimit + 1))
            << true;
        QTest::newRow("chunked body past the limit") << endlessChunkedAnswer(4 * bodyLimit) << true;
        QTest::newRow("body at the limit") << HttpResponse::of(200, QByteArray(bodyLimit, '1')) << false;
        QTest::newRow("chunked body at the limit")
            << HttpResponse::chunked({ QByteArray(bodyLimit / 2, '1'), QByteArray(bodyLimit / 2, '1') }) << false;
    }

    void stopsReadingAnAnswerPastTheLimit()
    {
        QFETCH(HttpResponse, response);
        QFETCH(bool, exceeds);
        FakeHttpService service;
        service.route("GET", u"/numbers"_s).respond(response);
        const auto session = HTTPSession::create(SessionConfiguration::standard());

        auto pending = session->send(QNetworkRequest(service.url(u"/numbers"_s)), "GET", std::nullopt, {}, bodyLimit);

        // Well before the session's ten-second idle time-out would end an exchange left waiting.
        QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 5000);
        const HTTPResponse answer = waitForTask(std::move(pending));
        QCOMPARE(answer.statusCode, std::optional<int>(200));
        QCOMPARE(answer.exceededSizeLimit, exceeds);
        QCOMPARE(answer.body, exceeds ? QByteArray() : QByteArray(bodyLimit, '1'));
        if (exceeds) {
            // The client hung up instead of waiting for the rest.
            QTRY_COMPARE(service.openConnectionCount(), 0);
        }
    }

    // Many megabytes, as the list of every note is, come whole and in order, with their length
    // announced (room made for all of it at once) or not.
    void deliversALargeAnswerWhole_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced length") << true;
        QTest::newRow("chunked") << false;
    }

    void deliversALargeAnswerWhole()
    {
        QFETCH(bool, announced);
        QByteArray body(3 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (qsizetype index = 0; index < body.size(); ++index) {
            body[index] = char((index * 7 + index / 4096) % 251);
        }
        QList<QByteArray> pieces;
        for (qsizetype start = 0; start < body.size(); start += 700 * 1024) {
            pieces.append(body.mid(start, 700 * 1024));
        }
        FakeHttpService service;
        service.route("GET", u"/notes"_s)
            .respond(announced ? HttpResponse::of(200, body) : HttpResponse::chunked(pieces));
        const auto session = HTTPSession::create(SessionConfiguration::standard());

        const HTTPResponse answer = waitForTask(
            session->send(QNetworkRequest(service.url(u"/notes"_s)), "GET", std::nullopt, {}, 2 * body.size()));
        QCOMPARE(answer.statusCode, std::optional<int>(200));
        QVERIFY(!answer.exceededSizeLimit);
        QCOMPARE(answer.body.size(), body.size());
        QVERIFY(answer.body == body);
    }

    void streamHandsTheBodyOverAsItArrives()
    {
        FakeHttpService service;
        service.route("POST", u"/stream"_s).respond(HttpResponse::eventStream());
        const auto session = HTTPSession::create(SessionConfiguration::standard());
        const auto stream = session->openStream(QNetworkRequest(service.url(u"/stream"_s)), "POST", QByteArray("{}"));

        QCOMPARE(waitForTask(stream->statusCode()), 200);
        QTRY_COMPARE(service.eventStreams().size(), 1);
        ServerSentEventStream *answer = service.eventStreams().first();
        answer->sendRaw("first");
        QCOMPARE(waitForTask(stream->read()), "first");
        answer->sendRaw("second");
        answer->end();
        QByteArray rest;
        for (QByteArray bytes = waitForTask(stream->read()); !bytes.isEmpty(); bytes = waitForTask(stream->read())) {
            rest += bytes;
        }
        QCOMPARE(rest, "second");
        QCOMPARE(service.requests().first().body, "{}");
    }

    void cancellingAStreamAbortsItsExchange()
    {
        FakeHttpService service;
        service.route("GET", u"/stream"_s).respond(HttpResponse::eventStream());
        CancellationToken cancellation;
        const auto stream
            = HTTPSession::create(SessionConfiguration::standard())
                  ->openStream(QNetworkRequest(service.url(u"/stream"_s)), "GET", std::nullopt, cancellation);
        QCOMPARE(waitForTask(stream->statusCode()), 200);
        QTRY_COMPARE(service.eventStreams().size(), 1);

        cancellation.cancel();

        const auto error = failureOf<TransportError>(stream->read());
        QVERIFY(error);
        QCOMPARE(error->kind(), TransportError::Kind::cancelled);
        QTRY_VERIFY(!service.eventStreams().first()->isOpen());
    }

    void systemMonitorCountsLoopbackAsAvailable()
    {
        const SystemConnectivityMonitor monitor;
        QVERIFY(monitor.isAvailable(QUrl(u"http://127.0.0.1:8080/api"_s)));
        QVERIFY(monitor.isAvailable(QUrl(u"http://localhost/api"_s)));
        QVERIFY(monitor.isAvailable(QUrl(u"http://[::1]:9/"_s)));
    }
};

KESTRELUNE_TEST_CLASS(HTTPSessionTest)

#include "HTTPSessionTest.moc"
