#include "support/TaskWaiting.h"

#include "RecordingServiceFixture.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The listener a type change starts, against the loopback REST service and realtime database.
class TypeChangeStatusFollowUpTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RecordingServiceFixture> m_fixture;
    QList<RecordingDetail> m_received;

    void startListening()
    {
        m_fixture->service->startTypeToggleListener(
            u"rec-1"_s, [this](const RecordingDetail &detail) { m_received.append(detail); });
        QTRY_COMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<RecordingServiceFixture>();
        m_received.clear();
        m_fixture->api.route("GET", detailPath)
            .respond(HttpResponse::json(recordingDetailJSON(u"rec-1"_s, u"Retyped"_s, u"Text"_s)));
    }

    void cleanup() { m_fixture.reset(); }

    void actsOnEachStatus_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("fetches");
        QTest::addColumn<bool>("ends");
        for (int code = 0; code <= 19; ++code) {
            const bool fetches = code == 7 || code == 13 || code == 15 || code == 16 || code == 19;
            const bool ends = code == 8 || code == 14 || code == 15 || code == 16 || code == 19;
            QTest::addRow(
                "%s", qPrintable(displayText(*firebaseRecordingStatusFromCode(code)) + u' ' + QString::number(code)))
                << code << fetches << ends;
        }
        QTest::newRow("20 is no status") << 20 << false << false;
        QTest::newRow("-1 is no status") << -1 << false << false;
    }

    void actsOnEachStatus()
    {
        QFETCH(int, code);
        QFETCH(bool, fetches);
        QFETCH(bool, ends);
        // A fetching status that differs from the one under test.
        const int sentinel = code == 7 ? 13 : 7;
        startListening();
        m_fixture->database.setValue(statusNode, code);
        if (ends) {
            QTRY_VERIFY(
                m_fixture->logEntries().contains(u"[INFO] [Recording] Firebase listener ended | recordingId=rec-1"_s));
            QVERIFY(m_fixture->database.value(statusNode).isNull());
            QTRY_VERIFY(m_fixture->database.listenerPaths().isEmpty());
            QVERIFY(m_fixture->firebase->listeners().isEmpty());
            QCOMPARE(m_received.size(), fetches ? 1 : 0);
            QCOMPARE(m_fixture->apiRequests("GET", detailPath).size(), fetches ? 1 : 0);
        } else {
            // A status behind it on the same stream shows that this one has been handled.
            m_fixture->database.setValue(statusNode, sentinel);
            QTRY_COMPARE(m_received.size(), fetches ? 2 : 1);
            QCOMPARE(m_fixture->apiRequests("GET", detailPath).size(), fetches ? 2 : 1);
            QCOMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
            QCOMPARE(m_fixture->database.value(statusNode), QJsonValue(sentinel));
        }
        if (!m_received.isEmpty()) {
            QCOMPARE(m_received.first().title, u"Retyped"_s);
        }
        const QStringList received = m_fixture->logEntries().filter(u"Firebase status received"_s);
        QStringList expected;
        if (firebaseRecordingStatusFromCode(code)) {
            expected.append(u"[INFO] [Recording] Firebase status received | recordingId=rec-1, status=%1"_s.arg(code));
        }
        if (!ends) {
            expected.append(
                u"[INFO] [Recording] Firebase status received | recordingId=rec-1, status=%1"_s.arg(sentinel));
        }
        QCOMPARE(received, expected);
    }

    void failedFetchAtTheEndStillEnds()
    {
        m_fixture->api.route("GET", detailPath).respond(HttpResponse::of(500));
        startListening();
        m_fixture->database.setValue(statusNode, 15);
        QTRY_VERIFY(m_fixture->database.listenerPaths().isEmpty());
        QTRY_VERIFY(m_fixture->database.value(statusNode).isNull());
        QVERIFY(m_received.isEmpty());
        QTRY_COMPARE(m_fixture->logEntries()
                         .filter(u"[INFO] [Recording] Failed to fetch recording after type toggle status | "_s
                                 u"error="_s)
                         .size(),
            1);
    }

    void startingTwiceLeavesOneListener()
    {
        startListening();
        startListening();
        QCOMPARE(m_fixture->firebase->listeners().size(), 1);
        QTRY_COMPARE(m_fixture->database.listenerPaths().size(), 1);
        QCOMPARE(m_fixture->firebase->databaseRef()->observerCount(), std::size_t(1));
    }

    void toggleStartsTheListenerBeforeTheChange()
    {
        bool listeningBeforeChange = false;
        m_fixture->api.route("PATCH", u"/api/recordings/rec-1/toggle-type"_s)
            .respondWith([this, &listeningBeforeChange](const RecordedRequest &) {
                listeningBeforeChange = m_fixture->firebase->listeners().contains(statusNode.mid(1));
                return HttpResponse::json(QJsonObject {});
            });
        const RecordingDetail detail = waitForTask(m_fixture->service->toggleRecordingType(
            u"rec-1"_s, [this](const RecordingDetail &fetched) { m_received.append(fetched); }));
        QCOMPARE(detail.title, u"Retyped"_s);
        QVERIFY(listeningBeforeChange);
        QTRY_COMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
        m_fixture->database.setValue(statusNode, 16);
        QTRY_COMPARE(m_received.size(), 1);
        QTRY_VERIFY(m_fixture->database.listenerPaths().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(TypeChangeStatusFollowUpTest)
#include "TypeChangeStatusFollowUpTest.moc"
