#include "PCMTestBuffers.h"
#include "support/TranscriptionTestSupport.h"

#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/DualChannelTranscriptionService.h"
#include "transcription/SpeechmaticsAuthService.h"
#include "transcription/SpeechmaticsTranscriptionService.h"

#include <QJsonObject>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Both streams as two labelled channels of one Speechmatics connection.
class DualChannelTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::shared_ptr<SpeechmaticsTranscriptionService> m_client;
    std::shared_ptr<DualChannelTranscriptionService> m_pipeline;
    std::vector<TranscriptionEvent> m_events;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_env->http.route("GET", u"/api/auth/token/speechmatics"_s)
            .respond(HttpResponse::json(QJsonObject { { u"status"_s, u"ok"_s }, { u"token"_s, u"jwt"_s } }));
        SpeechmaticsTranscriptionService::Settings settings;
        settings.startRecognitionDelay = 20ms;
        m_client = SpeechmaticsTranscriptionService::create(
            std::make_shared<SpeechmaticsAuthService>(m_env->apiClient), m_env->webSockets.url(), settings);
        m_pipeline = DualChannelTranscriptionService::create(m_client);
        m_events.clear();
        m_pipeline->setOnTranscriptionEvent([this](const TranscriptionEvent &event) { m_events.push_back(event); });
    }

    void cleanup()
    {
        waitForTask(m_client->disconnect());
        m_pipeline.reset();
        m_client.reset();
        m_env.reset();
    }

    void sendsBothStreamsAsInterleavedChannelsAndFlushesAtStop()
    {
        waitForTask(m_pipeline->start());
        FakeWebSocketConnection *connection = m_env->connection(0);
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 1));
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 11)), StreamType::microphone);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 22)), StreamType::system);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(3, 33)), StreamType::system);
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 2));
        QList<qint16> expected;
        for (int frame = 0; frame < 1600; ++frame) {
            expected << 11 << 22;
        }
        QCOMPARE(samplesOf(connection->messages().at(1).payload), expected);

        waitForTask(m_pipeline->stop());
        QVERIFY(ProxyEnvironment::waitForMessages(connection, 3));
        QCOMPARE(samplesOf(connection->messages().at(2).payload), (QList<qint16> { 0, 33, 0, 33, 0, 33 }));
        QTRY_COMPARE(connection->clientCloseCode(), std::optional<int>(1001));
    }

    void eventsPassUnchanged()
    {
        waitForTask(m_pipeline->start());
        m_env->connection(0)->sendText(
            u"{\"message\":\"AddTranscript\",\"metadata\":{\"transcript\":\"hi\"},\"channel\":\"System\"}"_s);
        m_env->connection(0)->sendText(u"{\"message\":\"EndOfTranscript\"}"_s);
        QVERIFY(waitUntil([this] { return m_events.size() >= 2; }));
        QCOMPARE(describe(m_events), (QStringList { u"committed[1, none-none]: hi"_s, u"committed: "_s }));
    }
};

KESTRELUNE_TEST_CLASS(DualChannelTranscriptionServiceTest)
#include "DualChannelTranscriptionServiceTest.moc"
