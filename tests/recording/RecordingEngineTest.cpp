#include "recording/RecordingEngine.h"
#include "ToneFiles.h"
#include "foundation/AsyncQueue.h"
#include "foundation/UserDefaults.h"
#include "platform/audio/PulseContext.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/ScreenAudioCapture.h"
#include "support/CaptureTestRig.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RecordingEngineError)

namespace {

class PipelineError : public Error {
public:
    [[nodiscard]] QString errorDescription() const override { return u"The proxy refused the connection"_s; }
};

// The transcription seam as the engine drives it: counts what it is given, and can fail its start or
// hold its start or stop until the test lets them go.
class ScriptedPipeline final : public TransciptionService {
public:
    [[nodiscard]] EventHandler onTranscriptionEvent() const override { return m_handler; }
    void setOnTranscriptionEvent(EventHandler handler) override { m_handler = std::move(handler); }

    QCoro::Task<void> start() override
    {
        ++starts;
        if (holdStart) {
            auto released = m_releases.receive({});
            co_await std::move(released);
        }
        if (failStart) {
            throw PipelineError();
        }
    }

    QCoro::Task<void> stop() override
    {
        ++stopsBegun;
        if (holdStop) {
            auto released = m_releases.receive({});
            co_await std::move(released);
        }
        ++stopsFinished;
    }

    void appendAudioBuffer(const PCMAudioBuffer &buffer, StreamType streamType) override
    {
        QVERIFY(buffer.isValid());
        (streamType == StreamType::microphone ? microphoneBuffers : systemBuffers) += 1;
    }

    // Lets a held start or stop go on.
    void release() { m_releases.push(true); }

    bool failStart = false;
    bool holdStart = false;
    bool holdStop = false;
    int starts = 0;
    int stopsBegun = 0;
    int stopsFinished = 0;
    std::atomic<int> microphoneBuffers = 0;
    std::atomic<int> systemBuffers = 0;

private:
    EventHandler m_handler;
    AsyncQueue<bool> m_releases;
};

// What reached the engine's audio handler, by stream, from the capture threads.
class RoutedAudio {
public:
    [[nodiscard]] RecordingEngineProtocol::AudioBufferHandler handler()
    {
        return [this](const std::shared_ptr<AudioPCMBuffer> &buffer, StreamType streamType) {
            const std::lock_guard guard(m_lock);
            (streamType == StreamType::microphone ? m_microphone : m_system) += buffer->frameLength();
        };
    }
    [[nodiscard]] qint64 microphoneFrames() const
    {
        const std::lock_guard guard(m_lock);
        return m_microphone;
    }
    [[nodiscard]] qint64 systemFrames() const
    {
        const std::lock_guard guard(m_lock);
        return m_system;
    }

private:
    mutable std::mutex m_lock;
    qint64 m_microphone = 0;
    qint64 m_system = 0;
};

} // namespace

// The engine with the real microphone recorder and system-audio capture on a private sound server:
// a built-in microphone and output, and a USB output.
class RecordingEngineTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CaptureTestRig> m_rig;
    std::unique_ptr<PipeToneWriter> m_microphone;
    std::optional<quint32> m_builtInSink;
    std::optional<quint32> m_usbSink;
    std::shared_ptr<MicrophoneRecorder> m_micRecorder;
    std::shared_ptr<ScreenAudioCapture> m_screenCapture;
    std::shared_ptr<ScriptedPipeline> m_pipeline;
    std::unique_ptr<RecordingEngine> m_engine;
    std::unique_ptr<RoutedAudio> m_routed;

    [[nodiscard]] QString recordingPath() const { return m_rig->folder.filePath(u"recording-1/audio.m4a"_s); }
    [[nodiscard]] QString microphoneFile() const
    {
        return m_rig->folder.filePath(u"recording-1/audio_microphone.caf"_s);
    }
    [[nodiscard]] QString systemFile() const { return m_rig->folder.filePath(u"recording-1/audio_system.caf"_s); }

    void makeEngine(std::shared_ptr<TransciptionService> transcriptionService = {})
    {
        m_micRecorder = std::make_shared<MicrophoneRecorder>(m_rig->microphoneRecorderDependencies());
        ScreenAudioCapture::Dependencies systemAudio = m_rig->systemAudioDependencies();
        systemAudio.streamRecoveryDelay = 20ms;
        m_screenCapture = std::make_shared<ScreenAudioCapture>(std::move(systemAudio));
        m_pipeline = std::make_shared<ScriptedPipeline>();
        RecordingEngine::Dependencies dependencies;
        dependencies.appLogger = m_rig->logger;
        dependencies.micRecorder = m_micRecorder;
        dependencies.screenCapture = m_screenCapture;
        dependencies.transcriptionService = transcriptionService ? std::move(transcriptionService) : m_pipeline;
        m_engine = std::make_unique<RecordingEngine>(std::move(dependencies));
        m_engine->setOnAudioBuffer(m_routed->handler());
    }

    [[nodiscard]] static std::optional<QString> failureText(QCoro::Task<void> task)
    {
        try {
            waitForTask(std::move(task));
        } catch (const std::exception &error) {
            return describeError(error);
        }
        return std::nullopt;
    }

    [[nodiscard]] bool logged(const QString &message) const { return !m_rig->logged(message).isEmpty(); }

    void expectIdleWithoutFiles()
    {
        QVERIFY(!m_engine->currentFilePath());
        QVERIFY(!m_micRecorder->isRecording());
        QVERIFY(!m_screenCapture->isCapturing());
        QVERIFY(!m_micRecorder->onAudioBuffer());
        QVERIFY(!m_screenCapture->onAudioBuffer());
        QTRY_COMPARE(m_rig->server.recordedSources(), std::optional(QStringList {}));
        QVERIFY(!QFileInfo::exists(microphoneFile()));
        QVERIFY(!QFileInfo::exists(systemFile()));
    }

private Q_SLOTS:
    void init()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services do not run");
        }
        m_rig = std::make_unique<CaptureTestRig>();
        QVERIFY2(m_rig->start(), qPrintable(m_rig->errorString()));
        m_builtInSink = m_rig->server.loadNullSink(u"builtin_out"_s, { { u"device.bus"_s, u"pci"_s } });
        m_usbSink = m_rig->server.loadNullSink(u"usb_out"_s, { { u"device.bus"_s, u"usb"_s } });
        QVERIFY(m_builtInSink && m_usbSink);
        QVERIFY(m_rig->addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s));
        QVERIFY(m_rig->setDefaultSource(u"builtin_mic"_s));
        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        m_rig->settle();
        m_microphone = std::make_unique<PipeToneWriter>(m_rig->fifoOf(u"builtin_mic"_s), 1);
        QVERIFY(m_microphone->start(0.3));
        m_routed = std::make_unique<RoutedAudio>();
    }

    void cleanup()
    {
        m_engine.reset();
        m_micRecorder.reset();
        m_screenCapture.reset();
        m_pipeline.reset();
        m_routed.reset();
        m_microphone.reset();
        m_rig.reset();
    }

    void derivesTheCaptureFilesBesideThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::newRow("audio.m4a") << u"/data/recording-1/audio.m4a"_s << u"/data/recording-1/audio"_s;
        QTest::newRow("rec.m4a") << u"/data/rec.m4a"_s << u"/data/rec"_s;
        QTest::newRow("no extension") << u"/data/rec"_s << u"/data/rec"_s;
        QTest::newRow("two extensions") << u"/data/rec.take.m4a"_s << u"/data/rec.take"_s;
        QTest::newRow("dot in a folder only") << u"/data/v1.2/rec"_s << u"/data/v1.2/rec"_s;
        QTest::newRow("hidden name") << u"/data/.rec"_s << u"/data/.rec"_s;
    }

    void derivesTheCaptureFilesBesideThePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QCOMPARE(RecordingEngine::captureFilePaths(path),
            (RecordingEngine::CaptureFilePaths { base + u"_microphone.caf"_s, base + u"_system.caf"_s }));
    }

    void describesErrors_data()
    {
        QTest::addColumn<RecordingEngineError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("setup") << RecordingEngineError::setupFailed(u"Microphone recorder already recording"_s)
                               << u"Setup failed: Microphone recorder already recording"_s;
        QTest::newRow("path") << RecordingEngineError::invalidPath(u"File path cannot be empty"_s)
                              << u"Invalid path: File path cannot be empty"_s;
        QTest::newRow("not recording") << RecordingEngineError::notRecording() << u"No recording in progress"_s;
        QTest::newRow("already") << RecordingEngineError::alreadyRecording() << u"Recording already in progress"_s;
    }

    void describesErrors()
    {
        QFETCH(RecordingEngineError, error);
        QFETCH(QString, text);
        QCOMPARE(error.errorDescription(), text);
    }

    void recordsBothStreamsIntoTwoFilesAndTheirTranscription()
    {
        makeEngine();
        waitForTask(m_engine->startRecording(recordingPath(), true));
        QCOMPARE(m_engine->currentFilePath(), std::optional(recordingPath()));
        QCOMPARE(m_pipeline->starts, 1);
        QTRY_VERIFY(m_routed->microphoneFrames() > 4800 && m_routed->systemFrames() > 4800);
        QTRY_VERIFY(m_pipeline->microphoneBuffers > 2 && m_pipeline->systemBuffers > 2);
        QCOMPARE(m_rig->logged(u"Microphone recorder started"_s).value(0).metadata.value(u"path"_s), microphoneFile());
        QCOMPARE(m_rig->logged(u"Screen recorder started"_s).value(0).metadata.value(u"path"_s), systemFile());

        m_pipeline->holdStop = true;
        waitForTask(m_engine->stopRecording());
        QVERIFY(!m_engine->currentFilePath());
        QVERIFY(!m_micRecorder->isRecording());
        QVERIFY(!m_screenCapture->isCapturing());
        QVERIFY(logged(u"Microphone recorder stopped"_s) && logged(u"Screen recorder stopped"_s));
        // The pipeline finishes in the background; the wait returns once it has.
        QTRY_COMPARE(m_pipeline->stopsBegun, 1);
        auto waiting = m_engine->waitForTranscriptionFinalization();
        QCOMPARE(m_pipeline->stopsFinished, 0);
        m_pipeline->release();
        waitForTask(std::move(waiting));
        QCOMPARE(m_pipeline->stopsFinished, 1);
        waitForTask(m_engine->waitForTranscriptionFinalization());

        QVERIFY(!QFileInfo::exists(recordingPath()));
        QVERIFY(decodeFile(microphoneFile()).seconds() > 0.1);
        QCOMPARE(decodeFile(systemFile()).frames(), m_routed->systemFrames());
    }

    void startWithoutTranscriptionLeavesThePipelineAlone()
    {
        makeEngine();
        waitForTask(m_engine->startRecording(recordingPath(), false));
        QTRY_VERIFY(m_routed->microphoneFrames() > 4800 && m_routed->systemFrames() > 4800);
        waitForTask(m_engine->stopRecording());
        QCOMPARE(m_pipeline->starts, 0);
        QCOMPARE(m_pipeline->microphoneBuffers.load(), 0);
        QCOMPARE(m_pipeline->systemBuffers.load(), 0);
        // The finalisation runs all the same.
        waitForTask(m_engine->waitForTranscriptionFinalization());
        QCOMPARE(m_pipeline->stopsFinished, 1);
    }

    void refusesASecondStartAndAnEmptyPath()
    {
        makeEngine();
        QCOMPARE(failureText(m_engine->startRecording(QString(), true)),
            std::optional(u"Invalid path: File path cannot be empty"_s));
        QVERIFY(!m_engine->currentFilePath());
        QCOMPARE(m_pipeline->starts, 0);

        waitForTask(m_engine->startRecording(recordingPath(), true));
        const auto other = m_rig->folder.filePath(u"recording-2/audio.m4a"_s);
        QCOMPARE(failureText(m_engine->startRecording(other, true)), std::optional(u"Recording already in progress"_s));
        QCOMPARE(m_engine->currentFilePath(), std::optional(recordingPath()));
        QVERIFY(m_micRecorder->isRecording() && m_screenCapture->isCapturing());
        QVERIFY(m_micRecorder->onAudioBuffer() && m_screenCapture->onAudioBuffer());
        QVERIFY(!QFileInfo::exists(m_rig->folder.filePath(u"recording-2"_s)));
        waitForTask(m_engine->stopRecording());
    }

    void aFailedSystemAudioStartRollsBackAndLeavesNoFiles()
    {
        QVERIFY(m_rig->server.unloadModule(*m_builtInSink));
        QVERIFY(m_rig->server.unloadModule(*m_usbSink));
        m_rig->settle();
        makeEngine();
        QCOMPARE(failureText(m_engine->startRecording(recordingPath(), true)),
            std::optional(u"Setup failed: The default output has no monitor to record from"_s));
        QCOMPARE(m_pipeline->starts, 0);
        QVERIFY(logged(u"Screen recorder start failed"_s));
        QVERIFY(logged(u"Microphone recorder stopped after screen recorder failure"_s));
        expectIdleWithoutFiles();
    }

    void aFailedPipelineStartRollsBackAndLeavesNoFiles()
    {
        makeEngine();
        m_pipeline->failStart = true;
        QCOMPARE(failureText(m_engine->startRecording(recordingPath(), true)),
            std::optional(u"Setup failed: The proxy refused the connection"_s));
        expectIdleWithoutFiles();
        // Nothing is left running: the next recording starts.
        m_pipeline->failStart = false;
        waitForTask(m_engine->startRecording(recordingPath(), true));
        waitForTask(m_engine->stopRecording());
    }

    void aStopWhileTheSystemAudioStartsFailsTheStart()
    {
        makeEngine();
        auto starting = m_engine->startRecording(recordingPath(), true);
        QVERIFY(m_engine->currentFilePath());
        waitForTask(m_engine->stopRecording());
        QVERIFY(logged(u"Error stopping screen recording"_s));
        QCOMPARE(failureText(std::move(starting)), std::optional(u"No recording in progress"_s));
        QVERIFY(logged(u"Screen recorder stopped after recording was stopped during startup"_s));
        QCOMPARE(m_pipeline->starts, 0);
        expectIdleWithoutFiles();
    }

    void aStopWhileThePipelineStartsFailsTheStart()
    {
        makeEngine();
        m_pipeline->holdStart = true;
        auto starting = m_engine->startRecording(recordingPath(), true);
        QTRY_COMPARE(m_pipeline->starts, 1);
        waitForTask(m_engine->stopRecording());
        m_pipeline->release();
        QCOMPARE(failureText(std::move(starting)), std::optional(u"No recording in progress"_s));
        QTRY_COMPARE(m_pipeline->stopsFinished, 2);
        expectIdleWithoutFiles();
    }

    void pauseAndResumeNeedARecording()
    {
        makeEngine();
        const auto notRecording = std::optional(u"No recording in progress"_s);
        try {
            m_engine->pauseRecording();
            QFAIL("paused while idle");
        } catch (const RecordingEngineError &error) {
            QCOMPARE(std::optional(error.errorDescription()), notRecording);
        }
        waitForTask(m_engine->startRecording(recordingPath(), false));
        m_engine->resumeRecording();
        m_engine->pauseRecording();
        m_engine->pauseRecording();
        QVERIFY(m_micRecorder->isPaused() && m_screenCapture->isPaused());
        m_engine->resumeRecording();
        QVERIFY(!m_micRecorder->isPaused() && !m_screenCapture->isPaused());
        waitForTask(m_engine->stopRecording());
        QVERIFY_THROWS_EXCEPTION(RecordingEngineError, m_engine->resumeRecording());
        QCOMPARE(failureText(m_engine->stopRecording()), notRecording);
    }

    // With the real pipeline on the loopback proxy: while paused, neither file grows and no audio
    // reaches either connection, once what was captured before the pause has come, which a loaded
    // server may hold back for up to half a second.
    void pausedRecordingSendsAndWritesNothing()
    {
        ProxyEnvironment proxy;
        LogCapture log;
        SonioxTranscriptionService::Dependencies services;
        services.logger = log.logger();
        services.defaults = m_rig->defaults;
        services.apiClient = proxy.apiClient;
        services.proxyRoot = proxy.proxyRoot();
        services.connectivityMonitor = std::make_shared<FakeConnectivityMonitor>(true);
        MultiSocketTranscriptionService::Timings timings;
        timings.finishedStreamWait = 200ms;
        timings.finishedStreamPollInterval = 20ms;
        const auto pipeline = MultiSocketTranscriptionService::create(false,
            SonioxTranscriptionService::create(u"nova_2"_s, u"microphone"_s, services),
            SonioxTranscriptionService::create(u"nova_2"_s, u"system"_s, services), timings);
        makeEngine(pipeline);

        waitForTask(m_engine->startRecording(recordingPath(), true));
        FakeWebSocketConnection *microphone = proxy.connection(0);
        FakeWebSocketConnection *system = proxy.connection(1);
        QVERIFY(microphone && system);
        QVERIFY(ProxyEnvironment::waitForMessages(microphone, 3));
        QVERIFY(ProxyEnvironment::waitForMessages(system, 3));

        m_engine->pauseRecording();
        QTest::qWait(600);
        const qsizetype microphoneMessages = microphone->messages().size();
        const qsizetype systemMessages = system->messages().size();
        const qint64 microphoneBytes = QFileInfo(microphoneFile()).size();
        const qint64 systemBytes = QFileInfo(systemFile()).size();
        QTest::qWait(400);
        QCOMPARE(microphone->messages().size(), microphoneMessages);
        QCOMPARE(system->messages().size(), systemMessages);
        QCOMPARE(QFileInfo(microphoneFile()).size(), microphoneBytes);
        QCOMPARE(QFileInfo(systemFile()).size(), systemBytes);

        m_engine->resumeRecording();
        QVERIFY(ProxyEnvironment::waitForMessages(microphone, int(microphoneMessages) + 3));
        QVERIFY(ProxyEnvironment::waitForMessages(system, int(systemMessages) + 3));
        QTRY_VERIFY(QFileInfo(microphoneFile()).size() > microphoneBytes);
        QTRY_VERIFY(QFileInfo(systemFile()).size() > systemBytes);
        waitForTask(m_engine->stopRecording());
        waitForTask(m_engine->waitForTranscriptionFinalization());
        m_engine.reset();
    }

    // Three failed rebuilds end the system audio; the stop then cannot stop it, says so, and completes.
    void aStopAfterTheSystemAudioEndedStillCompletes()
    {
        makeEngine();
        waitForTask(m_engine->startRecording(recordingPath(), true));
        QTRY_VERIFY(m_routed->systemFrames() > 4800);
        QVERIFY(m_rig->server.unloadModule(*m_usbSink));
        QVERIFY(m_rig->server.unloadModule(*m_builtInSink));
        QTRY_VERIFY(!m_screenCapture->isCapturing());
        QCOMPARE(m_rig->logged(u"System audio stream recovery failed"_s).size(), 3);

        waitForTask(m_engine->stopRecording());
        QVERIFY(logged(u"Error stopping screen recording"_s));
        QVERIFY(logged(u"Screen recorder stopped"_s));
        QVERIFY(!m_engine->currentFilePath());
        QVERIFY(!m_micRecorder->isRecording());
        QVERIFY(decodeFile(systemFile()).frames() > 4800);
        QVERIFY(decodeFile(microphoneFile()).frames() > 4800);
    }
};

KESTRELUNE_TEST_CLASS(RecordingEngineTest)

#include "RecordingEngineTest.moc"
