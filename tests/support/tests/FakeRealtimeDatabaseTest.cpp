/*
 * Drives a loopback fake of a realtime database over HTTP and compares what clients receive with
 * what the database holds. A test builds its own database and network manager, opens event streams
 * with listen() or sends single requests with call(), and changes nodes either directly or over
 * REST. Replies and events arrive through the Qt event loop, so checks on them first wait with a
 * QTRY macro or waitForFinished(). Expected events are exact JSON text, so key order and spacing
 * matter. The network manager is declared before the replies it creates: it is their parent, and
 * destroying it first would delete them under their unique_ptr.
 */
#include "loopback/FakeRealtimeDatabase.h"
#include "EventStreamReader.h"
#include "ReplyWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using ReplyPointer = std::unique_ptr<QNetworkReply>;

// Keeps a stream's reply together with the reader that collects its events. The unique_ptr owns
// the reply, so the stream stays open no longer than this object lives.
struct Listening {
    ReplyPointer reply;
    // Filled in by listen() and not deleted by this struct. events() needs it to be set.
    EventStreamReader *reader = nullptr;

    [[nodiscard]] const QList<ServerSentEvent> &events() const { return reader->events(); }
};

// Appends ".json" to the path and resolves it against the database URL, so "/a" requests /a.json.
// A null auth leaves the query out altogether, while an empty but non-null one would still send
// "auth=".
QUrl nodeUrl(const FakeRealtimeDatabase &database, const QString &path, const QString &auth = {})
{
    QUrl url = database.url().resolved(QUrl(path + u".json"_s));
    if (!auth.isNull()) {
        // The token goes in as given, so one containing "&" would have to be percent-encoded by
        // the caller.
        url.setQuery(u"auth="_s + auth);
    }
    return url;
}

// Starts a stream and returns at once; the first event can arrive only after the caller lets the
// event loop run.
Listening listen(
    QNetworkAccessManager &network, const FakeRealtimeDatabase &database, const QString &path, const QString &auth = {})
{
    QNetworkRequest request(nodeUrl(database, path, auth));
    // This header is what sets a listener apart from the plain GET that call() sends to the same
    // URL.
    request.setRawHeader("Accept", "text/event-stream");
    Listening listening { ReplyPointer(network.get(request)), nullptr };
    // The reader is created before control returns to the event loop, so it is in place when the
    // first bytes are delivered.
    listening.reader = new EventStreamReader(listening.reply.get());
    return listening;
}

// Takes the verb as text so that one helper covers PATCH and the unsupported POST as well as the
// usual methods. It does not wait; callers pass the reply to waitForFinished() before reading
// status or body.
ReplyPointer call(
    QNetworkAccessManager &network, const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    QNetworkRequest request(url);
    // GET and DELETE are called without a body here and so carry no content type.
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    }
    return ReplyPointer(network.sendCustomRequest(request, method, body));
}

// Builds the expected event for a replaced value. The data must match the compact JSON the server
// writes, character for character.
ServerSentEvent put(const QByteArray &data)
{
    return ServerSentEvent { "put", data };
}

const ServerSentEvent keepAlive { "keep-alive", "null" };

// Selects how a stream is ended in endsStreamsOnCancelAndRevokedAuth(), so that one test body can
// serve the three rows.
enum class Ending { CancelAtNode, CancelAbove, RevokeAuth };

} // namespace

class FakeRealtimeDatabaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows cover the JSON shapes that are easy to mix up: the text "12" must keep its quotes
    // where the number 7 has none, and a null value must still produce a first event.
    void listenerStartsWithTheNodeValue_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QByteArray>("expectedData");

        QTest::newRow("object") << QJsonValue(QJsonObject { { u"status"_s, 3 } })
                                << R"({"path":"/","data":{"status":3}})"_ba;
        QTest::newRow("number") << QJsonValue(7) << R"({"path":"/","data":7})"_ba;
        QTest::newRow("text") << QJsonValue(u"12"_s) << R"({"path":"/","data":"12"})"_ba;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Null) << R"({"path":"/","data":null})"_ba;
    }

    void listenerStartsWithTheNodeValue()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QByteArray, expectedData);

        FakeRealtimeDatabase database;
        database.setValue(u"/processStatuses/recording/r1"_s, stored);
        QNetworkAccessManager network;
        const Listening listening = listen(network, database, u"/processStatuses/recording/r1"_s);

        QTRY_COMPARE(listening.events().size(), 1);
        QCOMPARE(listening.events().first(), put(expectedData));
        QCOMPARE(listening.reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"text/event-stream"_s);
        // Listener paths are reported as database paths, without the ".json" of the request.
        QCOMPARE(database.listenerPaths(), QStringList { u"/processStatuses/recording/r1"_s });
        // The first event must not complete the response, as later changes travel over the same
        // reply.
        QVERIFY(!listening.reply->isFinished());
    }

    // Two sibling listeners watch the same series of changes, which shows both what is delivered
    // to a listener and what is withheld. A change below the node is reported with its path
    // relative to that node, and a change above it as a new value for the whole node at "/".
    void changesReachListenersWithRelativePaths()
    {
        FakeRealtimeDatabase database;
        database.setValue(u"/processStatuses/recording/r1"_s, QJsonObject { { u"status"_s, 3 } });
        QNetworkAccessManager network;
        // The missing leading slash is deliberate variety: the listener must still match changes
        // made under "/processStatuses/recording/r1".
        const Listening first = listen(network, database, u"processStatuses/recording/r1"_s);
        const Listening second = listen(network, database, u"/processStatuses/recording/r2"_s);
        // Both initial values must be in before anything changes; otherwise a stream could start
        // from a later value and the expected lists would no longer match.
        QTRY_COMPARE(first.events().size(), 1);
        QTRY_COMPARE(second.events().size(), 1);

        database.setValue(u"/processStatuses/recording/r1/status"_s, 4);
        database.patchValue(
            u"/processStatuses/recording/r1"_s, QJsonObject { { u"status"_s, 5 }, { u"step"_s, u"x"_s } });
        // Neither this write nor the r3 patch below touches r1 or r2, so no event for them appears
        // in either list.
        database.setValue(u"/unrelated"_s, true);
        database.patchValue(u"/processStatuses/recording"_s, QJsonObject { { u"r3"_s, 1 } });
        // The patch has already set status to 5, yet the expected list holds another put for it: a
        // write is reported even when the value stays the same.
        database.setValue(u"/processStatuses/recording/r1/status"_s, 5);
        // Replaces the whole subtree. r1 is absent from the new value, so its listener gets null,
        // while the r2 listener gets {"status":1}.
        database.setValue(u"/processStatuses"_s,
            QJsonObject { { u"recording"_s, QJsonObject { { u"r2"_s, QJsonObject { { u"status"_s, 1 } } } } } });
        database.removeValue(u"/processStatuses/recording/r2"_s);

        const QList<ServerSentEvent> expectedFirst { put(R"({"path":"/","data":{"status":3}})"),
            put(R"({"path":"/status","data":4})"),
            ServerSentEvent { "patch", R"({"path":"/","data":{"status":5,"step":"x"}})" },
            put(R"({"path":"/status","data":5})"), put(R"({"path":"/","data":null})") };
        const QList<ServerSentEvent> expectedSecond { put(R"({"path":"/","data":null})"),
            put(R"({"path":"/","data":{"status":1}})"), put(R"({"path":"/","data":null})") };
        QTRY_COMPARE(second.events(), expectedSecond);
        QTRY_COMPARE(first.events(), expectedFirst);
        // Removing r2 took away the last child, so the emptied parents "recording" and
        // "processStatuses" are gone too and read as null.
        QCOMPARE(database.value(u"/processStatuses"_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(database.value(u"/unrelated"_s), QJsonValue(true));
    }

    // Runs one node through PUT, PATCH, GET and DELETE while a listener on its parent records the
    // same writes as events. The steps build on each other, so their order matters.
    void restRequestsReadAndWriteNodes()
    {
        FakeRealtimeDatabase database;
        QNetworkAccessManager network;
        const Listening listening = listen(network, database, u"/a"_s);
        QTRY_COMPARE(listening.events().size(), 1);

        // A null member means no value, so "gone" is dropped and both the reply and the event hold
        // just {"c":1}.
        const auto putReply = call(network, "PUT", nodeUrl(database, u"/a/b"_s), R"({"c":1,"gone":null})");
        QVERIFY(waitForFinished(putReply.get()));
        QCOMPARE(statusOf(putReply.get()), 200);
        QCOMPARE(putReply->readAll(), R"({"c":1})"_ba);

        // The key "b/d" is a path: it sets d inside b and leaves c alone, so the next GET returns
        // {"c":1,"d":"e"} for b. The event repeats the key unsplit, with "b/d" ahead of "x"
        // because QJsonObject sorts its keys.
        const auto patchReply = call(network, "PATCH", nodeUrl(database, u"/a"_s), R"({"x":true,"b/d":"e"})");
        QVERIFY(waitForFinished(patchReply.get()));
        QCOMPARE(statusOf(patchReply.get()), 200);

        const auto getReply = call(network, "GET", nodeUrl(database, u"/a"_s));
        QVERIFY(waitForFinished(getReply.get()));
        QCOMPARE(getReply->readAll(), R"({"b":{"c":1,"d":"e"},"x":true})"_ba);

        const auto deleteReply = call(network, "DELETE", nodeUrl(database, u"/a/b"_s));
        QVERIFY(waitForFinished(deleteReply.get()));
        QCOMPARE(statusOf(deleteReply.get()), 200);
        QCOMPARE(deleteReply->readAll(), "null"_ba);

        // Reading an absent node is not an error: it answers 200 with null, not 404.
        const auto absentReply = call(network, "GET", nodeUrl(database, u"/a/b"_s));
        QVERIFY(waitForFinished(absentReply.get()));
        QCOMPARE(statusOf(absentReply.get()), 200);
        QCOMPARE(absentReply->readAll(), "null"_ba);

        // A DELETE has no event type of its own and shows up as a put of null.
        const QList<ServerSentEvent> expected { put(R"({"path":"/","data":null})"),
            put(R"({"path":"/b","data":{"c":1}})"),
            ServerSentEvent { "patch", R"({"path":"/","data":{"b/d":"e","x":true}})" },
            put(R"({"path":"/b","data":null})") };
        QTRY_COMPARE(listening.events(), expected);
        QCOMPARE(database.value(u"/a"_s), QJsonValue(QJsonObject { { u"x"_s, true } }));
        // Counts the PUT, the DELETE and the last GET. The stream, the PATCH and the first GET
        // went to /a.json.
        QCOMPARE(database.http().requestsTo(u"/a/b.json"_s).size(), 3);
    }

    void refusesRequestsItCannotServe_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedStatus");

        QTest::newRow("PUT of broken JSON") << "PUT"_ba << u"/a.json"_s << "{not json"_ba << 400;
        // "1" and "2" are each valid JSON, but a body must be a single value.
        QTest::newRow("PUT of two values") << "PUT"_ba << u"/a.json"_s << "1,2"_ba << 400;
        QTest::newRow("PATCH with a non-object") << "PATCH"_ba << u"/a.json"_s << "5"_ba << 400;
        QTest::newRow("unsupported method") << "POST"_ba << u"/a.json"_s << "{}"_ba << 405;
        QTest::newRow("path without .json") << "GET"_ba << u"/a"_s << QByteArray() << 404;
    }

    void refusesRequestsItCannotServe()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedStatus);

        FakeRealtimeDatabase database;
        // Gives the node a known value, so the last check can tell that a refused request changed
        // nothing.
        database.setValue(u"/a"_s, 1);
        QNetworkAccessManager network;
        // Resolves the path directly because nodeUrl() would add the ".json" that one row has to
        // leave out.
        const auto reply = call(network, method, database.url().resolved(QUrl(path)), body);
        QVERIFY(waitForFinished(reply.get()));
        QCOMPARE(statusOf(reply.get()), expectedStatus);
        QVERIFY(QJsonDocument::fromJson(reply->readAll()).object().contains(u"error"_s));
        QCOMPARE(database.value(u"/a"_s), QJsonValue(1));
    }

    void sendsKeepAliveOnDemandAndOnInterval()
    {
        FakeRealtimeDatabase database;
        QNetworkAccessManager network;
        const Listening listening = listen(network, database, u"/a"_s);
        QTRY_COMPARE(listening.events().size(), 1);

        database.sendKeepAlive();
        QTRY_COMPARE(listening.events().size(), 2);
        QCOMPARE(listening.events().at(1), keepAlive);

        // Waiting for five events proves that the timer repeats: the initial value and the
        // keep-alive sent on demand account for just two.
        database.setKeepAliveInterval(10ms);
        QTRY_VERIFY(listening.events().size() >= 5);
        // An interval of zero turns the timer off.
        database.setKeepAliveInterval(0ms);
        // Keep-alives already written may still be on their way; none may follow the first change.
        database.setValue(u"/a"_s, 1);
        QTRY_COMPARE(listening.events().last(), put(R"({"path":"/","data":1})"));
        database.setValue(u"/a"_s, 2);
        QTRY_COMPARE(listening.events().last(), put(R"({"path":"/","data":2})"));
        const qsizetype count = listening.events().size();
        QCOMPARE(listening.events().at(count - 2), put(R"({"path":"/","data":1})"));
        // With five events before the first change, count is 7: index 0 is the initial value, 1 to
        // 4 are keep-alives, 5 and 6 are the two changes. A keep-alive sent after the first change
        // would sit at count - 2 and fail the check above.
        for (qsizetype i = 1; i < count - 2; ++i) {
            QCOMPARE(listening.events().at(i), keepAlive);
        }
    }

    void endsStreamsOnCancelAndRevokedAuth_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<ServerSentEvent>("expectedLast");
        QTest::addColumn<bool>("otherListenerSurvives");

        QTest::newRow("cancel at the node")
            << Ending::CancelAtNode << ServerSentEvent { "cancel", R"("Permission denied")" } << true;
        QTest::newRow("cancel above the node")
            << Ending::CancelAbove << ServerSentEvent { "cancel", R"("Rules changed")" } << true;
        QTest::newRow("auth revoked") << Ending::RevokeAuth
                                      << ServerSentEvent { "auth_revoked", R"("credential is no longer valid")" }
                                      << false;
    }

    // A cancel reaches listeners at or below the given path, so "/a" ends the stream on "/a/b" but
    // not the one on "/c". Revoking auth ends both.
    void endsStreamsOnCancelAndRevokedAuth()
    {
        QFETCH(Ending, ending);
        QFETCH(ServerSentEvent, expectedLast);
        QFETCH(bool, otherListenerSurvives);

        FakeRealtimeDatabase database;
        QNetworkAccessManager network;
        const Listening listening = listen(network, database, u"/a/b"_s);
        const Listening other = listen(network, database, u"/c"_s);
        QTRY_COMPARE(database.listenerPaths().size(), 2);

        switch (ending) {
        case Ending::CancelAtNode:
            // Without a reason argument the event carries "Permission denied", as the row expects.
            database.cancelListeners(u"/a/b"_s);
            break;
        case Ending::CancelAbove:
            database.cancelListeners(u"/a"_s, u"Rules changed"_s);
            break;
        case Ending::RevokeAuth:
            database.revokeAuth();
            break;
        }

        QVERIFY(waitForFinished(listening.reply.get()));
        // The server finishes the response normally, so the client learns the cause from the last
        // event and not from a network error.
        QCOMPARE(listening.reply->error(), QNetworkReply::NoError);
        QCOMPARE(listening.events().size(), 2);
        QCOMPARE(listening.events().last(), expectedLast);
        QCOMPARE(database.listenerPaths(), otherListenerSurvives ? QStringList { u"/c"_s } : QStringList());
        // Retried because the other stream's end may reach the client after the first one's.
        QTRY_COMPARE(other.reply->isFinished(), !otherListenerSurvives);
    }

    void checksRequiredAuth_data()
    {
        QTest::addColumn<std::optional<QString>>("required");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("expectedStatus");

        // An empty optional switches the check off, and a null sent token makes nodeUrl() leave
        // out the auth parameter.
        QTest::newRow("not required") << std::optional<QString>() << QString() << 200;
        QTest::newRow("missing") << std::optional<QString>(u"token-1"_s) << QString() << 401;
        QTest::newRow("wrong") << std::optional<QString>(u"token-1"_s) << u"token-2"_s << 401;
        QTest::newRow("matching") << std::optional<QString>(u"token-1"_s) << u"token-1"_s << 200;
    }

    // Applies the same token to a read, a write and a stream, since each of them has to be
    // checked.
    void checksRequiredAuth()
    {
        QFETCH(std::optional<QString>, required);
        QFETCH(QString, sent);
        QFETCH(int, expectedStatus);

        FakeRealtimeDatabase database;
        database.setRequiredAuth(required);
        database.setValue(u"/a"_s, 1);
        QNetworkAccessManager network;

        const auto read = call(network, "GET", nodeUrl(database, u"/a"_s, sent));
        QVERIFY(waitForFinished(read.get()));
        QCOMPARE(statusOf(read.get()), expectedStatus);
        // The request is recorded even when it is answered with 401.
        QCOMPARE(database.http().requests().first().query.queryItemValue(u"auth"_s), sent);

        const auto write = call(network, "PUT", nodeUrl(database, u"/a"_s, sent), "2");
        QVERIFY(waitForFinished(write.get()));
        QCOMPARE(statusOf(write.get()), expectedStatus);
        // An accepted PUT turns 1 into 2; a refused one must leave 1 in place.
        QCOMPARE(database.value(u"/a"_s), QJsonValue(expectedStatus == 200 ? 2 : 1));

        const Listening listening = listen(network, database, u"/a"_s, sent);
        if (expectedStatus == 200) {
            QTRY_COMPARE(listening.events().size(), 1);
        } else {
            // A refused stream ends as an ordinary response with an error status and is not
            // registered as a listener.
            QVERIFY(waitForFinished(listening.reply.get()));
            QCOMPARE(statusOf(listening.reply.get()), expectedStatus);
            QVERIFY(database.listenerPaths().isEmpty());
        }
    }

    void dropsListenerWhenClientLeaves()
    {
        FakeRealtimeDatabase database;
        // Created before the stream opens, so it counts one signal for the listener joining and a
        // second for it leaving.
        QSignalSpy changed(&database, &FakeRealtimeDatabase::listenersChanged);
        QNetworkAccessManager network;
        const Listening listening = listen(network, database, u"/a"_s);
        QTRY_COMPARE(database.listenerPaths(), QStringList { u"/a"_s });
        QCOMPARE(changed.size(), 1);

        listening.reply->abort();
        QTRY_VERIFY(database.listenerPaths().isEmpty());
        QCOMPARE(changed.size(), 2);
        // Writing to the node after its listener has left must still store the value.
        database.setValue(u"/a"_s, 1);
        QCOMPARE(database.value(u"/a"_s), QJsonValue(1));
    }
};

KESTRELUNE_TEST_CLASS(FakeRealtimeDatabaseTest)

#include "FakeRealtimeDatabaseTest.moc"
