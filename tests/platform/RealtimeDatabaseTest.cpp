/*
 * Runs the streaming client against an HTTP service on loopback and judges it from both ends: by
 * the values and errors its listeners receive, and by the requests, streams and connections the
 * service has seen. Each test row starts with a new fake and a new client. observe() collects what
 * the client reports in two shared lists, and the tests wait on those with the QTRY macros, which
 * keep the event loop turning while answers arrive. A test that needs another address or idle
 * timeout calls makeClient() again before it observes. The flooding test takes its answers from an
 * HttpServiceThread instead, as it also measures stalls of the main thread.
 */
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/TaskWaiting.h"

#include "loopback/FakeRealtimeDatabase.h"
#include "platform/realtimedb/RealtimeDatabase.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The streaming client against the loopback realtime database: events applied to the node's
// value, streams reopened or ended, redirects, deletes.
class RealtimeDatabaseTest : public QObject {
    Q_OBJECT

private:
    // Declared before the client, so that plain destruction too, which runs in reverse order,
    // would take the client down first, as cleanup() does.
    std::unique_ptr<FakeRealtimeDatabase> m_fake;
    std::unique_ptr<RealtimeDatabase> m_client;
    // One entry for each value callback, in order of arrival. Its size therefore counts
    // deliveries, and a value delivered twice shows as an extra entry.
    QList<QJsonValue> m_values;
    QList<RealtimeDatabaseError> m_cancellations;

    // A stream without a whole event for `idleTimeout` is reopened. Only a test that waits for that
    // makes it short: elsewhere a machine too busy to read for a moment would give the test's stream
    // a successor it does not know of.
    void makeClient(QUrl url = {}, std::chrono::milliseconds idleTimeout = std::chrono::minutes(5))
    {
        RealtimeDatabaseConfiguration configuration;
        // An empty address stands for the root of the shared fake, so init() has to create the
        // fake before it calls this.
        configuration.databaseURL = url.isEmpty() ? m_fake->url() : url;
        // Keeps the tests of reopening short. endsListenersTheDatabaseEnds() depends on it as
        // well: its pause of 100 ms has to cover several of these delays to show that no retry
        // comes.
        configuration.reconnectDelay = std::chrono::milliseconds(20);
        configuration.idleTimeout = idleTimeout;
        // The new client is built before the assignment destroys the previous one. Handles
        // obtained before this call belong to the old client, so call it before observe().
        m_client = std::make_unique<RealtimeDatabase>(configuration);
    }

    // Both callbacks capture the fixture, whose lists outlive the client. The handle matters only
    // to tests that remove the listener again; the others drop it.
    RealtimeDatabase::ListenerHandle observe(const QString &path)
    {
        return m_client->observeValue(
            path, [this](const DataSnapshot &snapshot) { m_values.append(snapshot.value); },
            [this](const RealtimeDatabaseError &error) { m_cancellations.append(error); });
    }

private Q_SLOTS:
    void init()
    {
        m_fake = std::make_unique<FakeRealtimeDatabase>();
        m_values.clear();
        m_cancellations.clear();
        makeClient();
    }

    // Qt Test runs this after each data row, also after a failed one. The client goes first: if
    // the fake went first, the client would see a dropped stream and try to reopen it.
    void cleanup()
    {
        m_client.reset();
        m_fake.reset();
    }

    void appliesPutAndPatchEventsToTheNode()
    {
        m_fake->setValue(u"/node"_s, QJsonObject { { u"a"_s, 1 } });
        observe(u"node"_s);
        // The first value has to arrive before the node changes. A stream opened only after the
        // changes below could start with their result, and the steps between would never be seen.
        QTRY_COMPARE(m_values.size(), 1);
        m_fake->setValue(u"/node/b"_s, 2);
        // A null removes the child, and a key with a slash is a path below the node. {a: 1, b: 2}
        // thus becomes {b: 2, c: {d: 3}} in one delivery.
        m_fake->patchValue(u"/node"_s, QJsonObject { { u"a"_s, QJsonValue::Null }, { u"c/d"_s, 3 } });
        // A keep-alive carries no value. Sent between two changes, it would show up as a fifth
        // entry or shift the list if the client took it for one.
        m_fake->sendKeepAlive();
        // Replacing the root with an object that has no "node" removes the observed node, so the
        // listener gets null as its fourth value.
        m_fake->setValue(u"/"_s, QJsonObject { { u"other"_s, 1 } });
        QTRY_COMPARE(m_values.size(), 4);
        QCOMPARE(m_values,
            (QList<QJsonValue> {
                QJsonObject { { u"a"_s, 1 } },
                QJsonObject { { u"a"_s, 1 }, { u"b"_s, 2 } },
                QJsonObject { { u"b"_s, 2 }, { u"c"_s, QJsonObject { { u"d"_s, 3 } } } },
                QJsonValue::Null,
            }));
        QCOMPARE(m_fake->http().requests().first().headers.value("Accept"), QByteArray("text/event-stream"));
    }

    // The client applies patches with its own copy of the database's storage rule; the fake stores
    // them with a separately written one. Both must leave the node as the database would.
    void clientAndDatabaseAgreeOnWhatAPatchLeaves_data()
    {
        // `children` is the patch and `expected` is the whole node afterwards. Each row starts
        // from {keep: 1}, which the test itself stores.
        QTest::addColumn<QJsonObject>("children");
        QTest::addColumn<QJsonValue>("expected");

        QTest::newRow("null removes a child") << QJsonObject { { u"keep"_s, QJsonValue::Null }, { u"x"_s, 3 } }
                                              << QJsonValue(QJsonObject { { u"x"_s, 3 } });
        QTest::newRow("empty object adds nothing") << QJsonObject { { u"keep"_s, 2 }, { u"a"_s, QJsonObject {} } }
                                                   << QJsonValue(QJsonObject { { u"keep"_s, 2 } });
        // Emptiness travels upwards: b is null and c is empty, so a would hold nothing and is not
        // stored either.
        QTest::newRow("nested nulls and empty objects add nothing") << QJsonObject { { u"keep"_s, 2 },
            { u"a"_s, QJsonObject { { u"b"_s, QJsonValue::Null }, { u"c"_s, QJsonObject {} } } } }
                                                                    << QJsonValue(QJsonObject { { u"keep"_s, 2 } });
        // The patch does not name keep, so that stays 1. Of a's children only c holds a value at
        // its end, d = 2, and so b and e vanish while c remains.
        QTest::newRow("deep value survives its empty siblings")
            << QJsonObject { { u"a"_s,
                   QJsonObject { { u"b"_s, QJsonValue::Null }, { u"c"_s, QJsonObject { { u"d"_s, 2 } } },
                       { u"e"_s, QJsonObject {} } } } }
            << QJsonValue(QJsonObject {
                   { u"keep"_s, 1 }, { u"a"_s, QJsonObject { { u"c"_s, QJsonObject { { u"d"_s, 2 } } } } } });
        // The key reaches a/b, but {c: null} leaves nothing to store there, so neither b nor its
        // parent a comes into being.
        QTest::newRow("child path of several segments")
            << QJsonObject { { u"keep"_s, 2 }, { u"a/b"_s, QJsonObject { { u"c"_s, QJsonValue::Null } } } }
            << QJsonValue(QJsonObject { { u"keep"_s, 2 } });
        // A node that loses its last child becomes null, not an empty object.
        QTest::newRow("last child removed")
            << QJsonObject { { u"keep"_s, QJsonValue::Null } } << QJsonValue(QJsonValue::Null);
    }

    void clientAndDatabaseAgreeOnWhatAPatchLeaves()
    {
        QFETCH(QJsonObject, children);
        QFETCH(QJsonValue, expected);

        m_fake->setValue(u"/node"_s, QJsonObject { { u"keep"_s, 1 } });
        observe(u"node"_s);
        QTRY_COMPARE(m_values.size(), 1);
        m_fake->patchValue(u"/node"_s, children);
        // The fake's store can be compared at once, because patchValue() is a direct call. The
        // client learns of the patch over its stream, so its side needs the wait below.
        QCOMPARE(m_fake->value(u"/node"_s), expected);
        // Waiting for the count first keeps last() from reading the initial value.
        QTRY_COMPARE(m_values.size(), 2);
        QCOMPARE(m_values.last(), expected);
    }

    void reopensADroppedStreamWithoutRepeatingTheValue()
    {
        m_fake->setValue(u"/node"_s, 1);
        observe(u"node"_s);
        QTRY_COMPARE(m_values.size(), 1);
        // Cuts the connection without a closing event, so the listener has not been ended and the
        // client has to open a new stream.
        m_fake->http().eventStreams().first()->abort();
        // The list still holds the aborted stream, so the successor makes it two.
        QTRY_COMPARE(m_fake->http().eventStreams().size(), 2);
        // The new stream has to be registered under its path before the next change, or that
        // change might not travel over it.
        QTRY_COMPARE(m_fake->listenerPaths(), QStringList { u"/node"_s });
        m_fake->setValue(u"/node"_s, 2);
        // If the value 1 were reported again for the new stream, the list would be 1, 1, 2 and the
        // comparison would time out.
        QTRY_COMPARE(m_values, (QList<QJsonValue> { 1, 2 }));
    }

    // A stream that sends a byte every 50 ms but never a whole event is as dead as a silent one.
    void reopensAStreamThatSendsNoWholeEvents()
    {
        // About 30 of the 50 ms drips fit into this timeout. A timer restarted by each byte would
        // never run out; one restarted by whole events does.
        makeClient({}, std::chrono::milliseconds(1500));
        // The first request gets an event that is opened and never closed, the second a complete
        // put. The value 3 can therefore come only from the second stream.
        m_fake->http()
            .route("GET", u"/node.json"_s)
            .respondInSequence({ HttpResponse::dripping("event: put\ndata: {", "1", 50ms, "text/event-stream"),
                HttpResponse::eventStream(
                    [](ServerSentEventStream *stream) { stream->send("put", R"({"path":"/","data":3})"); }) });
        observe(u"node"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_values, QList<QJsonValue> { 3 }, 10000);
        // Two requests, not more: the good stream was kept once it had delivered its event.
        QCOMPARE(m_fake->http().requestsTo(u"/node.json"_s).size(), 2);
    }

    void followsRedirects()
    {
        m_fake->setValue(u"/node"_s, 5);
        // The client is rooted at /moved and so asks for /moved/node.json. That answer holds only
        // the address of /node.json, where the value 5 is stored.
        m_fake->http()
            .route("GET", u"/moved/node.json"_s)
            .respond(HttpResponse::of(307).withHeader("Location", m_fake->url().toEncoded() + "/node.json"));
        makeClient(QUrl(m_fake->url().toString() + u"/moved"_s));
        observe(u"node"_s);
        QTRY_COMPARE(m_values, QList<QJsonValue> { 5 });
        QCOMPARE(m_fake->listenerPaths(), QStringList { u"/node"_s });
    }

    void endsListenersTheDatabaseEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<RealtimeDatabaseError::Kind>("kind");
        // A cancelled listener and a refused read are both reported as permissionDenied; revoked
        // credentials have a kind of their own.
        QTest::newRow("cancel") << u"cancel"_s << RealtimeDatabaseError::Kind::permissionDenied;
        QTest::newRow("auth revoked") << u"revoke"_s << RealtimeDatabaseError::Kind::authRevoked;
        QTest::newRow("refused read") << u"refuse"_s << RealtimeDatabaseError::Kind::permissionDenied;
    }

    void endsListenersTheDatabaseEnds()
    {
        QFETCH(QString, how);
        QFETCH(RealtimeDatabaseError::Kind, kind);
        // The demand for credentials must stand before the listener asks, so that the read is
        // refused at its opening. The two other cases need a stream that is already open.
        if (how == u"refuse"_s) {
            m_fake->setRequiredAuth(u"needed"_s);
        }
        observe(u"node"_s);
        if (how == u"cancel"_s) {
            // Without this wait the cancel could come before the listener is registered and reach
            // nobody.
            QTRY_COMPARE(m_fake->listenerPaths().size(), 1);
            m_fake->cancelListeners(u"/node"_s);
        } else if (how == u"revoke"_s) {
            QTRY_COMPARE(m_fake->listenerPaths().size(), 1);
            m_fake->revokeAuth();
        }
        QTRY_COMPARE(m_cancellations.size(), 1);
        QCOMPARE(m_cancellations.first().kind(), kind);
        // Counted after the listener has ended. The pause is five times the reconnect delay of 20
        // ms, so a client that still retried would have raised the count.
        const qsizetype requests = m_fake->http().requests().size();
        QTest::qWait(100);
        QCOMPARE(m_fake->http().requests().size(), requests);
    }

    void endsAListenerWhoseStreamPassesTheEventLimit_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("piece");
        const QByteArray digits(64 * 1024, '1');
        // The first row lets a single line grow without a line end. The second sends complete
        // lines of 64 KB but no blank line to close the event, so that the sum of the lines has to
        // be bounded as well as each line.
        QTest::newRow("a line that never ends") << QByteArray("event: put\ndata: ") << digits;
        QTest::newRow("an event that never ends") << QByteArray("event: put\n") << "data: " + digits + '\n';
    }

    void endsAListenerWhoseStreamPassesTheEventLimit()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, piece);
        observe(u"node"_s);
        // The node holds nothing, so this first value is null. Its arrival shows that the stream
        // is open, which first() below needs.
        QTRY_COMPARE(m_values.size(), 1);
        ServerSentEventStream *stream = m_fake->http().eventStreams().first();

        // Four times the limit, and the stream is never ended.
        stream->sendRaw(opening);
        for (qsizetype sent = 0; sent < 4 * RealtimeDatabase::maximumEventSize; sent += piece.size()) {
            stream->sendRaw(piece);
        }

        QTRY_COMPARE(m_cancellations.size(), 1);
        QCOMPARE(m_cancellations.first().kind(), RealtimeDatabaseError::Kind::eventTooLarge);
        QCOMPARE(m_cancellations.first().errorDescription(),
            u"The realtime database sent an event too large to read: more than 1 MB in one line or event"_s);
        // The client hung up rather than buffer on, and does not ask for the same value again.
        QTRY_VERIFY(!stream->isOpen());
        QCOMPARE(m_fake->http().eventStreams().size(), 1);
        // Still only the initial null: nothing of the oversized event was passed on as a value.
        QCOMPARE(m_values.size(), 1);
    }

    // Events are bounded as they grow and refusals are read only up to the size of one event: an
    // answer without end ends the listener or the delete at once, never held, and the window stays
    // responsive while its bytes come in.
    void boundsAFloodingAnswerAsItArrives_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("opening");
        // Empty where the call has to succeed although its answer never ends.
        QTest::addColumn<std::optional<RealtimeDatabaseError::Kind>>("kind");
        QTest::newRow("listened event without end") << u"listen"_s << 200 << QByteArray("event: put\ndata: ")
                                                    << std::optional(RealtimeDatabaseError::Kind::eventTooLarge);
        QTest::newRow("listen refused without end")
            << u"listen"_s << 403 << QByteArray("{") << std::optional(RealtimeDatabaseError::Kind::permissionDenied);
        QTest::newRow("delete refused without end")
            << u"delete"_s << 403 << QByteArray("{") << std::optional(RealtimeDatabaseError::Kind::permissionDenied);
        // Only the status of a delete counts.
        QTest::newRow("delete answered without end")
            << u"delete"_s << 200 << QByteArray("{") << std::optional<RealtimeDatabaseError::Kind>();
    }

    void boundsAFloodingAnswerAsItArrives()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, opening);
        QFETCH(std::optional<RealtimeDatabaseError::Kind>, kind);
        // Digits without a line end: no event or refusal ever completes.
        const FloodingAnswer flood('1', "text/event-stream", status, opening);
        // The routes use `flood` by reference. Being declared later, the service is destroyed
        // first. The "*" route serves the listener's GET as well as the DELETE.
        const HttpServiceThread service([&flood](FakeHttpService &fake) {
            fake.route("*", u"/node.json"_s).respond(flood.response());
            // Closing the warm-up connection matters for the count of open connections below,
            // which must reach 0 through the flooded connection alone.
            fake.route("DELETE", u"/ready.json"_s).respond(HttpResponse::of(200).withHeader("Connection", "close"));
        });
        makeClient(service.url(u"/"_s));
        // The first exchange starts the network layer's threads; that cost is not the answer's.
        waitForTask(m_client->removeValue(u"ready"_s));

        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        std::optional<RealtimeDatabaseError> failure;
        if (call == u"listen"_s) {
            observe(u"node"_s);
            // A generous limit, because speed is not what is judged here: the bytes sent, the
            // stalls and the memory are.
            QTRY_VERIFY_WITH_TIMEOUT(!m_cancellations.isEmpty(), 120000);
            failure = m_cancellations.first();
        } else {
            failure = failureOf<RealtimeDatabaseError>(m_client->removeValue(u"node"_s));
        }
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        // Compared before anything is read from `failure`: once both agree, a set `kind` means
        // that `failure` holds an error too.
        QCOMPARE(failure.has_value(), kind.has_value());
        if (kind) {
            QCOMPARE(failure->kind(), *kind);
        }
        // The client hung up instead of reading on, and did not ask again; the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
        QVERIFY(m_values.isEmpty());
        const qint64 growth = watch.residentGrowth();
        qInfo("ended after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // An event and a refusal are each read up to the size of one event, never the rest.
        QVERIFY(flood.bytesSent() < RealtimeDatabase::maximumEventSize + FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        QVERIFY(growth < 20LL * 1024 * 1024);
    }

    void removedObserverClosesItsStream()
    {
        const auto handle = observe(u"node"_s);
        // The second listener is the control: removing the first must close that one stream and
        // leave this one open.
        observe(u"other"_s);
        QTRY_COMPARE(m_fake->listenerPaths().size(), 2);
        m_client->removeObserver(handle);
        // Removing a handle twice must change nothing more; the count of 1 below would show if
        // another observer had gone with it.
        m_client->removeObserver(handle);
        QTRY_COMPARE(m_fake->listenerPaths(), QStringList { u"/other"_s });
        QCOMPARE(m_client->observerCount(), 1u);
    }

    void handlerMayRemoveItsOwnListener()
    {
        // Captured by reference because observeValue() returns the handle only after the lambda
        // has been made. The lambda reads it when the value arrives, and the waits below keep this
        // variable alive until then.
        RealtimeDatabase::ListenerHandle handle = 0;
        handle = m_client->observeValue(u"node"_s,
            [this, &handle](const DataSnapshot &snapshot) {
                m_values.append(snapshot.value);
                m_client->removeObserver(handle);
            },
            {});
        QTRY_COMPARE(m_values.size(), 1);
        QTRY_COMPARE(m_fake->listenerPaths().size(), 0);
    }

    void deletesNodes()
    {
        m_fake->setValue(u"/a/b"_s, 1);
        m_fake->setValue(u"/a/c"_s, 2);
        // Only a/b goes; its sibling keeps the parent alive as {c: 2}.
        waitForTask(m_client->removeValue(u"a/b"_s));
        QCOMPARE(m_fake->value(u"/a"_s), QJsonValue(QJsonObject { { u"c"_s, 2 } }));
    }

    void refusesPathsThatClimbOrSkip_data()
    {
        QTest::addColumn<QString>("path");
        // A collection's path joined with an empty child name looks like this. Taken as the
        // collection itself, a delete would remove all of its children.
        QTest::newRow("trailing separator") << u"processStatuses/recording/"_s;
        QTest::newRow("double separator") << u"a//b"_s;
        QTest::newRow("parent") << u"a/../b"_s;
        QTest::newRow("current") << u"a/./b"_s;
    }

    void refusesPathsThatClimbOrSkip()
    {
        QFETCH(QString, path);
        // observe() throws during the call, while removeValue() reports the refusal through its
        // task. The last check shows that both refuse before any request leaves the client.
        QVERIFY_THROWS_EXCEPTION(RealtimeDatabaseError, observe(path));
        QVERIFY(failureOf<RealtimeDatabaseError>(m_client->removeValue(path)));
        QVERIFY(m_fake->http().requests().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(RealtimeDatabaseTest)
#include "RealtimeDatabaseTest.moc"
