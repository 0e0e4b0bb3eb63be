/*
 * Drives FirebaseManager against a loopback fake of the realtime database and checks which node
 * values reach a status callback, which paths are listened to and how nodes are removed. Values
 * written into the fake travel down the listening stream to a callback, which appends them to a
 * list the whole test class shares. Delivery is asynchronous, so tests poll for the listener or
 * the value they expect. Where nothing should arrive, they write a later known value or wait a
 * fixed time.
 */
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "loopback/FakeRealtimeDatabase.h"
#include "platform/realtimedb/RealtimeDatabase.h"
#include "recordings/FirebaseManager.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Status listeners and node removal against the loopback realtime database.
class FirebaseManagerTest : public QObject {
    Q_OBJECT

private:
    // Declared before the manager, so the fake is destroyed after its client even when cleanup()
    // has not run.
    std::unique_ptr<FakeRealtimeDatabase> m_database;
    std::unique_ptr<FirebaseManager> m_manager;
    // Holds statuses in order of arrival from every callback made by collect(), so it cannot tell
    // which listener delivered which number.
    QList<qint64> m_statuses;

    // Swaps in a manager with a new database client. The fake and the collected statuses stay, so
    // a test can call this halfway through to change the credential.
    void makeManager(const QString &auth = {})
    {
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = m_database->url();
        configuration.auth = auth;
        m_manager = std::make_unique<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
    }

    FirebaseManager::StatusCallback collect()
    {
        return [this](qint64 status) { m_statuses.append(status); };
    }

private Q_SLOTS:
    void init()
    {
        m_database = std::make_unique<FakeRealtimeDatabase>();
        // Qt Test runs every function and data row on the same object, so statuses from the
        // previous run would otherwise still be here.
        m_statuses.clear();
        makeManager();
    }

    void cleanup()
    {
        // The client has to go before the server it is connected to.
        m_manager.reset();
        m_database.reset();
    }

    // The second column lists what must arrive before the closing value 3 that the test writes
    // afterwards. An empty list means the value is dropped without a callback.
    void deliversOnlyStatusNumbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QList<qint64>>("delivered");

        QTest::newRow("integer") << QJsonValue(7) << QList<qint64> { 7 };
        QTest::newRow("fraction dropped") << QJsonValue(7.9) << QList<qint64> { 7 };
        // Separates truncation from rounding down: -7.9 becomes -7, where a floor would give -8.
        QTest::newRow("negative fraction toward zero") << QJsonValue(-7.9) << QList<qint64> { -7 };
        QTest::newRow("text") << QJsonValue(u"7"_s) << QList<qint64> { 7 };
        QTest::newRow("leading zero") << QJsonValue(u"07"_s) << QList<qint64> { 7 };
        QTest::newRow("signed text") << QJsonValue(u"+7"_s) << QList<qint64> { 7 };
        // Text counts only if the whole of it is a number. A leading zero or a plus sign is
        // accepted, a trailing space is not.
        QTest::newRow("trailing space") << QJsonValue(u"7 "_s) << QList<qint64> {};
        QTest::newRow("word") << QJsonValue(u"seven"_s) << QList<qint64> {};
        // The largest qint64 is about 9.22e18, so 1e19 has no valid conversion and must be
        // dropped, not cast.
        QTest::newRow("beyond 64 bits") << QJsonValue(1e19) << QList<qint64> {};
        QTest::newRow("map") << QJsonValue(QJsonObject { { u"status"_s, 7 } }) << QList<qint64> {};
        QTest::newRow("list") << QJsonValue(QJsonArray { 7 }) << QList<qint64> {};
        QTest::newRow("boolean") << QJsonValue(true) << QList<qint64> {};
        QTest::newRow("never existed") << QJsonValue(QJsonValue::Null) << QList<qint64> {};
    }

    void deliversOnlyStatusNumbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QList<qint64>, delivered);
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, value);
        // The node already has its value when listening starts, so the first event of the stream
        // carries it.
        m_manager->observeRecordingStatus(u"rec-1"_s, collect());
        // A later good value proves everything before it was handled.
        QTRY_COMPARE(m_database->listenerPaths().size(), 1);
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 3);
        // For the row "text" the list must end as 7, 3, and for "word" as 3 alone. A wrongly
        // delivered value would stand in front of the 3 and the comparison would never match.
        QTRY_COMPARE(m_statuses, delivered + QList<qint64> { 3 });
    }

    void deletedNodeDeliversNothing()
    {
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 5);
        m_manager->observeRecordingStatus(u"rec-1"_s, collect());
        QTRY_COMPARE(m_statuses, QList<qint64> { 5 });
        // The deletion reaches the open stream as an empty value. Had it been delivered as any
        // number, the list would hold an extra entry between 5 and 6.
        m_database->removeValue(u"/processStatuses/recording/rec-1"_s);
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 6);
        QTRY_COMPARE(m_statuses, (QList<qint64> { 5, 6 }));
    }

    void observeRemoveObserveLeavesOneStream()
    {
        const QString path = FirebaseManager::recordingStatusPath(u"rec-1"_s);
        QList<qint64> first;
        // The node has no value yet, so this callback has nothing to report before it is removed.
        // It writes to its own list to keep its deliveries apart from those of the second
        // listener.
        m_manager->observeRecordingStatus(u"rec-1"_s, [&first](qint64 status) { first.append(status); });
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { u"/processStatuses/recording/rec-1"_s });
        m_manager->removeListener(path);
        // Observes again without waiting for the first stream to close. The manager's own
        // bookkeeping must be right at once, which is why the next two checks do not poll.
        m_manager->observeRecordingStatus(u"rec-1"_s, collect());
        QCOMPARE(m_manager->listeners().keys(), QStringList { path });
        QCOMPARE(m_manager->databaseRef()->observerCount(), 1u);

        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 9);
        QTRY_COMPARE(m_statuses, QList<qint64> { 9 });
        // The server may notice the closed stream later than the client, so this check polls.
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { u"/processStatuses/recording/rec-1"_s });
        QVERIFY(first.isEmpty());
    }

    void creationStatusesHaveTheirOwnNode()
    {
        // Creation ids are numbers and live under aicreate, apart from the recording nodes. The
        // text value "2" also shows that both kinds of node convert values alike.
        m_manager->observeAICreationStatus(42, collect());
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { u"/processStatuses/aicreate/42"_s });
        m_database->setValue(u"/processStatuses/aicreate/42"_s, u"2"_s);
        QTRY_COMPARE(m_statuses, QList<qint64> { 2 });
    }

    void removeAllListenersClosesEveryStream()
    {
        // Removing a path that was never observed must do nothing and leave no entry behind.
        m_manager->removeListener(u"processStatuses/recording/never"_s);
        QVERIFY(m_manager->listeners().isEmpty());
        m_manager->observeRecordingStatus(u"a"_s, collect());
        m_manager->observeRecordingStatus(u"b"_s, collect());
        QTRY_COMPARE(m_database->listenerPaths().size(), 2);
        m_manager->removeAllListeners();
        // The manager forgets its listeners at once, while the fake sees the streams end a little
        // later.
        QVERIFY(m_manager->listeners().isEmpty());
        QTRY_COMPARE(m_database->listenerPaths().size(), 0);
    }

    void idsAreOneEncodedNodeName()
    {
        // Each special character would change the meaning of a URL if sent as it is: "?" starts a
        // query, "#" a fragment and "%" an escape.
        const QString id = u"a b#c?d%"_s;
        m_manager->observeRecordingStatus(id, collect());
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { u"/processStatuses/recording/"_s + id });
        // The fake reports the decoded path above, while the raw request shows the escapes: space
        // as %20, "#" as %23, "?" as %3F and "%" as %25.
        QCOMPARE(m_database->http().requests().first().rawPath,
            QByteArray("/processStatuses/recording/a%20b%23c%3Fd%25.json"));
    }

    // Used as they are, these ids would name a different node from the one meant: "a/b" lies one
    // level deeper and ".." points to the parent.
    void refusesIdsThatAreNotOneNodeName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("separator") << u"a/b"_s;
        QTest::newRow("parent") << u".."_s;
        QTest::newRow("current") << u"."_s;
    }

    void refusesIdsThatAreNotOneNodeName()
    {
        QFETCH(QString, id);
        // A neighbouring node that a removal aimed at the parent would take with it.
        m_database->setValue(u"/processStatuses/recording/keep"_s, 1);
        // Observing throws straight from the call, while removal returns a task and reports the
        // same error kind through it.
        QVERIFY_THROWS_EXCEPTION(RealtimeDatabaseError, m_manager->observeRecordingStatus(id, collect()));
        const auto failure = failureOf<RealtimeDatabaseError>(m_manager->removeRecordingStatusNode(id));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), RealtimeDatabaseError::Kind::invalidPath);
        // The refusal must come before any network traffic, not as an answer from the database.
        QVERIFY(m_database->http().requests().isEmpty());
        QCOMPARE(m_database->value(u"/processStatuses/recording/keep"_s), QJsonValue(1));
    }

    void removesStatusNodes()
    {
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 15);
        m_database->setValue(u"/processStatuses/recording/rec-2"_s, 15);
        m_database->setValue(u"/processStatuses/aicreate/42"_s, 3);
        waitForTask(m_manager->removeRecordingStatusNode(u"rec-1"_s));
        waitForTask(m_manager->removeAICreationStatusNode(42));
        QCOMPARE(m_database->value(u"/processStatuses/recording/rec-1"_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(m_database->value(u"/processStatuses/aicreate/42"_s), QJsonValue(QJsonValue::Null));
        // The sibling under the same parent must survive, so the removal hits just the one node.
        QCOMPARE(m_database->value(u"/processStatuses/recording/rec-2"_s), QJsonValue(15));
        QCOMPARE(m_database->http().requests().first().method, QByteArray("DELETE"));
    }

    void removalFailurePassesTheDatabaseError()
    {
        // This route takes precedence over the fake's own handling of the node, so the DELETE is
        // refused with a JSON error body.
        m_database->http()
            .route("DELETE", u"/processStatuses/recording/rec-1.json"_s)
            .respond(HttpResponse::json(QJsonObject { { u"error"_s, u"Permission denied"_s } }, 401));
        const auto failure = failureOf<RealtimeDatabaseError>(m_manager->removeRecordingStatusNode(u"rec-1"_s));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), RealtimeDatabaseError::Kind::permissionDenied);
        // The message is the text of the body's error field, passed on unchanged.
        QCOMPARE(failure->message(), u"Permission denied"_s);
    }

    void credentialSentOnlyWhenConfigured()
    {
        m_manager->observeRecordingStatus(u"rec-1"_s, collect());
        QTRY_COMPARE(m_database->listenerPaths().size(), 1);
        QVERIFY(!m_database->http().requests().first().query.hasQueryItem(u"auth"_s));

        // The credential contains characters that have a meaning in a query string; an unescaped
        // "+", for instance, may be read as a space.
        m_database->setRequiredAuth(u"se cret+/="_s);
        makeManager(u"se cret+/="_s);
        m_database->setValue(u"/processStatuses/recording/rec-2"_s, 4);
        m_manager->observeRecordingStatus(u"rec-2"_s, collect());
        // The status can arrive only if the fake accepted the credential, so this also proves it
        // survived the encoding.
        QTRY_COMPARE(m_statuses, QList<qint64> { 4 });
    }

    void cancelledListenerPrintsItsPathAndStaysListed()
    {
        StdoutCapture capture;
        m_manager->observeRecordingStatus(u"rec-1"_s, collect());
        QTRY_COMPARE(m_database->listenerPaths().size(), 1);
        m_database->cancelListeners(u"/processStatuses/recording/rec-1"_s);
        // The cancel event reaches the client after the fake has already forgotten the stream.
        QTest::qWait(200);
        // Written after the cancellation to show that the callback stays silent and that the
        // manager does not listen again by itself.
        m_database->setValue(u"/processStatuses/recording/rec-1"_s, 8);
        QTest::qWait(100);
        const QStringList lines = capture.lines();
        QVERIFY(m_statuses.isEmpty());
        QCOMPARE(lines,
            QStringList { u"Firebase listener error at /processStatuses/recording/rec-1: The realtime database denied "
                          u"access: Permission denied"_s });
        // The manager still lists the listener although its stream is gone, so listeners() is no
        // proof of an open stream.
        QCOMPARE(m_manager->listeners().size(), 1);
        QCOMPARE(m_database->listenerPaths().size(), 0);
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included after it.
KESTRELUNE_TEST_CLASS(FirebaseManagerTest)
#include "FirebaseManagerTest.moc"
