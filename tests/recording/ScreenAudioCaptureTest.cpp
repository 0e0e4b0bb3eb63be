#include "recording/ScreenAudioCapture.h"
#include "ToneFiles.h"
#include "platform/audio/PulseContext.h"
#include "platform/media/AudioPCMBuffer.h"
#include "support/CaptureTestRig.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScreenAudioError)
Q_DECLARE_METATYPE(std::optional<AudioTransportType>)
Q_DECLARE_METATYPE(EchoPrevention)

namespace {

// What the capture's handler received, from its audio thread.
class ReceivedAudio {
public:
    [[nodiscard]] SystemAudioCapturing::BufferHandler handler()
    {
        return [this](const std::shared_ptr<AudioPCMBuffer> &buffer) {
            holdIfAsked();
            float peak = 0;
            for (quint32 channel = 0; channel < buffer->format().planeCount(); ++channel) {
                for (const float sample : std::as_const(*buffer).samples<float>(channel)) {
                    peak = std::max(peak, std::abs(sample));
                }
            }
            const std::lock_guard guard(m_lock);
            m_frames += buffer->frameLength();
            m_buffers += 1;
            m_lengths.push_back(buffer->frameLength());
            m_lastPeak = peak;
            m_format = buffer->format();
            if (const auto captured = buffer->captureTime()) {
                const auto until = *captured
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(buffer->frameLength() / buffer->format().sampleRate));
                m_capturedUntil = std::max(m_capturedUntil.value_or(until), until);
            }
        };
    }

    // The next buffer stays in the handler until `release` returns true, as a buffer already on its
    // way to the file when something else happens.
    void holdNextBuffer(std::function<bool()> release)
    {
        const std::lock_guard guard(m_lock);
        m_release = std::move(release);
    }
    [[nodiscard]] bool isHolding() const
    {
        const std::lock_guard guard(m_lock);
        return m_holding;
    }

    [[nodiscard]] qint64 frames() const
    {
        const std::lock_guard guard(m_lock);
        return m_frames;
    }
    [[nodiscard]] int buffers() const
    {
        const std::lock_guard guard(m_lock);
        return m_buffers;
    }
    // The frames of the middle one of the buffers received so far, by length.
    [[nodiscard]] quint32 medianLength() const
    {
        const std::lock_guard guard(m_lock);
        if (m_lengths.empty()) {
            return 0;
        }
        std::vector<quint32> lengths = m_lengths;
        const auto middle = lengths.begin() + std::ptrdiff_t(lengths.size() / 2);
        std::nth_element(lengths.begin(), middle, lengths.end());
        return *middle;
    }
    [[nodiscard]] float lastPeak() const
    {
        const std::lock_guard guard(m_lock);
        return m_lastPeak;
    }
    [[nodiscard]] AudioFormat format() const
    {
        const std::lock_guard guard(m_lock);
        return m_format;
    }
    // Just after the last frame captured of those received; nothing when none told when it was captured.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> capturedUntil() const
    {
        const std::lock_guard guard(m_lock);
        return m_capturedUntil;
    }

private:
    // On the capture's audio thread, which has nothing else to do while it holds the buffer.
    void holdIfAsked()
    {
        std::function<bool()> release;
        {
            const std::lock_guard guard(m_lock);
            release = std::exchange(m_release, {});
            m_holding = bool(release);
        }
        if (!release) {
            return;
        }
        const QDeadlineTimer patience(30'000);
        while (!release() && !patience.hasExpired()) {
            std::this_thread::sleep_for(1ms);
        }
        const std::lock_guard guard(m_lock);
        m_holding = false;
    }

    mutable std::mutex m_lock;
    std::function<bool()> m_release;
    bool m_holding = false;
    qint64 m_frames = 0;
    int m_buffers = 0;
    std::vector<quint32> m_lengths;
    float m_lastPeak = 0;
    AudioFormat m_format;
    std::optional<std::chrono::steady_clock::time_point> m_capturedUntil;
};

float peakOf(std::span<const float> samples)
{
    float peak = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

} // namespace

// The system-audio capture against a private sound server with one built-in and one USB output.
class ScreenAudioCaptureTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CaptureTestRig> m_rig;
    std::unique_ptr<ScreenAudioCapture> m_capture;
    std::unique_ptr<ReceivedAudio> m_received;
    std::optional<quint32> m_builtInSink;
    std::optional<quint32> m_usbSink;

    [[nodiscard]] QString filePath() const { return m_rig->folder.filePath(u"missing/folders/audio_system.caf"_s); }

    void makeCapture(std::chrono::milliseconds recoveryDelay = 20ms)
    {
        ScreenAudioCapture::Dependencies dependencies;
        dependencies.appLogger = m_rig->logger;
        dependencies.pulseContext = m_rig->context;
        dependencies.streamRecoveryDelay = recoveryDelay;
        m_capture = std::make_unique<ScreenAudioCapture>(std::move(dependencies));
        m_capture->setOnAudioBuffer(m_received->handler());
    }

    [[nodiscard]] static std::optional<QString> failureText(QCoro::Task<void> task)
    {
        const auto error = failureOf<ScreenAudioError>(std::move(task));
        return error ? std::optional(error->errorDescription()) : std::nullopt;
    }

    void stopTone(std::unique_ptr<QProcess> &player)
    {
        player->kill();
        player->waitForFinished();
        player.reset();
    }

private Q_SLOTS:
    void init()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services do not run");
        }
        m_rig = std::make_unique<CaptureTestRig>();
        QVERIFY2(m_rig->start(), qPrintable(m_rig->errorString()));
        m_builtInSink = m_rig->server.loadNullSink(
            u"builtin_out"_s, { { u"device.bus"_s, u"pci"_s }, { u"device.description"_s, u"Speakers"_s } });
        m_usbSink = m_rig->server.loadNullSink(
            u"usb_out"_s, { { u"device.bus"_s, u"usb"_s }, { u"device.description"_s, u"Headset"_s } });
        QVERIFY(m_builtInSink && m_usbSink);
        QVERIFY(m_rig->addPipeSource(u"builtin_mic"_s, u"Microphone"_s, u"pci"_s));
        QVERIFY(m_rig->setDefaultSource(u"builtin_mic"_s));
        QVERIFY(m_rig->server.setDefaultSink(u"builtin_out"_s));
        m_rig->settle();
        m_received = std::make_unique<ReceivedAudio>();
    }

    void cleanup()
    {
        m_capture.reset();
        m_received.reset();
        m_rig.reset();
    }

    void describesErrors_data()
    {
        QTest::addColumn<ScreenAudioError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("stream") << ScreenAudioError::streamError(u"Failed to create stream"_s)
                                << u"Stream error: Failed to create stream"_s;
        QTest::newRow("no monitor") << ScreenAudioError::noDisplay()
                                    << u"The default output has no monitor to record from"_s;
        QTest::newRow("not capturing") << ScreenAudioError::notCapturing() << u"No system audio capture in progress"_s;
        QTest::newRow("already") << ScreenAudioError::alreadyCapturing()
                                 << u"System audio capture already in progress"_s;
    }

    void describesErrors()
    {
        QFETCH(ScreenAudioError, error);
        QFETCH(QString, text);
        QCOMPARE(error.errorDescription(), text);
    }

    void echoPreventionFollowsTheRoute_data()
    {
        QTest::addColumn<std::optional<AudioTransportType>>("output");
        QTest::addColumn<std::optional<AudioTransportType>>("input");
        QTest::addColumn<EchoPrevention>("expected");
        const auto builtIn = std::optional(AudioTransportType::builtIn);
        const auto usb = std::optional(AudioTransportType::usb);
        const std::optional<AudioTransportType> unreadable;
        QTest::newRow("both built in") << builtIn << builtIn << EchoPrevention { false, true, true };
        QTest::newRow("usb output") << usb << builtIn << EchoPrevention { true, false, true };
        QTest::newRow("usb microphone") << builtIn << usb << EchoPrevention { true, true, false };
        QTest::newRow("input unreadable") << builtIn << unreadable << EchoPrevention { true, true, false };
        QTest::newRow("output unreadable") << unreadable << builtIn << EchoPrevention { true, false, true };
    }

    void echoPreventionFollowsTheRoute()
    {
        QFETCH(std::optional<AudioTransportType>, output);
        QFETCH(std::optional<AudioTransportType>, input);
        QFETCH(EchoPrevention, expected);
        QCOMPARE(EchoPrevention::fromRoute(output, input), expected);
    }

    // Built-in speakers and microphone: the handler hears the tone, the file gets silence of the same
    // length. Once a USB output is the default, the stream follows it and the file gets the sound. The
    // second tone is louder than the first can ever be, so late buffers of the first neither end the
    // wait for the second nor pass for it in the file.
    void writesSilenceForBuiltInDevicesAndFollowsTheDefaultOutput()
    {
        constexpr double firstAmplitude = 0.5;
        constexpr double secondAmplitude = 0.9;
        constexpr float louderThanTheFirst = 0.7F;
        makeCapture();
        QCOMPARE(m_capture->echoPrevention(), (EchoPrevention { false, true, true }));
        waitForTask(m_capture->startCapture(filePath()));
        QVERIFY(m_capture->isCapturing());
        QCOMPARE(m_capture->monitorSourceName(), u"builtin_out.monitor"_s);
        QCOMPARE(m_rig->server.recordedSources(), std::optional(QStringList { u"builtin_out.monitor"_s }));

        auto tone = m_rig->server.playTone(u"builtin_out"_s, 5, 440, firstAmplitude);
        QVERIFY(tone);
        QTRY_VERIFY(m_received->lastPeak() > 0.4F);
        const qint64 silentFrames = m_received->frames();
        stopTone(tone);

        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        QTRY_COMPARE(m_capture->monitorSourceName(), u"usb_out.monitor"_s);
        QCOMPARE(m_capture->echoPrevention(), (EchoPrevention { true, false, true }));
        QTRY_COMPARE(m_rig->server.recordedSources(), std::optional(QStringList { u"usb_out.monitor"_s }));
        tone = m_rig->server.playTone(u"usb_out"_s, 5, 440, secondAmplitude);
        QVERIFY(tone);
        QTRY_VERIFY(m_received->lastPeak() > louderThanTheFirst);
        stopTone(tone);
        waitForTask(m_capture->stopCapture());
        QVERIFY(!m_capture->isCapturing());

        QCOMPARE(m_received->format(), (AudioFormat { AudioCommonFormat::float32, 48000, 2, false }));
        const DecodedAudio decoded = decodeFile(filePath());
        QCOMPARE(decoded.sampleRate, 48000.0);
        QCOMPARE(decoded.channels.size(), std::size_t(2));
        QCOMPARE(decoded.frames(), m_received->frames());
        const auto silent = std::span(decoded.channels.front()).first(std::size_t(silentFrames));
        QCOMPARE(peakOf(silent), 0.0F);
        const auto afterSwitch = std::span(decoded.channels.front()).subspan(std::size_t(silentFrames));
        QVERIFY(peakOf(afterSwitch) > louderThanTheFirst);
    }

    void pausedBuffersReachNeitherFileNorHandler()
    {
        makeCapture();
        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        m_rig->settle();
        waitForTask(m_capture->startCapture(filePath()));
        QTRY_VERIFY(m_received->buffers() > 2);
        // A buffer already let through when the pause comes is still in the handler: the pause waits
        // for it. What the monitor captured before the pause may still follow it; nothing captured
        // from the pause's moment on does.
        m_received->holdNextBuffer([capture = m_capture.get()] { return capture->isPaused(); });
        QTRY_VERIFY(m_received->isHolding());
        const auto paused = std::chrono::steady_clock::now();
        m_capture->pauseCapture(paused);
        m_capture->pauseCapture(std::chrono::steady_clock::now());
        QVERIFY(m_capture->isPaused());
        QVERIFY(!m_received->isHolding());
        // The monitor goes on delivering several buffers meanwhile.
        QTest::qWait(300);
        const int buffers = m_received->buffers();
        const auto capturedUntil = m_received->capturedUntil();
        QVERIFY(capturedUntil);
        const auto oneFrame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1 / ScreenAudioCapture::captureSampleRate));
        QVERIFY2(*capturedUntil <= paused + oneFrame,
            qPrintable(u"the handler got sound captured %1 ms after the pause"_s.arg(
                std::chrono::duration<double, std::milli>(*capturedUntil - paused).count())));

        m_capture->resumeCapture(std::chrono::steady_clock::now());
        QVERIFY(!m_capture->isPaused());
        QTRY_VERIFY(m_received->buffers() > buffers + 2);
        waitForTask(m_capture->stopCapture());
        const DecodedAudio decoded = decodeFile(filePath());
        QCOMPARE(decoded.frames(), m_received->frames());
    }

    // Another application playing with a short latency makes the output, and so its monitor, deliver
    // in pieces of a few milliseconds: the audio thread and the handler still get them gathered into
    // buffers of 40 ms or more, rather than one hand-over for each piece. A gathering still short when
    // its hold runs out goes on as it is, which a loaded machine's late pieces make happen now and
    // then: the buffers are gathered ones as a rule.
    void aFastOutputReachesTheHandlerInLongBuffers()
    {
        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        QProcess fastPlayer;
        fastPlayer.start(u"pacat"_s,
            { u"--server"_s, m_rig->server.address(), u"--playback"_s, u"--raw"_s, u"--latency-msec=5"_s,
                u"--device=usb_out"_s, u"/dev/zero"_s });
        QVERIFY(fastPlayer.waitForStarted(5000));
        m_rig->settle();
        makeCapture();
        waitForTask(m_capture->startCapture(filePath()));
        QTRY_VERIFY(m_received->frames() >= 48'000);
        const qint64 frames = m_received->frames();
        const int buffers = m_received->buffers();
        const quint32 median = m_received->medianLength();
        waitForTask(m_capture->stopCapture());
        fastPlayer.kill();
        fastPlayer.waitForFinished();

        QVERIFY2(median >= 1'920,
            qPrintable(QString::number(frames) + u" frames in "_s + QString::number(buffers)
                + u" buffers, the middle one of "_s + QString::number(median)));
        const DecodedAudio decoded = decodeFile(filePath());
        QCOMPARE(decoded.frames(), m_received->frames());
    }

    void secondStartFailsAndLeavesTheRunningCapture()
    {
        makeCapture();
        waitForTask(m_capture->startCapture(filePath()));
        QCOMPARE(failureText(m_capture->startCapture(m_rig->folder.filePath(u"other.caf"_s))),
            std::optional(u"System audio capture already in progress"_s));
        QVERIFY(m_capture->isCapturing());
        QCOMPARE(m_capture->monitorSourceName(), u"builtin_out.monitor"_s);
        QVERIFY(!QFileInfo::exists(m_rig->folder.filePath(u"other.caf"_s)));
        const int buffers = m_received->buffers();
        QTRY_VERIFY(m_received->buffers() > buffers);
        waitForTask(m_capture->stopCapture());
    }

    void stopEndsTheCaptureAndAfterItNothingRuns()
    {
        makeCapture();
        waitForTask(m_capture->startCapture(filePath()));
        QTRY_VERIFY(m_received->buffers() > 2);
        waitForTask(m_capture->stopCapture());
        QVERIFY(!m_capture->isCapturing());
        QTRY_COMPARE(m_rig->server.recordedSources(), std::optional(QStringList {}));
        // Closing finished the file: its header states its length.
        QVERIFY(decodeFile(filePath()).statedDuration.has_value());

        const auto notCapturing = std::optional(u"No system audio capture in progress"_s);
        QCOMPARE(failureText(m_capture->stopCapture()), notCapturing);
        QVERIFY_THROWS_EXCEPTION(ScreenAudioError, m_capture->pauseCapture(std::chrono::steady_clock::now()));
        QVERIFY_THROWS_EXCEPTION(ScreenAudioError, m_capture->resumeCapture(std::chrono::steady_clock::now()));
    }

    void startWithoutAnOutputMonitorFailsAndMakesNoFile()
    {
        QVERIFY(m_rig->server.unloadModule(*m_builtInSink));
        QVERIFY(m_rig->server.unloadModule(*m_usbSink));
        m_rig->settle();
        makeCapture();
        QCOMPARE(failureText(m_capture->startCapture(filePath())),
            std::optional(u"The default output has no monitor to record from"_s));
        QVERIFY(!m_capture->isCapturing());
        QVERIFY(!QFileInfo::exists(filePath()));
        QCOMPARE(failureText(m_capture->stopCapture()), std::optional(u"No system audio capture in progress"_s));
    }

    // A failed stream is rebuilt into the same file and the attempts count again from the start; with
    // no output left, three failed attempts end the capture.
    void rebuildsAFailedStreamAndGivesUpAfterThreeAttempts()
    {
        makeCapture();
        QVERIFY(m_rig->server.setDefaultSink(u"usb_out"_s));
        QVERIFY(m_rig->server.unloadModule(*m_builtInSink));
        m_rig->settle();
        waitForTask(m_capture->startCapture(filePath()));
        QTRY_VERIFY(m_received->buffers() > 2);

        QVERIFY(m_rig->server.killSourceOutputs());
        QTRY_COMPARE(m_rig->server.recordedSources(), std::optional(QStringList { u"usb_out.monitor"_s }));
        QVERIFY(m_capture->isCapturing());
        const qint64 frames = m_received->frames();
        QTRY_VERIFY(m_received->frames() > frames + 4800);
        QVERIFY(m_rig->logged(u"System audio stream recovery failed"_s).isEmpty());

        QVERIFY(m_rig->server.unloadModule(*m_usbSink));
        QTRY_VERIFY(!m_capture->isCapturing());
        const auto failures = m_rig->logged(u"System audio stream recovery failed"_s);
        QCOMPARE(failures.size(), 3);
        QCOMPARE(failures.last().metadata.value(u"attempt"_s), u"3"_s);
        QCOMPARE(failures.last().metadata.value(u"error"_s), u"The default output has no monitor to record from"_s);
        QCOMPARE(failureText(m_capture->stopCapture()), std::optional(u"No system audio capture in progress"_s));
        // What was written before and after the rebuild is one finished file.
        const DecodedAudio decoded = decodeFile(filePath());
        QVERIFY(decoded.statedDuration.has_value());
        QCOMPARE(decoded.frames(), m_received->frames());
    }

    // A stop while a rebuild waits for its turn ends the rebuild: no stream is opened for a stopped capture.
    void stopDuringARecoveryWaitOpensNoStream()
    {
        makeCapture(300ms);
        waitForTask(m_capture->startCapture(filePath()));
        QTRY_VERIFY(m_received->buffers() > 2);
        QVERIFY(m_rig->server.killSourceOutputs());
        QTRY_VERIFY(!m_rig->logged(u"System audio stream stopped with an error"_s).isEmpty());
        QCOMPARE(m_rig->server.recordedSources(), std::optional(QStringList {}));
        waitForTask(m_capture->stopCapture());
        QVERIFY(!m_capture->isCapturing());
        QTest::qWait(600);
        QCOMPARE(m_rig->server.recordedSources(), std::optional(QStringList {}));
        QVERIFY(!m_capture->isCapturing());
        QCOMPARE(m_capture->monitorSourceName(), QString());
    }
};

KESTRELUNE_TEST_CLASS(ScreenAudioCaptureTest)

#include "ScreenAudioCaptureTest.moc"
