#include "loopback/FakeHttpService.h"
#include "EventStreamReader.h"
#include "ReplyWaiting.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using ReplyPointer = std::unique_ptr<QNetworkReply>;

ReplyPointer send(
    QNetworkAccessManager &network, const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    return ReplyPointer(network.sendCustomRequest(QNetworkRequest(url), method, body));
}

// Writes the pieces with a turn of the event loop between them, so the service sees the request
// arrive in fragments, then reads until the service closes the connection.
QByteArray exchangeRaw(const QUrl &baseUrl, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(baseUrl.host(), static_cast<quint16>(baseUrl.port()));
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        QCoreApplication::processEvents();
    }
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    if (socket.state() == QAbstractSocket::ConnectedState) {
        disconnected.wait(5000);
    }
    return received + socket.readAll();
}

QList<QByteArray> split(const QByteArray &wire, qsizetype pieceSize)
{
    if (pieceSize == 0) {
        return { wire };
    }
    QList<QByteArray> pieces;
    for (qsizetype start = 0; start < wire.size(); start += pieceSize) {
        pieces.append(wire.mid(start, pieceSize));
    }
    return pieces;
}

QList<int> statusCodesIn(const QByteArray &wire)
{
    QList<int> codes;
    qsizetype position = wire.indexOf("HTTP/1.1 ");
    while (position >= 0) {
        codes.append(wire.mid(position + 9, 3).toInt());
        position = wire.indexOf("HTTP/1.1 ", position + 1);
    }
    return codes;
}

} // namespace

class FakeHttpServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routesByMethodAndPath_data()
    {
        QTest::addColumn<QByteArray>("routeMethod");
        QTest::addColumn<QString>("routePath");
        QTest::addColumn<PathMatch>("match");
        QTest::addColumn<QByteArray>("requestMethod");
        QTest::addColumn<QString>("requestPath");
        QTest::addColumn<int>("expectedStatus");

        QTest::newRow("exact") << "GET"_ba << u"/items"_s << PathMatch::Exact << "GET"_ba << u"/items"_s << 200;
        QTest::newRow("exact is not prefix")
            << "GET"_ba << u"/items"_s << PathMatch::Exact << "GET"_ba << u"/items/1"_s << 404;
        QTest::newRow("query ignored") << "GET"_ba << u"/items"_s << PathMatch::Exact << "GET"_ba << u"/items?page=2"_s
                                       << 200;
        QTest::newRow("other method") << "GET"_ba << u"/items"_s << PathMatch::Exact << "POST"_ba << u"/items"_s << 404;
        QTest::newRow("any method") << "*"_ba << u"/items"_s << PathMatch::Exact << "DELETE"_ba << u"/items"_s << 200;
        QTest::newRow("prefix") << "GET"_ba << u"/items/"_s << PathMatch::Prefix << "GET"_ba << u"/items/42/x"_s << 200;
        QTest::newRow("pattern") << "PUT"_ba << u"/items/\\d+"_s << PathMatch::Pattern << "PUT"_ba << u"/items/42"_s
                                 << 200;
        QTest::newRow("pattern must match whole path")
            << "PUT"_ba << u"/items/\\d+"_s << PathMatch::Pattern << "PUT"_ba << u"/items/42/x"_s << 404;
        QTest::newRow("encoded slash stays encoded")
            << "GET"_ba << u"/notes/a%2Fb"_s << PathMatch::Exact << "GET"_ba << u"/notes/a%2Fb"_s << 200;
        QTest::newRow("encoded slash is not a separator")
            << "GET"_ba << u"/notes/a/b"_s << PathMatch::Exact << "GET"_ba << u"/notes/a%2Fb"_s << 404;
    }

    void routesByMethodAndPath()
    {
        QFETCH(QByteArray, routeMethod);
        QFETCH(QString, routePath);
        QFETCH(PathMatch, match);
        QFETCH(QByteArray, requestMethod);
        QFETCH(QString, requestPath);
        QFETCH(int, expectedStatus);

        FakeHttpService service;
        service.route(routeMethod, routePath, match).respond(HttpResponse::of(200, "routed"));
        QNetworkAccessManager network;
        const auto reply = send(network, requestMethod, service.url(requestPath));
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(statusOf(reply.get()), expectedStatus);
        QCOMPARE(reply->readAll(), expectedStatus == 200 ? "routed"_ba : QByteArray());
        QCOMPARE(service.requests().size(), 1);
    }

    void newestMatchingRouteAnswers()
    {
        FakeHttpService service;
        service.route("*", u"/"_s, PathMatch::Prefix).respond(HttpResponse::of(200, "default"));
        service.route("GET", u"/status"_s).respond(HttpResponse::of(503, "override"));
        QNetworkAccessManager network;

        const auto overridden = send(network, "GET", service.url(u"/status"_s));
        const auto other = send(network, "GET", service.url(u"/other"_s));
        QVERIFY(waitForFinished(overridden.get()));
        QVERIFY(waitForFinished(other.get()));
        QCOMPARE(statusOf(overridden.get()), 503);
        QCOMPARE(other->readAll(), "default"_ba);
    }

    void recordsRequestAsSent()
    {
        FakeHttpService service;
        QSignalSpy received(&service, &FakeHttpService::requestReceived);
        const QByteArray body = R"({"title":"Groceries","count":3})"_ba;

        QNetworkAccessManager network;
        QNetworkRequest request(service.url(u"/upload/a%20b?x=1&name=J%C3%BCrgen&flag"_s));
        request.setRawHeader("X-Custom", "One");
        request.setRawHeader("x-other", "two");
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const ReplyPointer reply(network.post(request, body));
        QVERIFY(waitForFinished(reply.get()));

        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), 0);
        const RecordedRequest &recorded = service.requests().first();
        QCOMPARE(recorded.method, "POST"_ba);
        QCOMPARE(recorded.target, "/upload/a%20b?x=1&name=J%C3%BCrgen&flag"_ba);
        QCOMPARE(recorded.rawPath, "/upload/a%20b"_ba);
        QCOMPARE(recorded.path, u"/upload/a b"_s);
        QCOMPARE(recorded.rawQuery, "x=1&name=J%C3%BCrgen&flag"_ba);
        QCOMPARE(recorded.query.queryItemValue(u"name"_s, QUrl::FullyDecoded), u"Jürgen"_s);
        QVERIFY(recorded.query.hasQueryItem(u"flag"_s));
        QCOMPARE(recorded.headers.value("x-custom"), "One"_ba);
        QCOMPARE(recorded.headers.value("X-OTHER"), "two"_ba);
        QVERIFY(recorded.headers.value("X-Missing").isNull());

        QList<QByteArray> names;
        for (const auto &entry : recorded.headers.entries()) {
            names.append(entry.first);
        }
        QVERIFY(names.contains("x-other"_ba));
        QVERIFY(names.indexOf("X-Custom"_ba) < names.indexOf("x-other"_ba));

        QCOMPARE(recorded.body, body);
        QVERIFY(recorded.bodyStored);
        QCOMPARE(recorded.bodySize, body.size());
        QCOMPARE(recorded.bodySha256, QCryptographicHash::hash(body, QCryptographicHash::Sha256));
        QCOMPARE(recorded.jsonBody().object().value(u"count"_s).toInt(), 3);
    }

    void keepsOneConnectionForSequentialRequests()
    {
        FakeHttpService service;
        service.route("GET", u"/ping"_s).respond(HttpResponse::of(200, "pong"));
        QNetworkAccessManager network;
        for (int i = 0; i < 3; ++i) {
            const auto reply = send(network, "GET", service.url(u"/ping"_s));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->readAll(), "pong"_ba);
        }
        QCOMPARE(service.requests().size(), 3);
        QCOMPARE(service.requests().at(1).connectionId, service.requests().at(0).connectionId);
        QCOMPARE(service.requests().at(2).connectionId, service.requests().at(0).connectionId);
        QCOMPARE(service.openConnectionCount(), 1);
        QVERIFY(service.requests().at(0).arrivedAt <= service.requests().at(2).arrivedAt);
    }

    void parsesRequestsArrivingInPieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("expectedBodies");

        const QByteArray closing = "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const QByteArray withLength = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
        const QByteArray chunked = "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
        const QByteArray emptyChunked = "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
        for (const qsizetype pieceSize : { 0, 1, 7 }) {
            const QByteArray how = pieceSize == 0 ? "one write"_ba : "pieces of " + QByteArray::number(pieceSize);
            QTest::addRow("content length, %s", how.constData())
                << split(withLength + closing, pieceSize) << QList<QByteArray> { "hello", "" };
            QTest::addRow("chunked, %s", how.constData())
                << split(chunked + closing, pieceSize) << QList<QByteArray> { "hello world", "" };
            QTest::addRow("pipelined mix, %s", how.constData()) << split(chunked + withLength + emptyChunked + closing,
                pieceSize) << QList<QByteArray> { "hello world", "hello", "", "" };
        }
    }

    void parsesRequestsArrivingInPieces()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, expectedBodies);

        FakeHttpService service;
        service.route("*", u"/"_s, PathMatch::Prefix).respondWith([](const RecordedRequest &request) {
            return HttpResponse::of(200, request.body);
        });
        const QByteArray answer = exchangeRaw(service.baseUrl(), pieces);

        QList<QByteArray> bodies;
        for (const RecordedRequest &request : service.requests()) {
            bodies.append(request.body);
            QCOMPARE(request.bodySize, request.body.size());
        }
        QCOMPARE(bodies, expectedBodies);
        QCOMPARE(statusCodesIn(answer), QList<int>(expectedBodies.size(), 200));
        QVERIFY(answer.contains("Content-Length: 11\r\n\r\nhello world") || !expectedBodies.contains("hello world"));
        QCOMPARE(service.requests().first().headers.contains("X-Trailer"), false);
    }

    void rejectsMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QList<int>>("expectedStatuses");

        QTest::newRow("garbage request line") << "GARBAGE\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("not HTTP/1") << "GET / SPDY/3\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("negative length") << "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("conflicting lengths")
            << "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"_ba << QList<int> { 400 };
        QTest::newRow("unknown transfer coding")
            << "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("bad chunk size") << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"_ba
                                        << QList<int> { 400 };
        QTest::newRow("chunk longer than announced")
            << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("folded header") << "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n"_ba << QList<int> { 400 };
        QTest::newRow("endless line") << QByteArray(70 * 1024, 'a') << QList<int> { 400 };
        QTest::newRow("valid request answered first")
            << "GET /fine HTTP/1.1\r\n\r\nGARBAGE\r\n\r\n"_ba << QList<int> { 200, 400 };
    }

    void rejectsMalformedRequests()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QList<int>, expectedStatuses);

        FakeHttpService service;
        service.route("*", u"/"_s, PathMatch::Prefix).respond(HttpResponse::of(200, "ok"));
        const QByteArray answer = exchangeRaw(service.baseUrl(), { wire });
        QCOMPARE(statusCodesIn(answer), expectedStatuses);
        QCOMPARE(service.requests().size(), expectedStatuses.size() - 1);
    }

    void answersExpectContinueBeforeTheBody()
    {
        FakeHttpService service;
        service.route("PUT", u"/blob"_s).respond(HttpResponse::of(201));
        QTcpSocket socket;
        socket.connectToHost(service.baseUrl().host(), static_cast<quint16>(service.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write("PUT /blob HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");

        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        QTRY_COMPARE(received, "HTTP/1.1 100 Continue\r\n\r\n"_ba);
        QVERIFY(service.requests().isEmpty());

        socket.write("data");
        QTRY_VERIFY(received.contains("HTTP/1.1 201 Created\r\n"));
        QCOMPARE(service.requests().first().body, "data"_ba);
    }

    void storesOrHashesBodiesByRouteLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("stored");

        QTest::newRow("under the limit") << qint64(1024) << qint64(1000) << true;
        QTest::newRow("at the limit") << qint64(1024) << qint64(1024) << true;
        QTest::newRow("one byte over") << qint64(1024) << qint64(1025) << false;
        QTest::newRow("256 MiB upload") << qint64(1024 * 1024) << qint64(256) * 1024 * 1024 << false;
    }

    void storesOrHashesBodiesByRouteLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(bool, stored);

        FakeHttpService service;
        service.route("PUT", u"/audio"_s).storeBodiesUpTo(limit).respond(HttpResponse::of(201));
        QByteArray body(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; i += 4096) {
            body[i] = static_cast<char>(i / 4096);
        }
        const QByteArray expectedDigest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);

        QNetworkAccessManager network;
        const ReplyPointer reply(network.put(QNetworkRequest(service.url(u"/audio"_s)), body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(120'000));
        QCOMPARE(statusOf(reply.get()), 201);

        const RecordedRequest &recorded = service.requests().first();
        QCOMPARE(recorded.bodyStored, stored);
        QCOMPARE(recorded.bodySize, size);
        QCOMPARE(recorded.bodySha256, expectedDigest);
        QCOMPARE(recorded.body.size(), stored ? size : 0);
    }

    void respondsInSequence()
    {
        FakeHttpService service;
        service.route("GET", u"/poll"_s)
            .respondInSequence({ HttpResponse::of(202, "first"), HttpResponse::of(202, "second"),
                HttpResponse::json(QJsonObject { { u"done"_s, true } }) });
        QNetworkAccessManager network;
        QList<QByteArray> bodies;
        for (int i = 0; i < 4; ++i) {
            const auto reply = send(network, "GET", service.url(u"/poll"_s));
            QVERIFY(waitForFinished(reply.get()));
            bodies.append(reply->readAll());
        }
        QCOMPARE(bodies, (QList<QByteArray> { "first", "second", R"({"done":true})", R"({"done":true})" }));
    }

    void buildsResponsesFromTheRequest()
    {
        FakeHttpService service;
        service.route("POST", u"/echo"_s).respondWith([](const RecordedRequest &request) {
            return HttpResponse::json(QJsonObject { { u"id"_s, request.query.queryItemValue(u"id"_s) },
                                          { u"body"_s, QString::fromUtf8(request.body) } },
                201)
                .withHeader("X-Echo", request.headers.value("X-Token"));
        });
        QNetworkAccessManager network;
        QNetworkRequest request(service.url(u"/echo?id=7"_s));
        request.setRawHeader("X-Token", "abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"text/plain"_s);
        const ReplyPointer reply(network.post(request, "payload"_ba));
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(statusOf(reply.get()), 201);
        QCOMPARE(reply->rawHeader("X-Echo"), "abc"_ba);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"application/json"_s);
        QCOMPARE(reply->readAll(), R"({"body":"payload","id":"7"})"_ba);
    }

    void delayedAnswerFinishesAfterAnUndelayedOne()
    {
        FakeHttpService service;
        service.route("GET", u"/slow"_s).respond(HttpResponse::of(200, "slow").withDelay(300ms));
        service.route("GET", u"/fast"_s).respond(HttpResponse::of(200, "fast"));
        QNetworkAccessManager network;
        QList<QByteArray> finishedOrder;
        const auto slow = send(network, "GET", service.url(u"/slow"_s));
        QTRY_COMPARE(service.requests().size(), 1);
        const auto fast = send(network, "GET", service.url(u"/fast"_s));
        for (QNetworkReply *reply : { slow.get(), fast.get() }) {
            connect(reply, &QNetworkReply::finished, this,
                [&finishedOrder, reply] { finishedOrder.append(reply->readAll()); });
        }
        QTRY_COMPARE(finishedOrder.size(), 2);
        QCOMPARE(finishedOrder, (QList<QByteArray> { "fast", "slow" }));
    }

    void droppedConnectionFailsTheClient_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::newRow("without an answer") << HttpResponse::dropConnection();
        QTest::newRow("after partial headers") << HttpResponse::dropAfterPartialHeaders();
    }

    void droppedConnectionFailsTheClient()
    {
        QFETCH(HttpResponse, response);
        FakeHttpService service;
        service.route("GET", u"/flaky"_s).respond(response);
        QNetworkAccessManager network;
        const auto reply = send(network, "GET", service.url(u"/flaky"_s));
        QVERIFY(waitForFinished(reply.get()));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        QVERIFY(!service.requests().isEmpty());
    }

    void answersInChunkedEncoding()
    {
        FakeHttpService service;
        service.route("GET", u"/story"_s)
            .respond(HttpResponse::chunked({ "once ", "", "upon ", "a time" }, "text/plain"));
        QNetworkAccessManager network;
        const auto reply = send(network, "GET", service.url(u"/story"_s));
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), "once upon a time"_ba);

        const QByteArray wire = exchangeRaw(service.baseUrl(), { "GET /story HTTP/1.1\r\nConnection: close\r\n\r\n" });
        QVERIFY(wire.contains("Transfer-Encoding: chunked\r\n"));
        QVERIFY(wire.endsWith("\r\n\r\n5\r\nonce \r\n5\r\nupon \r\n6\r\na time\r\n0\r\n\r\n"));
    }

    // The body goes out with neither a length nor chunks, and the connection closes to end it.
    void answersWithABodyEndedByClosing()
    {
        FakeHttpService service;
        service.route("GET", u"/story"_s).respond(HttpResponse::untilClose(200, "once upon a time", "text/plain"));
        QNetworkAccessManager network;
        const auto reply = send(network, "GET", service.url(u"/story"_s));
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), "once upon a time"_ba);

        const QByteArray wire = exchangeRaw(service.baseUrl(), { "GET /story HTTP/1.1\r\n\r\n" });
        QVERIFY(wire.contains("Connection: close\r\n"));
        QVERIFY(!wire.contains("Content-Length"));
        QVERIFY(!wire.contains("Transfer-Encoding"));
        QVERIFY(wire.endsWith("\r\n\r\nonce upon a time"));
    }

    void answersWithAGeneratedBody()
    {
        FakeHttpService service;
        service.route("GET", u"/count"_s)
            .respond(HttpResponse::generated(
                [](qint64 written) { return written < 10 ? QByteArray::number(written) : QByteArray(); },
                "text/plain"));
        QNetworkAccessManager network;
        const auto first = send(network, "GET", service.url(u"/count"_s));
        QVERIFY(waitForFinished(first.get()));
        QCOMPARE(first->error(), QNetworkReply::NoError);
        QCOMPARE(first->readAll(), "0123456789"_ba);
        // The body ended cleanly: the connection serves the next request.
        const auto second = send(network, "GET", service.url(u"/count"_s));
        QVERIFY(waitForFinished(second.get()));
        QCOMPARE(second->readAll(), "0123456789"_ba);
        QCOMPARE(service.requests().at(1).connectionId, service.requests().at(0).connectionId);
    }

    // A body of any length costs the service only what the connection has not taken yet.
    void generatesTheBodyAtThePaceOfTheClient()
    {
        constexpr qint64 total = 1024LL * 1024 * 1024;
        qint64 generated = 0;
        FakeHttpService service;
        service.route("GET", u"/endless"_s).respond(HttpResponse::generated([&generated](qint64 written) {
            generated = written;
            return written < total ? QByteArray(64 * 1024, 'x') : QByteArray();
        }));
        QTcpSocket client;
        // A client that reads nothing: left unbounded, the socket would take in whatever the kernel
        // hands it on this same event loop, and nothing would hold the service back.
        client.setReadBufferSize(64 * 1024);
        client.connectToHost(service.baseUrl().host(), static_cast<quint16>(service.baseUrl().port()));
        QVERIFY(client.waitForConnected(5000));
        client.write("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY(generated > 0);

        // The service stops once the connection's buffers are full, however long it is given: the
        // kernel holds no more of a connection than its buffers' limits (net.ipv4.tcp_rmem and
        // tcp_wmem, at most 32 MiB received and 4 MiB sent on the machines this runs on).
        QTest::qWait(200);
        const qint64 heldBack = generated;
        QVERIFY(heldBack < 64LL * 1024 * 1024);
        // Reading lets it go on.
        client.setReadBufferSize(0);
        qint64 received = client.readAll().size();
        connect(&client, &QTcpSocket::readyRead, this, [&client, &received] { received += client.readAll().size(); });
        QTRY_VERIFY(received >= 2 * heldBack);
    }

    void answersHeadWithoutBody()
    {
        FakeHttpService service;
        service.route("*", u"/doc"_s).respond(HttpResponse::of(200, "document"));
        QNetworkAccessManager network;
        const ReplyPointer head(network.head(QNetworkRequest(service.url(u"/doc"_s))));
        QVERIFY(waitForFinished(head.get()));
        QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 8);
        const auto get = send(network, "GET", service.url(u"/doc"_s));
        QVERIFY(waitForFinished(get.get()));
        QCOMPARE(get->readAll(), "document"_ba);
        QCOMPARE(service.requests().at(1).connectionId, service.requests().at(0).connectionId);
    }

    void streamsServerSentEventsIncrementally()
    {
        FakeHttpService service;
        service.route("GET", u"/events"_s).respond(HttpResponse::eventStream());
        service.route("GET", u"/after"_s).respond(HttpResponse::of(200, "after"));
        QSignalSpy opened(&service, &FakeHttpService::eventStreamOpened);

        QNetworkAccessManager network;
        QNetworkRequest request(service.url(u"/events"_s));
        request.setRawHeader("Accept", "text/event-stream");
        const ReplyPointer reply(network.get(request));
        const EventStreamReader reader(reply.get());
        QVERIFY(opened.wait(5000));
        ServerSentEventStream *stream = service.eventStreams().first();
        QCOMPARE(opened.first().first().value<ServerSentEventStream *>(), stream);
        QCOMPARE(stream->request().headers.value("accept"), "text/event-stream"_ba);

        QVERIFY(stream->send("greeting", "hello"));
        QTRY_COMPARE(reader.events().size(), 1);
        QCOMPARE(reader.events().first(), (ServerSentEvent { "greeting", "hello" }));
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"text/event-stream"_s);

        QVERIFY(stream->send("lines", "one\ntwo"));
        QVERIFY(stream->sendRaw("data: split "));
        QVERIFY(stream->sendRaw("frame\n\n"));
        QTRY_COMPARE(reader.events().size(), 3);
        QCOMPARE(reader.events().at(1), (ServerSentEvent { "lines", "one\ntwo" }));
        QCOMPARE(reader.events().at(2), (ServerSentEvent { {}, "split frame" }));
        QVERIFY(!reply->isFinished());

        stream->end();
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(!stream->isOpen());
        QVERIFY(!stream->send("late", "ignored"));

        const auto after = send(network, "GET", service.url(u"/after"_s));
        QVERIFY(waitForFinished(after.get()));
        QCOMPARE(after->readAll(), "after"_ba);
        QCOMPARE(service.requests().at(1).connectionId, service.requests().at(0).connectionId);
    }

    void streamClosesWhenEitherSideDrops_data()
    {
        QTest::addColumn<bool>("serverAborts");
        QTest::newRow("client goes away") << false;
        QTest::newRow("service aborts") << true;
    }

    void streamClosesWhenEitherSideDrops()
    {
        QFETCH(bool, serverAborts);
        FakeHttpService service;
        service.route("GET", u"/events"_s).respond(HttpResponse::eventStream());
        QNetworkAccessManager network;
        const auto reply = send(network, "GET", service.url(u"/events"_s));
        QTRY_COMPARE(service.eventStreams().size(), 1);
        ServerSentEventStream *stream = service.eventStreams().first();
        QSignalSpy closed(stream, &ServerSentEventStream::closed);

        if (serverAborts) {
            stream->abort();
            QVERIFY(waitForFinished(reply.get()));
            QVERIFY(reply->error() != QNetworkReply::NoError);
        } else {
            reply->abort();
        }
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!stream->isOpen());
        QVERIFY(!stream->send("late", "ignored"));
        QTRY_COMPARE(service.openConnectionCount(), 0);
    }
};

KESTRELUNE_TEST_CLASS(FakeHttpServiceTest)

#include "FakeHttpServiceTest.moc"
