#include "recordingsession/RecordingViewModel.h"

#include "recording/RecordingEngine.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The controller over the real engine: a private sound server for both captures, the real
// transcription pipeline on the loopback proxy and the real recordings store.
class RecordingViewModelEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStartReachesTheLiveTranscript()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig real;
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        ProxyEnvironment &proxy = real.proxy;
        const auto engine = real.engine;

        RecordingSessionFixture fixture(bus, engine);
        RecordingViewModel &model = fixture.makeController();
        QList<double> levels;
        const Subscription subscription
            = model.waveformAmplitudeSubject().subscribe([&levels](const double &level) { levels.append(level); });
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QVERIFY(!model.errorMessage());
        QCOMPARE(engine->currentFilePath(), model.lastRecordedPath());

        FakeWebSocketConnection *microphoneSocket = proxy.connection(0);
        QVERIFY(microphoneSocket && ProxyEnvironment::waitForMessages(microphoneSocket, 3));
        microphoneSocket->sendText(u"{\"tokens\":[{\"text\":\"Hello\",\"is_final\":true,\"speaker\":\"1\"},"
                                   "{\"text\":\" wor\",\"speaker\":\"1\"}]}"_s);
        QTRY_VERIFY(!model.transcriptionSegmentsSubject().value().isEmpty());
        const TranscriptionSegment segment = model.transcriptionSegmentsSubject().value().constFirst();
        QCOMPARE(segment.content, u"Hello"_s);
        QCOMPARE(model.buildTranscriptText(), u"Hello wor"_s);
        // The microphone's tone moves the waveform.
        QTRY_VERIFY(std::any_of(levels.cbegin(), levels.cend(), [](double level) { return level > 0.1; }));
        model.waitForTranscriptSnapshot();
        QFile saved(QDir(model.currentRecoveryDirectory()->toLocalFile())
                        .filePath(recoveryfile::transcriptSegments.toString()));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\"text\":\"Hello\""));

        waitForTask(engine->stopRecording());
        waitForTask(engine->waitForTranscriptionFinalization());
        model.stopWaveformTracking();
        model.stopDurationTimer();
        model.resetRecordingSession();
        QVERIFY(model.transcriptionSegmentsSubject().value().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelEngineTest)
#include "RecordingViewModelEngineTest.moc"
