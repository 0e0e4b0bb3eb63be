/*
 * Runs an API client against fake HTTP services on the local machine and checks both directions of
 * the exchange: what reaches the service, and what result or error the caller gets back. A typical
 * test registers a route, builds a client on the service's API root, waits for the coroutine with
 * waitForTask or catches its exception with failureOf, then reads the service's request log. Tests
 * of refusals also look at that log, because an empty one shows that nothing was sent. The later
 * size-limit tests additionally watch open connections, memory growth and stalls of the main
 * thread.
 */
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/TaskWaiting.h"

#include "foundation/APIClient.h"
#include "foundation/AsyncQueue.h"
#include "foundation/TransportError.h"
#include "loopback/FakeHttpService.h"
#include "model/CreateRecordingResponse.h"
#include "model/RecordingDetail.h"
#include "support/TestData.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <limits>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using FieldErrors = QMap<QString, QStringList>;

// Smallest answer type the client can decode: a static decode taking a JSONObjectReader is what
// these tests supply for it. Both fields are required, so a body such as {} does not make a
// TitledNote; tests that expect success have to send an id and a title.
struct TitledNote {
    qint64 id = 0;
    QString title;

    [[nodiscard]] static TitledNote decode(const JSONObjectReader &reader)
    {
        return TitledNote { reader.required<qint64>(u"id"), reader.required<QString>(u"title") };
    }

    // Lets QCOMPARE check a whole decoded answer against an expected value in one step.
    bool operator==(const TitledNote &) const = default;
};

// Records the thread its decoder ran on.
struct DecodingThread {
    // Serves as an identity to compare with the test's own thread; it is not dereferenced, so it
    // does not matter whether that thread still exists when the comparison is made.
    QThread *thread = nullptr;

    // Ignores the reader, so an empty JSON object is a sufficient answer for this type.
    [[nodiscard]] static DecodingThread decode(const JSONObjectReader &) { return { QThread::currentThread() }; }
};

// Ends the whole test process if the file cannot be opened. The caller is a data function, where
// an empty result would otherwise turn into misleading rows instead of a clear message.
QByteArray fixture(const QString &name)
{
    QFile file(test::testDataPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(name));
    }
    return file.readAll();
}

// Announces `length` bytes and sends one.
HttpResponse announcing(qint64 length)
{
    // The one byte sent is far below any limit, so a refusal of this answer can come only from the
    // announced length, before a body of that size exists.
    return HttpResponse::of(200, "[", "application/json").withHeader("Content-Length", QByteArray::number(length));
}

// Sends a little more than `limit` bytes in chunks, then holds the body open without ending it.
HttpResponse streamingPast(qint64 limit)
{
    // The limit is captured by value because the callback runs when a request is answered, after
    // this function has returned. The content type is set to JSON so that the stream stands in for
    // an ordinary answer that merely lacks a length.
    return HttpResponse::eventStream([limit](ServerSentEventStream *stream) {
        constexpr qint64 piece = 64 * 1024;
        // The comparison includes the limit itself, so the total always ends above it. For a limit
        // of 8 MiB, which is 128 pieces, the loop runs for 0 to 128 pieces already sent and writes
        // 129, ending 64 KiB over. With a plain less-than it would stop exactly at the limit and
        // nothing would have to be refused.
        for (qint64 sent = 0; sent <= limit; sent += piece) {
            stream->sendRaw(QByteArray(piece, ' '));
        }
    }).withHeader("Content-Type", "application/json");
}

// Builds a client whose token source gives the same answer at each request. Without a token the
// source yields nullopt, which stands for a signed-out client and must lead to a request with no
// Authorization header.
std::unique_ptr<APIClient> clientFor(const QString &baseURL, const std::optional<QString> &token = std::nullopt)
{
    // The token is captured by value, since the client outlives this call. The lambda is a
    // coroutine, and its captures live in the lambda object rather than in the coroutine's frame,
    // so a reference to the parameter would dangle by the time a request asks for the token.
    return std::make_unique<APIClient>(baseURL, HTTPSession::create(SessionConfiguration::standard()),
        [token]() -> QCoro::Task<std::optional<QString>> {
            // A copy: g++ 12 moves from a member named in co_return.
            co_return std::optional<QString>(token);
        });
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data, and
// runs slots without such a partner once. Tests share no members: services and clients are locals,
// so request logs start empty and a request counted in one test cannot come from another row.
class APIClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsCommonHeaders_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QByteArray>("authorization");
        // The expected value is a null QByteArray, not just an empty one. The test reads null as
        // "the header must be absent"; an empty but non-null value here would make it demand that
        // the header be present.
        QTest::newRow("without a token") << std::optional<QString>() << QByteArray();
        QTest::newRow("with a token") << std::optional<QString>(u"tok-123"_s) << QByteArray("Bearer tok-123");
    }

    void sendsCommonHeaders()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(QByteArray, authorization);
        FakeHttpService service;
        service.route("GET", u"/api/me"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, 1 }, { u"title"_s, u"t"_s } }));
        // The API root ends in /api, which is why the client asks for /me while the route is
        // registered as /api/me.
        const auto client = clientFor(service.apiRoot(), token);

        QCOMPARE(waitForTask(client->request<TitledNote>(u"/me"_s, HTTPMethod::get)), (TitledNote { 1, u"t"_s }));

        QCOMPARE(service.requests().size(), 1);
        const auto &headers = service.requests().first().headers;
        QCOMPARE(headers.value("Accept"), QByteArray("application/json"));
        QCOMPARE(headers.value("User-Agent"), QByteArray("Kestrelune-iOS/1.0"));
        // Presence is checked apart from the value because looking up a missing header also gives
        // an empty value. The next comparison alone could not tell an absent Authorization header
        // from one sent blank.
        QCOMPARE(headers.contains("Authorization"), !authorization.isNull());
        QCOMPARE(headers.value("Authorization"), authorization);
    }

    void asksForTheTokenAtEveryRequest()
    {
        FakeHttpService service;
        service.route("DELETE", u"/api/x"_s).respond(HttpResponse::of(204));
        // Holds exactly as many tokens as the test makes requests, since takeFirst needs a
        // non-empty list: asking twice for one request would run it dry. A client that kept the
        // first token would send "Bearer first" both times and fail the second check. The list is
        // declared before the client because the token source refers to it.
        QStringList tokens { u"first"_s, u"second"_s };
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            [&tokens]() -> QCoro::Task<std::optional<QString>> { co_return tokens.takeFirst(); });

        // The two calls are awaited one after the other, which fixes the order of the log entries
        // compared below.
        waitForTask(client.request<EmptyResponse>(u"/x"_s, HTTPMethod::delete_));
        waitForTask(client.request<EmptyResponse>(u"/x"_s, HTTPMethod::delete_));

        QCOMPARE(service.requests().at(0).headers.value("Authorization"), QByteArray("Bearer first"));
        QCOMPARE(service.requests().at(1).headers.value("Authorization"), QByteArray("Bearer second"));
        QCOMPARE(service.requests().at(1).method, QByteArray("DELETE"));
    }

    // The token store may be slow to answer (a keyring asking to be unlocked): the request goes out
    // once it has, with the token it gave.
    void sendsOnceTheTokenHasArrived()
    {
        FakeHttpService service;
        service.route("GET", u"/api/x"_s).respond(HttpResponse::of(204));
        // Shared between the test and the token source, so the queue stays alive for as long as
        // either holds it. Receiving from it suspends the source until the test pushes an answer.
        const auto answers = std::make_shared<AsyncQueue<std::optional<QString>>>();
        APIClient client(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            [answers]() -> QCoro::Task<std::optional<QString>> { co_return co_await answers->receive({}); });

        auto request = client.request<EmptyResponse>(u"/x"_s, HTTPMethod::get);
        // Turns the event loop for a while, giving a request sent too early the chance to arrive.
        // Without the wait the log would be empty in any case and the next check would prove
        // nothing.
        QTest::qWait(100);
        QVERIFY(service.requests().isEmpty());
        answers->push(u"late"_s);
        // A task can be moved but not copied, so the pending request is handed over to be waited
        // for.
        waitForTask(std::move(request));

        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().headers.value("Authorization"), QByteArray("Bearer late"));
    }

    // Each token contains a character that cannot stand inside a header value. Written out as it
    // is, the first would turn one Authorization line into two separate fields, the second being
    // "X-Injected: yes".
    void neverSendsAHeaderValueThatCouldEndItsField_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("CR LF and a field") << u"tok\r\nX-Injected: yes"_s;
        QTest::newRow("LF") << u"tok\nen"_s;
        QTest::newRow("CR") << u"tok\ren"_s;
        QTest::newRow("NUL") << (u"tok"_s + QChar(u'\0') + u"en"_s);
    }

    void neverSendsAHeaderValueThatCouldEndItsField()
    {
        QFETCH(QString, token);
        FakeHttpService service;
        // Answers any method, so that a request slipping through either call would be accepted and
        // logged rather than fail for some other reason that resembles a refusal.
        service.route("*", u"/api/x"_s).respond(HttpResponse::json(QJsonObject {}));
        const auto client = clientFor(service.apiRoot(), token);

        // JSON requests and form uploads are tried separately and have to fail with the same kind
        // and text, and streamRequest further down must throw as well. That last one only prepares
        // a request, so the exception is its whole evidence: the service's log would stay empty
        // either way.
        const auto refused = failureOf<APIError>(client->request<EmptyResponse>(u"/x"_s, HTTPMethod::get));
        const auto refusedUpload
            = failureOf<APIError>(client->uploadFormData<EmptyResponse>(u"/x"_s, { { u"a"_s, u"b"_s } }));

        QVERIFY(service.requests().isEmpty());
        for (const auto &error : { refused, refusedUpload }) {
            QVERIFY(error);
            QCOMPARE(error->kind(), APIError::Kind::unknown);
            QCOMPARE(error->errorDescription(),
                u"The request was not sent: its Authorization header holds a line break or a NUL character"_s);
        }
        QVERIFY_THROWS_EXCEPTION(APIError, waitForTask(client->streamRequest(u"/x"_s, HTTPMethod::get, std::nullopt)));
    }

    // Base address and path are joined without adding a separator: a root ending in /api plus "x"
    // gives /apix, not /api/x. Callers therefore have to begin their paths with a slash. The empty
    // 200 answer also shows that EmptyResponse needs no body.
    void appendsThePathAsPlainText()
    {
        FakeHttpService service;
        service.route("GET", u"/apix"_s).respond(HttpResponse::of(200));
        const auto client = clientFor(service.apiRoot());

        QCOMPARE(waitForTask(client->request<EmptyResponse>(u"x"_s, HTTPMethod::get)), EmptyResponse {});

        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().path, u"/apix"_s);
    }

    // An empty base address stands for the fake service's own root, so those rows test the path
    // alone. In "/%zz" the percent sign is not followed by two hexadecimal digits, and "api"
    // joined with "/me" parses as a relative address with neither scheme nor host.
    void refusesAddressesThatAreNotURLs_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("path");
        QTest::newRow("space in the path") << QString() << u"/a b"_s;
        QTest::newRow("brace in the path") << QString() << u"/{id}"_s;
        QTest::newRow("broken escape") << QString() << u"/%zz"_s;
        QTest::newRow("no scheme or host") << u"api"_s << u"/me"_s;
        QTest::newRow("not http") << u"ftp://127.0.0.1/api"_s << u"/me"_s;
    }

    void refusesAddressesThatAreNotURLs()
    {
        QFETCH(QString, baseURL);
        QFETCH(QString, path);
        FakeHttpService service;
        const auto client = clientFor(baseURL.isEmpty() ? service.apiRoot() : baseURL);

        const auto error = failureOf<APIError>(client->request<EmptyResponse>(path, HTTPMethod::post, QJsonObject {}));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::invalidURL);
        QCOMPARE(error->errorDescription(), u"Invalid request URL"_s);
        // Shows that the three malformed paths were refused before sending. The two rows with a
        // base address of their own do not point at this service, so for them the error's kind and
        // text carry the proof.
        QVERIFY(service.requests().isEmpty());
    }

    void mapsTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<APIError::Kind>("kind");
        QTest::addColumn<QString>("description");
        QTest::addColumn<FieldErrors>("errors");

        // A 401 is decided by the status alone: the body's message and field errors are both
        // dropped in favour of the fixed text.
        QTest::newRow("401 with an error body")
            << 401 << QByteArray(R"({"message":"Token expired","errors":{"a":["b"]}})") << APIError::Kind::unauthorized
            << u"Session expired. Please log in again."_s << FieldErrors();
        // With no field message to show, the description falls back to a fixed text; the body's
        // own "Invalid" is not used.
        QTest::newRow("422 with empty errors")
            << 422 << QByteArray(R"({"message":"Invalid","errors":{}})") << APIError::Kind::validationError
            << u"Validation failed"_s << FieldErrors();
        // The description is the first message of the first field, here that of "email", which
        // sorts before "name". The full set stays available through errors().
        QTest::newRow("422 with field errors")
            << 422 << QByteArray(R"({"errors":{"email":["The email has already been taken."],"name":["Too long"]}})")
            << APIError::Kind::validationError << u"The email has already been taken."_s
            << FieldErrors { { u"email"_s, { u"The email has already been taken."_s } },
                   { u"name"_s, { u"Too long"_s } } };
        // Field "a" comes first but has an empty list, so the description moves on to "second"
        // from "b". The empty entry is still kept in errors().
        QTest::newRow("422 whose first field has no message")
            << 422 << QByteArray(R"({"errors":{"a":[],"b":["second"]}})") << APIError::Kind::validationError
            << u"second"_s << FieldErrors { { u"a"_s, {} }, { u"b"_s, { u"second"_s } } };
        QTest::newRow("404 not JSON") << 404 << QByteArray("<html>Not Found</html>") << APIError::Kind::serverError
                                      << u"Request failed with status 404"_s << FieldErrors();
        QTest::newRow("400 with only a message")
            << 400 << QByteArray(R"({"message":"Recording is locked"})") << APIError::Kind::serverError
            << u"Recording is locked"_s << FieldErrors();
        QTest::newRow("403 with neither key") << 403 << QByteArray("{}") << APIError::Kind::serverError
                                              << u"Request failed with status 403"_s << FieldErrors();
        // One value of the wrong type makes the entire error body unusable: the well-formed
        // message "m" is lost too, and the text falls back to the one built from the status.
        // Compare the 400 row, where a message alone is enough.
        QTest::newRow("409 with malformed errors")
            << 409 << QByteArray(R"({"message":"m","errors":{"a":"not a list"}})") << APIError::Kind::serverError
            << u"Request failed with status 409"_s << FieldErrors();
        QTest::newRow("429 with an empty body") << 429 << QByteArray() << APIError::Kind::serverError
                                                << u"Request failed with status 429"_s << FieldErrors();
        // From 500 upwards the body's message is not shown to the user, unlike for a 400, so
        // "boom" gives way to the fixed text.
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << APIError::Kind::serverError
                             << u"Server error occurred"_s << FieldErrors();
        QTest::newRow("503") << 503 << QByteArray() << APIError::Kind::serverError << u"Server error occurred"_s
                             << FieldErrors();
        // This and the 300 answer carry no Location header, so there is no redirect to follow and
        // the status itself reaches the mapping. It counts neither as success nor as a client or
        // server error.
        QTest::newRow("304") << 304 << QByteArray() << APIError::Kind::unknown
                             << u"The service answered with the unexpected status 304"_s << FieldErrors();
        QTest::newRow("300") << 300 << QByteArray("{}") << APIError::Kind::unknown
                             << u"The service answered with the unexpected status 300"_s << FieldErrors();
    }

    void mapsTheStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(APIError::Kind, kind);
        QFETCH(QString, description);
        QFETCH(FieldErrors, errors);
        FakeHttpService service;
        service.route("GET", u"/api/thing"_s).respond(HttpResponse::of(status, body, "application/json"));
        const auto client = clientFor(service.apiRoot());

        const auto error = failureOf<APIError>(client->request<TitledNote>(u"/thing"_s, HTTPMethod::get));

        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->errorDescription(), description);
        QCOMPARE(error->errors(), errors);
        // Only errors of the unknown kind are checked for the raw status, for example 304 as the
        // code. The empty domain marks that number as an HTTP status rather than a code from some
        // error domain.
        if (kind == APIError::Kind::unknown) {
            QCOMPARE(error->underlying().code, status);
            QVERIFY(error->underlying().domain.isEmpty());
        }
    }

    void validatesWithoutAnHTTPResponse()
    {
        // 299 is the last status that counts as success; the body comes back unchanged.
        QCOMPARE(APIClient::validateResponse("body", 299), QByteArray("body"));
        try {
            (void)APIClient::validateResponse("{}", std::nullopt);
            QFAIL("an answer without a status passed");
        } catch (const APIError &error) {
            QCOMPARE(error.kind(), APIError::Kind::networkError);
            QCOMPARE(error.errorDescription(), u"Network connection error. Please check your internet."_s);
        }
    }

    void sendsParametersAsBodyOrQuery_data()
    {
        QTest::addColumn<HTTPMethod>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QJsonObject>>("parameters");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("query");

        // The keys are deliberately not in alphabetical order. QJsonObject keeps them sorted, so
        // the expected bodies list count, name, on, and a byte-for-byte comparison is dependable.
        const QJsonObject values { { u"name"_s, u"Ann"_s }, { u"count"_s, 3 }, { u"on"_s, true } };
        QTest::newRow("post without parameters")
            << HTTPMethod::post << u"/items"_s << std::optional<QJsonObject>() << QByteArray() << QByteArray();
        // An empty map differs from no parameters at all: it sends the two bytes {} and with them
        // a content type, while the row above sends neither.
        QTest::newRow("post with an empty map")
            << HTTPMethod::post << u"/items"_s << std::optional(QJsonObject {}) << QByteArray("{}") << QByteArray();
        QTest::newRow("post with values") << HTTPMethod::post << u"/items"_s << std::optional(values)
                                          << QByteArray(R"({"count":3,"name":"Ann","on":true})") << QByteArray();
        QTest::newRow("patch keeps the path's query")
            << HTTPMethod::patch << u"/items?x=1"_s << std::optional(values)
            << QByteArray(R"({"count":3,"name":"Ann","on":true})") << QByteArray("x=1");
        QTest::newRow("put") << HTTPMethod::put << u"/items"_s
                             << std::optional(QJsonObject { { u"a"_s, QJsonArray { 1, 2 } } })
                             << QByteArray(R"({"a":[1,2]})") << QByteArray();
        QTest::newRow("delete") << HTTPMethod::delete_ << u"/items"_s
                                << std::optional(QJsonObject { { u"email"_s, u"a@b.c"_s } })
                                << QByteArray(R"({"email":"a@b.c"})") << QByteArray();
        // Numbers and booleans become plain text in the query, such as 2.5 and false, and the
        // pairs follow the sorted order of the keys.
        QTest::newRow("get with values") << HTTPMethod::get << u"/items"_s
                                         << std::optional(QJsonObject { { u"duration"_s, 12 }, { u"ratio"_s, 2.5 },
                                                { u"file_extension"_s, u"m4a"_s }, { u"on"_s, false } })
                                         << QByteArray()
                                         << QByteArray("duration=12&file_extension=m4a&on=false&ratio=2.5");
        // Characters with a meaning in a query are escaped inside the value, so that "&" does not
        // start another pair and "+" is not read back as a space. Non-ASCII text goes out as its
        // UTF-8 bytes: é becomes %C3%A9.
        QTest::newRow("get values are encoded whole")
            << HTTPMethod::get << u"/items"_s << std::optional(QJsonObject { { u"q"_s, u"R&D a+b=c#d/é"_s } })
            << QByteArray() << QByteArray("q=R%26D%20a%2Bb%3Dc%23d%2F%C3%A9");
        // For a GET, given parameters take the place of the whole query, so page=2 disappears
        // instead of being merged. A caller that needs both has to pass both as parameters.
        QTest::newRow("get replaces the path's query")
            << HTTPMethod::get << u"/items?page=2"_s << std::optional(QJsonObject { { u"per_page"_s, 20 } })
            << QByteArray() << QByteArray("per_page=20");
        // Even an empty map counts as given and clears the query. Only nullopt leaves the path's
        // own query alone, as the next row shows, including its unescaped brackets.
        QTest::newRow("get with an empty map drops the path's query")
            << HTTPMethod::get << u"/items?page=2"_s << std::optional(QJsonObject {}) << QByteArray() << QByteArray();
        QTest::newRow("get without parameters keeps the path's query")
            << HTTPMethod::get << u"/items?page=2&tags[]=a"_s << std::optional<QJsonObject>() << QByteArray()
            << QByteArray("page=2&tags[]=a");
    }

    void sendsParametersAsBodyOrQuery()
    {
        QFETCH(HTTPMethod, method);
        QFETCH(QString, path);
        QFETCH(std::optional<QJsonObject>, parameters);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, query);
        FakeHttpService service;
        service.route("*", u"/api/items"_s).respond(HttpResponse::of(200, "{}"));
        const auto client = clientFor(service.apiRoot());

        waitForTask(client->request<EmptyResponse>(path, method, parameters));

        QCOMPARE(service.requests().size(), 1);
        const auto &sent = service.requests().first();
        QCOMPARE(sent.method, rawValue(method));
        QCOMPARE(sent.body, body);
        // A content type goes out only together with a body. For requests without one the lookup
        // finds no header and gives an empty value, which is what the comparison expects.
        QCOMPARE(sent.headers.value("Content-Type"), body.isEmpty() ? QByteArray() : QByteArray("application/json"));
        QCOMPARE(sent.rawQuery, query);
    }

    void refusesParametersJSONCannotHold()
    {
        FakeHttpService service;
        const auto client = clientFor(service.apiRoot());
        // JSON has no notation for NaN, and Qt's writer would put null in its place. The client
        // has to refuse such parameters, or the service would receive a value the caller never
        // gave.
        const QJsonObject parameters { { u"ratio"_s, std::numeric_limits<double>::quiet_NaN() } };

        const auto error = failureOf<APIError>(client->request<EmptyResponse>(u"/x"_s, HTTPMethod::post, parameters));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::unknown);
        QVERIFY(service.requests().isEmpty());
    }

    void preparesStreamRequests_data()
    {
        QTest::addColumn<HTTPMethod>("method");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QByteArray>>("body");
        // The test passes the same parameters in both rows. For GET the expected body is nullopt,
        // meaning no body at all, and the address must stay bare too: the question is dropped, not
        // moved into the query as an ordinary GET would do.
        QTest::newRow("get ignores its parameters")
            << HTTPMethod::get << std::optional<QString>(u"t"_s) << std::optional<QByteArray>();
        QTest::newRow("post sends them") << HTTPMethod::post << std::optional<QString>()
                                         << std::optional<QByteArray>(R"({"question":"why?"})");
    }

    void preparesStreamRequests()
    {
        QFETCH(HTTPMethod, method);
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<QByteArray>, body);
        FakeHttpService service;
        const auto client = clientFor(service.apiRoot(), token);

        // Waiting here covers fetching the token and building the request, nothing more. The empty
        // log at the end confirms that sending is left to the caller.
        const auto prepared
            = waitForTask(client->streamRequest(u"/ai/ask"_s, method, QJsonObject { { u"question"_s, u"why?"_s } }));

        QCOMPARE(prepared.method, rawValue(method));
        QCOMPARE(prepared.body, body);
        QCOMPARE(prepared.request.url(), QUrl(service.apiRoot() + u"/ai/ask"_s));
        QCOMPARE(prepared.request.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(prepared.request.rawHeader("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(prepared.request.rawHeader("User-Agent"), QByteArray("Kestrelune-iOS/1.0"));
        QCOMPARE(prepared.request.hasRawHeader("Authorization"), token.has_value());
        // In milliseconds, so one minute. Qt counts this time-out from the last bytes transferred,
        // which lets a stream that keeps delivering run for longer than that.
        QCOMPARE(prepared.request.transferTimeout(), 60'000);
        QVERIFY(service.requests().isEmpty());
    }

    void buildsRecordingsPaths_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<std::optional<QStringList>>("tags");
        QTest::addColumn<std::optional<int>>("type");
        QTest::addColumn<QString>("path");
        // Type 2 is written as "meeting" and type 1 as "memo". The rows with 0, 7 and no type add
        // nothing to the path, so an unknown number lists everything instead of failing. The parts
        // have a fixed order: page, tags, type.
        QTest::newRow("tags and meetings")
            << 2 << std::optional(QStringList { u"work"_s, u"ideas"_s }) << std::optional(2)
            << u"/recordings?page=2&tags[]=work&tags[]=ideas&type=meeting"_s;
        QTest::newRow("memos") << 1 << std::optional<QStringList>() << std::optional(1)
                               << u"/recordings?page=1&type=memo"_s;
        QTest::newRow("type 0, no tags") << 3 << std::optional<QStringList>() << std::optional(0)
                                         << u"/recordings?page=3"_s;
        QTest::newRow("no type, empty tags")
            << 4 << std::optional(QStringList {}) << std::optional<int>() << u"/recordings?page=4"_s;
        QTest::newRow("other type") << 1 << std::optional<QStringList>() << std::optional(7) << u"/recordings?page=1"_s;
        // Only the tag values are escaped; the brackets of tags[] stay as they are. An unescaped
        // "#" would start the fragment and cut off the rest of the query.
        QTest::newRow("tags that would change the query")
            << 1 << std::optional(QStringList { u"R&D"_s, u"a#b"_s, u"x=y z"_s }) << std::optional<int>()
            << u"/recordings?page=1&tags[]=R%26D&tags[]=a%23b&tags[]=x%3Dy%20z"_s;
    }

    void buildsRecordingsPaths()
    {
        QFETCH(int, page);
        QFETCH(std::optional<QStringList>, tags);
        QFETCH(std::optional<int>, type);
        QFETCH(QString, path);
        QCOMPARE(APIClient::recordingsPath(page, tags, type), path);
    }

    void fetchesARecordingsPageWithTagsUnchanged()
    {
        FakeHttpService service;
        service.route("GET", u"/api/recordings"_s)
            .respond(HttpResponse::of(200, R"({"data":[],"meta":{"current_page":1,"last_page":3}})"));
        const auto client = clientFor(service.apiRoot(), u"tok"_s);
        // Each tag holds a character that a query could misread: a separator, a fragment mark, a
        // bare percent sign, and a plus sign beside a non-ASCII letter. They have to come back
        // unchanged after one round of encoding and decoding.
        const QStringList tags { u"R&D"_s, u"a#b"_s, u"100%"_s, u"é+1"_s };

        const auto page = waitForTask(client->fetchRecordings(1, tags, 2));

        QVERIFY(page.data.isEmpty());
        QVERIFY(page.meta);
        QCOMPARE(page.meta->last_page, std::optional<qint64>(3));
        QCOMPARE(service.requests().size(), 1);
        const auto &sent = service.requests().first();
        QCOMPARE(sent.method, QByteArray("GET"));
        QVERIFY(sent.body.isEmpty());
        QCOMPARE(sent.query.allQueryItemValues(u"tags[]"_s, QUrl::FullyDecoded), tags);
        QCOMPARE(sent.query.queryItemValue(u"type"_s), u"meeting"_s);
        QCOMPARE(sent.query.queryItemValue(u"page"_s), u"1"_s);
        // One page, four tags and one type make six. Had the "&" in "R&D" gone out bare, the
        // service would have counted a further item.
        QCOMPARE(sent.query.queryItems().size(), 6);
    }

    void listAnswersDecodeToTheSameRecords_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        const QByteArray page = fixture(u"recordings-page.json"_s);
        // The page is an object with its notes under "data", while the call for all recordings
        // answers with a bare array. Taking the array out of the same fixture gives both calls the
        // same notes.
        QJsonArray notes = QJsonDocument::fromJson(page).object().value(u"data"_s).toArray();
        QTest::newRow("a page") << u"page"_s << page;
        QTest::newRow("all recordings") << u"all"_s << QJsonDocument(notes).toJson();
        // Lists may pass the limit of ordinary answers.
        notes.append(QJsonObject { { u"id"_s, u"rec_long"_s }, { u"duration"_s, 1 },
            { u"created_at"_s, u"2024-03-05T10:15:30.000000Z"_s },
            { u"transcript"_s, QString(ordinaryAnswerLimit, u'a') } });
        // The added note's transcript alone has as many characters as an ordinary answer may have
        // bytes, so the list as a whole is certain to exceed that limit. It must still decode,
        // because this call works with the larger list limit.
        QTest::newRow("all recordings past the ordinary limit") << u"all"_s << QJsonDocument(notes).toJson();
    }

    void listAnswersDecodeToTheSameRecords()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        FakeHttpService service;
        service.route("GET", u"/api/recordings"_s).respond(HttpResponse::of(200, body, "application/json"));
        service.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::of(200, body, "application/json"));
        const auto client = clientFor(service.apiRoot());

        if (call == u"page"_s) {
            const auto page = waitForTask(client->fetchRecordings(1));
            QCOMPARE(page.data.size(), 3);
            // The expected value is decoded directly from the same bytes, so the test shows that
            // going through the client neither loses nor alters a record.
            QCOMPARE(page, decodeJSON<PaginatedRecordingsResponse>(body));
        } else {
            const auto notes = waitForTask(client->fetchAllRecordings());
            // The rows hold three or four notes. The lower bound keeps the next comparison from
            // passing on two empty lists.
            QVERIFY(notes.size() >= 3);
            QCOMPARE(notes, decodeJSON<QList<RecordingDetail>>(body));
            QCOMPARE(service.requests().first().path, u"/api/recordings/all"_s);
        }
    }

    void decodesListsOffTheMainThread()
    {
        FakeHttpService service;
        service.route("GET", u"/api/list"_s).respond(HttpResponse::json(QJsonObject {}));
        const auto client = clientFor(service.apiRoot());
        QThread *resumedOn = nullptr;
        // Kept in a named variable because the coroutine reaches its captures through the lambda
        // object, which has to exist until the task has finished. Calling a temporary lambda here
        // would leave them dangling after the first suspension.
        const auto requesting = [&]() -> QCoro::Task<DecodingThread> {
            const DecodingThread decoded = co_await client->requestList<DecodingThread>(u"/list"_s);
            // Noted after the co_await, this tells where the caller continues. Decoding may move
            // to another thread, but the code after it has to be back on the thread that asked, or
            // callers could not touch objects of the main thread.
            resumedOn = QThread::currentThread();
            co_return decoded;
        };

        const DecodingThread decoded = waitForTask(requesting());

        QVERIFY(decoded.thread != nullptr);
        QVERIFY(decoded.thread != QThread::currentThread());
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void aListThatDoesNotDecodeIsADecodingError()
    {
        FakeHttpService service;
        // Valid JSON, but its element has nothing besides a numeric id and is no complete
        // recording. A single such element fails the whole call instead of being skipped.
        service.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::of(200, R"([{"id":1}])"));
        const auto client = clientFor(service.apiRoot());

        const auto error = failureOf<APIError>(client->fetchAllRecordings());

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
    }

    void refusesAnswersPastTheCallsLimit_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("description");
        const QString ordinary = u"The server's answer is larger than the 8 MB this request accepts."_s;
        const QString list = u"The server's answer is larger than the 256 MB this request accepts."_s;
        const QString page = u"The server's answer is larger than the 16 MB this request accepts."_s;
        // One byte more than allowed is the smallest announced length that must be refused.
        // Together with the chunked rows this covers both ways a size becomes known: from the
        // header, or by counting what arrives.
        QTest::newRow("ordinary answer, announced length")
            << u"request"_s << announcing(ordinaryAnswerLimit + 1) << ordinary;
        QTest::newRow("ordinary answer, chunked without a length")
            << u"request"_s << streamingPast(ordinaryAnswerLimit) << ordinary;
        QTest::newRow("form answer, announced length") << u"form"_s << announcing(ordinaryAnswerLimit + 1) << ordinary;
        QTest::newRow("list, announced length") << u"all"_s << announcing(listAnswerLimit + 1) << list;
        QTest::newRow("page, announced length") << u"page"_s << announcing(pageAnswerLimit + 1) << page;
        QTest::newRow("page, chunked without a length") << u"page"_s << streamingPast(pageAnswerLimit) << page;
    }

    void refusesAnswersPastTheCallsLimit()
    {
        QFETCH(QString, call);
        QFETCH(HttpResponse, response);
        QFETCH(QString, description);
        FakeHttpService service;
        service.route("*", u"/api/"_s, PathMatch::Prefix).respond(response);
        const auto client = clientFor(service.apiRoot());

        const FormFields fields { { u"a"_s, u"b"_s } };
        // Wraps calls with different result types in one Task<void>, so that the code below can
        // treat them alike. The lambda and the locals it refers to are declared before the pending
        // task and therefore outlive it.
        const auto calling = [&client, &call, &fields]() -> QCoro::Task<void> {
            if (call == u"request"_s) {
                co_await client->request<TitledNote>(u"/me"_s, HTTPMethod::get);
            } else if (call == u"form"_s) {
                co_await client->uploadFormData<TitledNote>(u"/form"_s, fields);
            } else if (call == u"all"_s) {
                co_await client->fetchAllRecordings();
            } else {
                co_await client->fetchRecordings(1);
            }
        };
        auto pending = calling();

        // Refused as soon as the limit is passed, long before the request's time-out.
        QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 10000);
        const auto error = failureOf<APIError>(std::move(pending));
        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::unknown);
        QCOMPARE(error->errorDescription(), description);
        // The client hung up instead of reading on.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
    }

    // The answer is refused as it arrives: the client never holds much more than the limit, and the
    // window stays responsive while the bytes come in.
    void boundsAFloodingAnswerAsItArrives_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("request") << u"request"_s << ordinaryAnswerLimit;
        QTest::newRow("form answer") << u"form"_s << ordinaryAnswerLimit;
        QTest::newRow("file upload answer") << u"file"_s << ordinaryAnswerLimit;
        // Only the status of a storage answer counts: the upload succeeds, the rest goes unread.
        QTest::newRow("storage upload answer") << u"storage"_s << ordinaryAnswerLimit;
        // A page of the notes list holds twenty notes, however many the account has.
        QTest::newRow("page of the notes list") << u"page"_s << pageAnswerLimit;
    }

    void boundsAFloodingAnswerAsItArrives()
    {
        QFETCH(QString, call);
        QFETCH(qint64, limit);
        // Chunked, without a length.
        const FloodingAnswer flood(' ', "application/json");
        // The flood is declared before the service because the route's callback refers to it, and
        // locals are destroyed in reverse order. The service is set apart from the main thread, so
        // that producing the bytes does not count as a stall of the thread being measured.
        const HttpServiceThread service([&flood](FakeHttpService &fake) {
            fake.route("*", u"/"_s, PathMatch::Prefix).respond(flood.response());
            // Needs a route of its own, as the catch-all would answer the warm-up request with the
            // flood. Closing the connection afterwards keeps it from being reused or left idle,
            // which would hold the count of open connections above zero at the end.
            fake.route("GET", u"/api/ready"_s).respond(HttpResponse::of(204).withHeader("Connection", "close"));
        });
        const auto client = clientFor(service.apiRoot());
        QTemporaryFile audio;
        // Opening creates the file and gives it its name. Closing below writes the content out,
        // and the file itself remains until the object is destroyed, so the upload can open it by
        // name.
        QVERIFY(audio.open());
        audio.write("audio");
        audio.close();
        // The first exchange starts the network layer's threads; that cost is not the answer's.
        waitForTask(client->request<EmptyResponse>(u"/ready"_s, HTTPMethod::get));

        // Started after the warm-up, so that memory and time spent on setting up the network layer
        // are not charged to the answer.
        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        // Stays empty for the storage upload, which is expected to succeed; an exception from that
        // call would end the test as a failure.
        std::optional<APIError> error;
        if (call == u"request"_s) {
            error = failureOf<APIError>(client->request<TitledNote>(u"/me"_s, HTTPMethod::get));
        } else if (call == u"form"_s) {
            error = failureOf<APIError>(client->uploadFormData<TitledNote>(u"/form"_s, { { u"a"_s, u"b"_s } }));
        } else if (call == u"file"_s) {
            error = failureOf<APIError>(
                client->uploadFile<TitledNote>(u"/photo"_s, "x", u"p.jpg"_s, u"image/jpeg"_s, {}, u"image"_s));
        } else if (call == u"page"_s) {
            error = failureOf<APIError>(client->fetchRecordings(1, std::nullopt, 2));
        } else {
            waitForTask(client->uploadToS3(
                service.url(u"/bucket/a.m4a"_s).toString(), audio.fileName(), u"audio/m4a"_s, false));
        }
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        if (call != u"storage"_s) {
            QVERIFY(error);
            // The limit is in bytes and the message in units of 1024 * 1024, so 8388608 bytes
            // would read as 8 MB.
            QCOMPARE(error->errorDescription(),
                u"The server's answer is larger than the %1 MB this request accepts."_s.arg(limit / (1024 * 1024)));
            QVERIFY(error->isAnswerTooLarge());
        }
        // The client hung up instead of reading on; the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
        const qint64 growth = watch.residentGrowth();
        qInfo("answered after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // Every one of these answers is read up to its call's limit, never the rest.
        QVERIFY(flood.bytesSent() < limit + FloodingAnswer::inFlight());
        // The limit applies to the longest single pause, not to the sum, since it is one long
        // pause that a user notices as a frozen window.
        QVERIFY(watch.longestStall() <= 100ms);
        // Allows 12 MiB beyond the limit for buffers and other overhead: with a limit of 8 MiB the
        // process may grow by just under 20 MiB. A client that gathered the entire flood before
        // checking its size would exceed this.
        QVERIFY(growth < limit + 12LL * 1024 * 1024);
    }

    void encodesIdsAsOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain") << u"01HZX9"_s << u"01HZX9"_s;
        // Dots are left alone, but with both slashes escaped the id remains a single segment and
        // cannot climb to another path.
        QTest::newRow("slash") << u"a/../b"_s << u"a%2F..%2Fb"_s;
        QTest::newRow("query and fragment") << u"a?b#c"_s << u"a%3Fb%23c"_s;
        // The percent sign has to be escaped as well, giving %25; otherwise the service would take
        // "% o" for the start of an escape sequence.
        QTest::newRow("percent and space") << u"50% off"_s << u"50%25%20off"_s;
    }

    void encodesIdsAsOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QCOMPARE(pathSegment(id), segment);
    }

    // Escaping cannot help with these. An empty id would leave the path pointing at the parent,
    // and "." and ".." have a special meaning as whole segments that is removed when an address is
    // resolved. They are refused with an exception instead.
    void refusesIdsThatNameNoSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
    }

    void refusesIdsThatNameNoSegment()
    {
        QFETCH(QString, id);
        try {
            (void)pathSegment(id);
            QFAIL("an id without a segment was accepted");
        } catch (const APIError &error) {
            QCOMPARE(error.kind(), APIError::Kind::invalidURL);
        }
    }

    void keepsTheTokenFromOtherOrigins()
    {
        FakeHttpService service;
        // A second service on its own port, which by the rules of the web makes it a different
        // origin although the host is the same.
        FakeHttpService elsewhere;
        service.route("GET", u"/api/moved"_s)
            .respond(HttpResponse::of(302).withHeader("Location", elsewhere.url(u"/collect"_s).toEncoded()));
        const auto client = clientFor(service.apiRoot(), u"secret"_s);

        // The failure is a TransportError and not an APIError: the redirect is stopped while the
        // exchange is still under way, before a status is mapped.
        const auto error = failureOf<TransportError>(client->request<EmptyResponse>(u"/moved"_s, HTTPMethod::get));

        QVERIFY(error);
        // Stricter than checking for a missing header: the other service must not be contacted at
        // all, so no part of the original request reaches it.
        QVERIFY(elsewhere.requests().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(APIClientTest)

#include "APIClientTest.moc"
