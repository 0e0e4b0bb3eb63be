#include "PCMTestBuffers.h"
#include "support/TranscriptionTestSupport.h"

#include "foundation/APIError.h"
#include "foundation/UserDefaults.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const WebSocketMessage endOfStream { WebSocketMessage::Kind::Text, {} };

QString finalToken(const QString &text, const QString &speaker)
{
    return u"{\"tokens\":[{\"text\":\"%1\",\"is_final\":true,\"speaker\":\"%2\"}]}"_s.arg(text, speaker);
}

QList<QByteArray> audioOf(const FakeWebSocketConnection *connection)
{
    QList<QByteArray> audio;
    for (const WebSocketMessage &message : connection->messages()) {
        if (message.kind == WebSocketMessage::Kind::Binary && !message.payload.startsWith('{')) {
            audio.append(message.payload);
        }
    }
    return audio;
}

} // namespace

// The recording pipeline against the scripted proxy: one connection per stream, packets, the echo
// gate, speaker numbers across both streams, and the bounded wait at stop.
class MultiSocketTranscriptionServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProxyEnvironment> m_env;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<FakeConnectivityMonitor> m_network;
    std::vector<TranscriptionEvent> m_events;
    std::shared_ptr<SonioxTranscriptionService> m_mic;
    std::shared_ptr<SonioxTranscriptionService> m_system;
    std::shared_ptr<MultiSocketTranscriptionService> m_pipeline;

    static constexpr auto finishedStreamWait = 400ms;

    std::shared_ptr<SonioxTranscriptionService> makeService(const QString &streamName)
    {
        SonioxTranscriptionService::Dependencies dependencies;
        dependencies.logger = m_log->logger();
        dependencies.defaults = m_defaults;
        dependencies.apiClient = m_env->apiClient;
        dependencies.proxyRoot = m_env->proxyRoot();
        dependencies.connectivityMonitor = m_network;
        return SonioxTranscriptionService::create(u"nova_2"_s, streamName, std::move(dependencies));
    }

    void makePipeline(bool shouldStartMicDiarizationAtZero = false)
    {
        m_mic = makeService(u"microphone"_s);
        m_system = makeService(u"system"_s);
        MultiSocketTranscriptionService::Timings timings;
        timings.finishedStreamWait = finishedStreamWait;
        timings.finishedStreamPollInterval = 20ms;
        m_pipeline = MultiSocketTranscriptionService::create(shouldStartMicDiarizationAtZero, m_mic, m_system, timings);
        m_pipeline->setOnTranscriptionEvent([this](const TranscriptionEvent &event) { m_events.push_back(event); });
    }

    // The microphone connects first, then the system audio.
    [[nodiscard]] FakeWebSocketConnection *micConnection() const { return m_env->connection(0); }
    [[nodiscard]] FakeWebSocketConnection *systemConnection() const { return m_env->connection(1); }

    [[nodiscard]] QStringList events() const { return describe(m_events); }

    [[nodiscard]] bool waitForEvents(std::size_t count) const
    {
        return waitUntil([&] { return m_events.size() >= count; });
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<ProxyEnvironment>();
        m_log = std::make_unique<LogCapture>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_shared<UserDefaults>(m_folder->path() + u"/defaults.json"_s);
        m_network = std::make_shared<FakeConnectivityMonitor>(true);
        m_events.clear();
    }

    void cleanup()
    {
        for (const auto &service : { m_mic, m_system }) {
            if (service) {
                waitForTask(service->stop(true));
            }
        }
        m_pipeline.reset();
        for (auto *service : { &m_mic, &m_system }) {
            if (*service) {
                QVERIFY(waitUntil([service] { return service->use_count() == 1; }));
                service->reset();
            }
        }
        m_network.reset();
        m_defaults.reset();
        m_folder.reset();
        m_log.reset();
        m_env.reset();
    }

    // Each step is "mic" or "system" and the proxy message sent on that stream's connection.
    void speakersAreNumberedAcrossBothStreams_data()
    {
        QTest::addColumn<bool>("micAtZero");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("same raw speaker on both streams")
            << false << QStringList { u"system"_s, u"mic"_s, u"system"_s }
            << QStringList { finalToken(u"a"_s, u"2"_s), finalToken(u"b"_s, u"2"_s), finalToken(u"c"_s, u"2"_s) }
            << QStringList { u"committed[1, none-none]: a"_s, u"committed[2, none-none]: b"_s,
                   u"committed[1, none-none]: c"_s };
        QTest::newRow("microphone text without a speaker is 0 and takes no number")
            << false << QStringList { u"mic"_s, u"system"_s }
            << QStringList { u"{\"tokens\":[{\"text\":\"hi\"}]}"_s, finalToken(u"x"_s, u"5"_s) }
            << QStringList { u"partial[0]: hi"_s, u"committed[1, none-none]: x"_s };
        QTest::newRow("system text without a speaker shares raw speaker 0")
            << false << QStringList { u"system"_s, u"system"_s, u"system"_s }
            << QStringList { u"{\"tokens\":[{\"text\":\"p\"}]}"_s, finalToken(u"q"_s, u"1"_s),
                   finalToken(u"r"_s, u"0"_s) }
            << QStringList { u"partial[1]: p"_s, u"committed[2, none-none]: q"_s, u"committed[1, none-none]: r"_s };
        QTest::newRow("times and partial speakers carried")
            << false << QStringList { u"mic"_s, u"mic"_s }
            << QStringList {
                   u"{\"tokens\":[{\"text\":\"t\",\"is_final\":true,\"speaker\":\"3\",\"start_ms\":10,\"end_ms\":40}]}"_s,
                   u"{\"tokens\":[{\"text\":\"u\",\"speaker\":\"4\"}]}"_s,
               }
            << QStringList { u"committed[1, 10-40]: t"_s, u"partial[2]: u"_s };
        QTest::newRow("first microphone speaker at zero")
            << true << QStringList { u"mic"_s, u"system"_s, u"mic"_s, u"mic"_s }
            << QStringList { finalToken(u"a"_s, u"3"_s), finalToken(u"b"_s, u"3"_s), finalToken(u"c"_s, u"3"_s),
                   finalToken(u"d"_s, u"4"_s) }
            << QStringList { u"committed[0, none-none]: a"_s, u"committed[1, none-none]: b"_s,
                   u"committed[0, none-none]: c"_s, u"committed[2, none-none]: d"_s };
    }

    void speakersAreNumberedAcrossBothStreams()
    {
        QFETCH(bool, micAtZero);
        QFETCH(QStringList, streams);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);

        makePipeline(micAtZero);
        waitForTask(m_pipeline->start());
        for (qsizetype step = 0; step < streams.size(); ++step) {
            (streams.at(step) == u"mic" ? micConnection() : systemConnection())->sendText(messages.at(step));
            QVERIFY(waitForEvents(std::size_t(step + 1)));
        }
        QCOMPARE(events(), expected);
    }

    void numberingStartsAgainWithTheNextRecording()
    {
        makePipeline();
        waitForTask(m_pipeline->start());
        systemConnection()->sendText(finalToken(u"a"_s, u"1"_s));
        QVERIFY(waitForEvents(1));
        micConnection()->sendText(finalToken(u"b"_s, u"1"_s));
        QVERIFY(waitForEvents(2));
        micConnection()->sendText(u"{\"finished\":true}"_s);
        systemConnection()->sendText(u"{\"finished\":true}"_s);
        waitForTask(m_pipeline->stop());

        waitForTask(m_pipeline->start());
        m_env->connection(3)->sendText(finalToken(u"c"_s, u"7"_s));
        QVERIFY(waitForEvents(5));
        QCOMPARE(events(),
            (QStringList { u"committed[1, none-none]: a"_s, u"committed[2, none-none]: b"_s, u"finished"_s,
                u"finished"_s, u"committed[1, none-none]: c"_s }));
    }

    void eachStreamGetsEqualPacketsThenItsRestAndTheEndAtStop()
    {
        makePipeline();
        waitForTask(m_pipeline->start());
        const PCMAudioFormat capture { 48000, PCMSampleType::float32, 2, PCMLayout::planar };
        for (int buffer = 0; buffer < 100; ++buffer) {
            m_pipeline->appendAudioBuffer(
                makeBuffer(capture, buffer * 480, 480, sine(200, 48000, 0.001)), StreamType::system);
            m_pipeline->appendAudioBuffer(
                makeBuffer(capture, buffer * 480, 480, sine(200, 48000)), StreamType::microphone);
        }
        auto stopping = m_pipeline->stop();
        for (FakeWebSocketConnection *connection : { micConnection(), systemConnection() }) {
            QVERIFY(waitUntil([connection] { return connection->messages().contains(endOfStream); }));
            connection->sendText(u"{\"finished\":true}"_s);
        }
        waitForTask(std::move(stopping));

        for (FakeWebSocketConnection *connection : { micConnection(), systemConnection() }) {
            const QList<QByteArray> audio = audioOf(connection);
            QCOMPARE(audio.size(), 10);
            qsizetype bytes = 0;
            for (qsizetype index = 0; index < 9; ++index) {
                QCOMPARE(audio.at(index).size(), 3200);
                bytes += audio.at(index).size();
            }
            QVERIFY(audio.last().size() < 3200);
            bytes += audio.last().size();
            QVERIFY(bytes > 2 * (16000 - 64));
            QCOMPARE(connection->messages().last(), endOfStream);
        }
        // The microphone was never gated: the system audio stayed below the threshold.
        QVERIFY(audioOf(micConnection()).first() != QByteArray(3200, '\0'));
        QCOMPARE(events(), (QStringList { u"finished"_s, u"finished"_s }));
    }

    void microphonePacketsWhileTheSystemPlaysAreSentAsSilence()
    {
        makePipeline();
        waitForTask(m_pipeline->start());
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 5000)), StreamType::system);
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 10)), StreamType::system);
        for (int packet = 0; packet < 3; ++packet) {
            m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(1600, 700)), StreamType::microphone);
        }
        QVERIFY(ProxyEnvironment::waitForMessages(micConnection(), 3));
        const QList<QByteArray> audio = audioOf(micConnection());
        // Sent, not left out: the hold covers the next two packets after the system audio went quiet.
        QCOMPARE(audio.size(), 3);
        QCOMPARE(audio.at(0), QByteArray(3200, '\0'));
        QCOMPARE(audio.at(1), QByteArray(3200, '\0'));
        QCOMPARE(samplesOf(audio.at(2)), QList<qint16>(1600, 700));
    }

    void captureThreadsFeedBothStreamsAtOnceInOrder()
    {
        makePipeline();
        waitForTask(m_pipeline->start());
        constexpr int buffers = 200;
        constexpr int frames = 160;
        // A ramp per stream shows every sample arriving once and in order; both stay below the gate.
        const auto feed = [this](StreamType stream, int offset) {
            for (int buffer = 0; buffer < buffers; ++buffer) {
                QList<qint16> samples(frames);
                for (int frame = 0; frame < frames; ++frame) {
                    samples[frame] = qint16((buffer * frames + frame + offset) % 300);
                }
                m_pipeline->appendAudioBuffer(makeTargetBuffer(samples), stream);
            }
        };
        std::thread mic(feed, StreamType::microphone, 0);
        std::thread system(feed, StreamType::system, 150);
        mic.join();
        system.join();
        auto stopping = m_pipeline->stop();
        for (FakeWebSocketConnection *connection : { micConnection(), systemConnection() }) {
            QVERIFY(waitUntil([connection] { return connection->messages().contains(endOfStream); }));
            connection->sendText(u"{\"finished\":true}"_s);
        }
        waitForTask(std::move(stopping));

        for (const auto &[connection, offset] :
            { std::pair { micConnection(), 0 }, std::pair { systemConnection(), 150 } }) {
            const QList<QByteArray> audio = audioOf(connection);
            QCOMPARE(audio.size(), buffers * frames / 1600);
            QList<qint16> received;
            for (const QByteArray &packet : audio) {
                QCOMPARE(packet.size(), 3200);
                received.append(samplesOf(packet));
            }
            for (qsizetype index = 0; index < received.size(); ++index) {
                QCOMPARE(received.at(index), qint16((index + offset) % 300));
            }
            QCOMPARE(connection->messages().last(), endOfStream);
        }
    }

    void stopGivesUpOnAStreamThatNeverFinishes()
    {
        makePipeline();
        waitForTask(m_pipeline->start());
        m_pipeline->appendAudioBuffer(makeTargetBuffer(QList<qint16>(100, 1)), StreamType::microphone);
        bool systemEndedBeforeMicClosed = false;
        QObject::connect(micConnection(), &FakeWebSocketConnection::closed, this, [this, &systemEndedBeforeMicClosed] {
            systemEndedBeforeMicClosed = systemConnection()->messages().contains(endOfStream);
        });

        QElapsedTimer elapsed;
        elapsed.start();
        waitForTask(m_pipeline->stop());
        QVERIFY(elapsed.elapsed() >= finishedStreamWait.count());

        QCOMPARE(events(), QStringList {});
        QCOMPARE(micConnection()->messages(),
            (QList<WebSocketMessage> {
                { WebSocketMessage::Kind::Binary, makeTargetBuffer(QList<qint16>(100, 1)).planes.first() },
                endOfStream }));
        QCOMPARE(systemConnection()->messages(), QList<WebSocketMessage> { endOfStream });
        QTRY_VERIFY(!micConnection()->isOpen() && !systemConnection()->isOpen());
        // Both streams were finished side by side, not one after the other.
        QVERIFY(systemEndedBeforeMicClosed);
    }

    void noSystemConnectionWhenTheMicrophoneStreamFails()
    {
        m_env->refuseTokens(500);
        makePipeline();
        QVERIFY(failureOf<APIError>(m_pipeline->start()));
        QTest::qWait(200);
        QCOMPARE(m_env->tokenRequestCount(), 1);
        QVERIFY(m_env->webSockets.handshakes().isEmpty());
        QCOMPARE(m_events.size(), 1U);
        QVERIFY(events().first().startsWith(u"error: Connection failed: "_s));
    }
};

KESTRELUNE_TEST_CLASS(MultiSocketTranscriptionServiceTest)
#include "MultiSocketTranscriptionServiceTest.moc"
