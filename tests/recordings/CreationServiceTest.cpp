#include "support/TaskWaiting.h"

#include "foundation/APIClient.h"
#include "foundation/Cancellation.h"
#include "loopback/FakeHttpService.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "recordings/CreationService.h"
#include "recordings/FirebaseManager.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const QString recordingNode = u"/processStatuses/recording/rec-1"_s;
const QString creationNode = u"/processStatuses/aicreate/42"_s;

} // namespace

// The AI creation service against the loopback REST service and realtime database.
class CreationServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeHttpService> m_api;
    std::unique_ptr<FakeRealtimeDatabase> m_database;
    std::shared_ptr<FirebaseManager> m_firebase;
    std::unique_ptr<CreationService> m_service;

    [[nodiscard]] int deletesOf(const QString &node) const
    {
        int count = 0;
        for (const RecordedRequest &request : m_database->http().requests()) {
            count += request.method == "DELETE" && request.path == node + u".json"_s ? 1 : 0;
        }
        return count;
    }

private Q_SLOTS:
    void init()
    {
        m_api = std::make_unique<FakeHttpService>();
        m_database = std::make_unique<FakeRealtimeDatabase>();
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = m_database->url();
        m_firebase = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
        m_service = std::make_unique<CreationService>(
            std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; }),
            m_firebase);
    }

    void cleanup()
    {
        m_service.reset();
        m_firebase.reset();
        m_database.reset();
        m_api.reset();
    }

    void sendsTheRegenerationRequests()
    {
        m_api->route("*", u"/api/"_s, PathMatch::Prefix).respond(HttpResponse::of(200));
        waitForTask(m_service->regenerateTitle(u"rec 1"_s));
        waitForTask(m_service->regenerateTranscript(u"rec-1"_s));
        waitForTask(m_service->regenerateCreation(42));

        const QList<RecordedRequest> &requests = m_api->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).method, QByteArray("PATCH"));
        QCOMPARE(requests.at(0).rawPath, QByteArray("/api/recordings/rec%201/title"));
        QVERIFY(requests.at(0).body.isEmpty());
        QCOMPARE(requests.at(1).method, QByteArray("PATCH"));
        QCOMPARE(requests.at(1).path, u"/api/recordings/rec-1/continue"_s);
        const QJsonObject body = requests.at(1).jsonBody().object();
        QCOMPARE(body, (QJsonObject { { u"is_transcript_only"_s, true }, { u"model"_s, 1 } }));
        QVERIFY(body.value(u"is_transcript_only"_s).isBool());
        QVERIFY(body.value(u"model"_s).isDouble());
        QCOMPARE(requests.at(2).method, QByteArray("POST"));
        QCOMPARE(requests.at(2).path, u"/api/ai-create/42/regenerate"_s);
        QVERIFY(requests.at(2).body.isEmpty());
    }

    void passesTheClientsErrorsOn()
    {
        m_api->route("*", u"/api/"_s, PathMatch::Prefix).respond(HttpResponse::of(500));
        const auto titleFailure = failureOf<APIError>(m_service->regenerateTitle(u"rec-1"_s));
        QVERIFY(titleFailure);
        QCOMPARE(titleFailure->kind(), APIError::Kind::serverError);
        const auto creationFailure = failureOf<APIError>(m_service->regenerateCreation(1));
        QVERIFY(creationFailure);
        QCOMPARE(creationFailure->kind(), APIError::Kind::serverError);
    }

    void refusesIdsThatAreNoSegment()
    {
        for (const QString &id : { QString(), u".."_s }) {
            QCOMPARE(failureOf<APIError>(m_service->regenerateTitle(id))->kind(), APIError::Kind::invalidURL);
            QCOMPARE(failureOf<APIError>(m_service->regenerateTranscript(id))->kind(), APIError::Kind::invalidURL);
        }
        for (const QString &id : { QString(), u"a/b"_s }) {
            const auto failure = failureOf<RealtimeDatabaseError>(
                m_service->monitorRecordingStatus(id, [](FirebaseRecordingStatus) {}));
            QVERIFY(failure);
            QCOMPARE(failure->kind(), RealtimeDatabaseError::Kind::invalidPath);
        }
        QVERIFY(m_api->requests().isEmpty());
        QVERIFY(m_firebase->listeners().isEmpty());
    }

    void followsARecording_data()
    {
        QTest::addColumn<QList<QJsonValue>>("values");
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<QString>("failure");

        QTest::newRow("6, 7") << QList<QJsonValue> { 6, 7 } << QList<int> { 6, 7 } << QString();
        QTest::newRow("11") << QList<QJsonValue> { 11 } << QList<int> { 11 } << u"Title Generation Failed"_s;
        QTest::newRow("text 15") << QList<QJsonValue> { u"15"_s } << QList<int> { 15 } << QString();
        QTest::newRow("25 and -1 ignored, then 10")
            << QList<QJsonValue> { 25, -1, 10 } << QList<int> { 10 } << QString();
        QTest::newRow("12, 13, 14") << QList<QJsonValue> { 12, 13, 14 } << QList<int> { 12, 13, 14 }
                                    << u"Formatting Failed"_s;
        QTest::newRow("0 then 1") << QList<QJsonValue> { 0, 1 } << QList<int> { 0, 1 } << u"Processing Failed"_s;
        QTest::newRow("5") << QList<QJsonValue> { 5 } << QList<int> { 5 } << u"Upload Failed"_s;
        QTest::newRow("8") << QList<QJsonValue> { 8 } << QList<int> { 8 } << u"Transcription Failed"_s;
    }

    void followsARecording()
    {
        QFETCH(QList<QJsonValue>, values);
        QFETCH(QList<int>, reported);
        QFETCH(QString, failure);
        QList<int> received;
        auto monitor = m_service->monitorRecordingStatus(
            u"rec-1"_s, [&received](FirebaseRecordingStatus status) { received.append(int(rawValue(status))); });
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { recordingNode });
        for (const QJsonValue &value : values) {
            m_database->setValue(recordingNode, value);
        }
        QTRY_COMPARE(received, reported);
        if (failure.isEmpty()) {
            waitForTask(std::move(monitor));
        } else {
            const auto error = failureOf<CreationService::CreationProcessingError>(std::move(monitor));
            QVERIFY(error);
            QCOMPARE(int(rawValue(error->status())), reported.last());
            QCOMPARE(error->errorDescription(), failure);
        }
        QVERIFY(m_database->value(recordingNode).isNull());
        QCOMPARE(deletesOf(recordingNode), 1);
        QVERIFY(m_firebase->listeners().isEmpty());
        QTRY_VERIFY(m_database->listenerPaths().isEmpty());
    }

    void followsAnAICreation()
    {
        QList<AICreationStatus> received;
        auto monitor
            = m_service->monitorAICreationStatus(42, [&received](AICreationStatus status) { received.append(status); });
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { creationNode });
        m_database->setValue(creationNode, 0);
        m_database->setValue(creationNode, 5);
        QTRY_COMPARE(received.size(), 2);
        // A second "finished" before the observer is gone is reported and ends nothing more.
        m_database->setValue(creationNode, 1);
        m_database->setValue(creationNode, u"1"_s);
        waitForTask(std::move(monitor));
        QCOMPARE(received,
            (QList<AICreationStatus> { AICreationStatus::started, AICreationStatus::unknown, AICreationStatus::finished,
                AICreationStatus::finished }));
        QCOMPARE(deletesOf(creationNode), 1);
        QVERIFY(m_database->value(creationNode).isNull());
        QVERIFY(m_firebase->listeners().isEmpty());
    }

    void aCancelledMonitorStopsListening_data()
    {
        QTest::addColumn<bool>("creation");
        QTest::newRow("recording") << false;
        QTest::newRow("AI creation") << true;
    }

    // A regeneration that gives up must not leave the status stream open for the rest of the process.
    void aCancelledMonitorStopsListening()
    {
        QFETCH(bool, creation);
        const QString node = creation ? creationNode : recordingNode;
        CancellationToken token;
        int reported = 0;
        auto monitor = creation ? m_service->monitorAICreationStatus(
                           42, [&reported](AICreationStatus) { ++reported; }, token)
                                : m_service->monitorRecordingStatus(
                                    u"rec-1"_s, [&reported](FirebaseRecordingStatus) { ++reported; }, token);
        QTRY_COMPARE(m_database->listenerPaths(), QStringList { node });
        m_database->setValue(node, 0);
        QTRY_COMPARE(reported, 1);
        token.cancel();
        QVERIFY(failureOf<CancelledError>(std::move(monitor)));
        QVERIFY(m_firebase->listeners().isEmpty());
        QTRY_VERIFY(m_database->listenerPaths().isEmpty());
        // The processing may still be running on the service: its node stays.
        QCOMPARE(deletesOf(node), 0);
        QCOMPARE(reported, 1);
    }
};

KESTRELUNE_TEST_CLASS(CreationServiceTest)
#include "CreationServiceTest.moc"
