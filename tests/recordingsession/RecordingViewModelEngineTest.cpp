#include "recordingsession/RecordingViewModel.h"

#include "RecordingSessionFixture.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/RecordingEngine.h"
#include "recording/ScreenAudioCapture.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/CaptureTestRig.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/PrivateSystemBus.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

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
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.server.loadNullSink(u"usb_out"_s, { { u"device.bus"_s, u"usb"_s } }));
        QVERIFY(rig.addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s));
        QVERIFY(rig.setDefaultSource(u"builtin_mic"_s));
        QVERIFY(rig.server.setDefaultSink(u"usb_out"_s));
        rig.settle();
        PipeToneWriter microphoneTone(rig.fifoOf(u"builtin_mic"_s), 1);
        QVERIFY(microphoneTone.start(0.3));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));

        ProxyEnvironment proxy;
        proxy.answerTokens(u"proxy-token"_s);
        SonioxTranscriptionService::Dependencies services;
        services.logger = rig.logger;
        services.defaults = rig.defaults;
        services.apiClient = proxy.apiClient;
        services.proxyRoot = proxy.proxyRoot();
        services.connectivityMonitor = std::make_shared<FakeConnectivityMonitor>(true);
        MultiSocketTranscriptionService::Timings timings;
        timings.finishedStreamWait = 200ms;
        timings.finishedStreamPollInterval = 20ms;
        MicrophoneRecorder::Dependencies microphone;
        microphone.appLogger = rig.logger;
        microphone.audioCaptureFactory = [dependencies = rig.dependencies()] {
            return AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(dependencies);
        };
        ScreenAudioCapture::Dependencies systemAudio;
        systemAudio.appLogger = rig.logger;
        systemAudio.pulseContext = rig.context;
        RecordingEngine::Dependencies engineParts;
        engineParts.appLogger = rig.logger;
        engineParts.micRecorder = std::make_shared<MicrophoneRecorder>(std::move(microphone));
        engineParts.screenCapture = std::make_shared<ScreenAudioCapture>(std::move(systemAudio));
        engineParts.transcriptionService = MultiSocketTranscriptionService::create(false,
            SonioxTranscriptionService::create(u"nova_2"_s, u"microphone"_s, services),
            SonioxTranscriptionService::create(u"nova_2"_s, u"system"_s, services), timings);
        const auto engine = std::make_shared<RecordingEngine>(std::move(engineParts));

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
