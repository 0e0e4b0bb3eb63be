#include "PCMTestBuffers.h"
#include "support/TranscriptionTestSupport.h"

#include "foundation/UserDefaults.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/SingleBufferTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Both streams mixed into one proxy connection.
class SingleBufferTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<FakeConnectivityMonitor> m_network;
    std::shared_ptr<SonioxTranscriptionService> m_service;
    std::shared_ptr<SingleBufferTranscriptionService> m_pipeline;
    std::vector<TranscriptionEvent> m_events;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_log = std::make_unique<LogCapture>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_network = std::make_shared<FakeConnectivityMonitor>(true);
        SonioxTranscriptionService::Dependencies dependencies;
        dependencies.logger = m_log->logger();
        dependencies.defaults = std::make_shared<UserDefaults>(m_folder->path() + u"/defaults.json"_s);
        dependencies.apiClient = m_env->apiClient;
        dependencies.proxyRoot = m_env->proxyRoot();
        dependencies.connectivityMonitor = m_network;
        m_service = SonioxTranscriptionService::create(u"nova_2"_s, u"mixed"_s, std::move(dependencies));
        m_pipeline = SingleBufferTranscriptionService::create(m_service);
        m_events.clear();
        m_pipeline->setOnTranscriptionEvent([this](const TranscriptionEvent &event) { m_events.push_back(event); });
    }

    void cleanup()
    {
        waitForTask(m_service->stop(true));
        m_pipeline.reset();
        QVERIFY(waitUntil([this] { return m_service.use_count() == 1; }));
        m_service.reset();
        m_network.reset();
        m_folder.reset();
        m_log.reset();
        m_env.reset();
    }

    void sendsTheSumOfBothStreamsAndStopsWithoutAnEndSignal()
    {
        waitForTask(m_pipeline->start());
        FakeWebSocketConnection *connection = m_env->connection(0);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 1000)), StreamType::microphone);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 32000)), StreamType::system);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(100, -5)), StreamType::microphone);
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 1));
        QCOMPARE(samplesOf(connection->messages().first().payload), QList<qint16>(1600, 32767));

        waitForTask(m_pipeline->stop());
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 2));
        QCOMPARE(connection->messages().at(1).kind, WebSocketMessage::Kind::Binary);
        QCOMPARE(samplesOf(connection->messages().at(1).payload), QList<qint16>(100, -5));
        QTRY_VERIFY(!connection->isOpen());
        QCOMPARE(connection->messages().size(), 2);
    }

    void eventsPassUnchanged()
    {
        waitForTask(m_pipeline->start());
        m_env->connection(0)->sendText(u"{\"tokens\":[{\"text\":\"x\",\"is_final\":true,\"speaker\":\"4\"}]}"_s);
        m_env->connection(0)->sendText(u"{\"tokens\":[{\"text\":\"y\"}]}"_s);
        QVERIFY(waitUntil([this] { return m_events.size() >= 2; }));
        QCOMPARE(describe(m_events), (QStringList { u"committed[4, none-none]: x"_s, u"partial: y"_s }));
    }
};

KESTRELUNE_TEST_CLASS(SingleBufferTranscriptionServiceTest)
#include "SingleBufferTranscriptionServiceTest.moc"
