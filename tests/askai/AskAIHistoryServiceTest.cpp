#include "askai/service/AskAIHistoryService.h"
#include "foundation/APIError.h"
#include "support/AskAITestSupport.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class AskAIHistoryServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void givesTheThreadsInTheServicesOrder_data()
    {
        QTest::addColumn<QJsonArray>("answer");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("empty") << QJsonArray() << QList<qint64>();
        // The ids run 9, 3 so that sorting by ascending id would be noticed; the order of the
        // answer is what counts.
        QTest::newRow("two") << QJsonArray { historyItem(9, u"Later"_s), historyItem(3, u"Earlier"_s) }
                             << QList<qint64> { 9, 3 };
    }

    void givesTheThreadsInTheServicesOrder()
    {
        QFETCH(QJsonArray, answer);
        QFETCH(QList<qint64>, ids);
        AskAIRig rig;
        rig.service.route("GET", u"/api/ai-chat-thread"_s).respond(HttpResponse::json(answer));
        AskAIHistoryService history(rig.apiClient);

        const QList<AskAIHistoryModel> threads = waitForTask(history.fetchHistory());

        QList<qint64> received;
        for (const AskAIHistoryModel &thread : threads) {
            received.append(thread.id);
        }
        QCOMPARE(received, ids);
        QCOMPARE(rig.service.requests().size(), 1);
        QCOMPARE(rig.service.requests().first().method, "GET");
    }

    void failsWholeWhenOneItemLacksARequiredKey_data()
    {
        QTest::addColumn<QString>("missingKey");
        // One row per key, named after it, so a failure report tells which missing key was let
        // through.
        for (const QString &key : { u"id"_s, u"title"_s, u"created_at"_s, u"updated_at"_s }) {
            QTest::newRow(key.toUtf8().constData()) << key;
        }
    }

    void failsWholeWhenOneItemLacksARequiredKey()
    {
        QFETCH(QString, missingKey);
        AskAIRig rig;
        QJsonObject broken = historyItem(2, u"Broken"_s);
        broken.remove(missingKey);
        // The intact item comes first: having decoded it must not turn into a partial list once
        // the second item fails.
        rig.service.route("GET", u"/api/ai-chat-thread"_s)
            .respond(HttpResponse::json(QJsonArray { historyItem(1, u"Fine"_s), broken }));
        AskAIHistoryService history(rig.apiClient);

        const auto failure = failureOf<APIError>(history.fetchHistory());

        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), APIError::Kind::decodingError);
    }
};

KESTRELUNE_TEST_CLASS(AskAIHistoryServiceTest)
#include "AskAIHistoryServiceTest.moc"
