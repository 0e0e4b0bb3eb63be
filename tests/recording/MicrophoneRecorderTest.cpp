#include "recording/MicrophoneRecorder.h"
#include "ToneFiles.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AdaptiveVoiceLevelNormalizer.h"
#include "recording/AudioFileWriter.h"
#include "support/CaptureTestRig.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTest>

#include <chrono>
#include <cmath>
#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 sampleRate = 48'000;

// A buffer whose every frame holds the given value in each channel.
std::shared_ptr<AudioPCMBuffer> constantBuffer(const AudioFormat &format, const QList<float> &channelValues)
{
    constexpr quint32 frames = 64;
    auto buffer = std::make_shared<AudioPCMBuffer>(format, frames);
    buffer->setFrameLength(frames);
    for (quint32 frame = 0; frame < frames; ++frame) {
        for (quint32 channel = 0; channel < format.channelCount; ++channel) {
            const float value = channelValues.at(qsizetype(channel));
            const quint32 plane = format.interleaved ? 0 : channel;
            const std::size_t index = format.interleaved ? std::size_t(frame) * format.channelCount + channel : frame;
            if (format.commonFormat == AudioCommonFormat::float32) {
                buffer->samples<float>(plane)[index] = value;
            } else {
                buffer->samples<qint16>(plane)[index] = qint16(std::lround(value * 32'767));
            }
        }
    }
    return buffer;
}

qint16 nextRampValue(qint16 value)
{
    return value == 15'999 ? qint16(-16'000) : qint16(value + 1);
}

// Where the ramp begins among the samples handed on: whatever the source gave before it is silence.
qint64 rampStart(const BufferCollector &collector)
{
    const std::vector<qint16> samples = collector.samples();
    return qint64(std::ranges::find(samples, PipeToneWriter::rampValue(0)) - samples.begin());
}

// Where the ramp first jumps after `from`, or -1 when it runs on to the end.
qint64 firstBreak(const std::vector<qint16> &samples, std::size_t from)
{
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        if (samples[i] != nextRampValue(samples[i - 1])) {
            return qint64(i);
        }
    }
    return -1;
}

// The microphone file as the 16-bit values it was captured as.
std::vector<qint16> fileSamples(const QString &path)
{
    const DecodedAudio decoded = decodeFile(path);
    std::vector<qint16> samples;
    if (decoded.channels.size() != 1 || decoded.sampleRate != double(sampleRate)) {
        return samples;
    }
    samples.reserve(decoded.channels.front().size());
    for (const float sample : decoded.channels.front()) {
        samples.push_back(qint16(std::lround(sample * 32'768.0F)));
    }
    return samples;
}

// What the test hands over through the captures it scripts, to whichever of them the recorder runs.
struct HandedAudio {
    DictationAudioCapturing::BufferHandler onBuffer;
    DictationAudioCapturing::CaptureGapHandler onGap;
};

// A microphone capture that hands on only the buffers and gaps the test gives it, on the test's thread.
class HandedCapture final : public DictationAudioCapturing {
public:
    explicit HandedCapture(std::shared_ptr<HandedAudio> audio)
        : m_audio(std::move(audio))
    {
    }

    void setOnInputAvailabilityChange(InputAvailabilityHandler) override { }
    void setOnCaptureGap(CaptureGapHandler handler) override { m_audio->onGap = std::move(handler); }
    void start(BufferHandler onAudioBuffer) override { m_audio->onBuffer = std::move(onAudioBuffer); }
    void stop() override { m_audio->onBuffer = {}; }
    void tearDown() override { stop(); }

private:
    std::shared_ptr<HandedAudio> m_audio;
};

// Half a second of the capture's 16-bit samples, every one of the value given.
std::shared_ptr<AudioPCMBuffer> halfSecondAt(qint16 value)
{
    auto buffer = std::make_shared<AudioPCMBuffer>(AVCaptureDictationAudioController::outputFormat(), sampleRate / 2);
    buffer->setFrameLength(sampleRate / 2);
    std::ranges::fill(buffer->samples<qint16>(0), value);
    return buffer;
}

// A writer whose every write fails as a full disk would.
class FailingWriter final : public AudioFileWriting {
public:
    void write(const AudioPCMBuffer &) override
    {
        throw AudioFileWriter::AudioFileError::failedToWriteBuffer(u"No space left on device"_s);
    }
    void close() override { }
};

} // namespace

class MicrophoneRecorderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        const QByteArray test = QTest::currentTestFunction();
        if (!pulseServicesAvailable() && test != "reducesBuffersOfMoreThanTwoFloatChannels"
            && test != "operationsWhileIdleFail" && test != "aCaptureGapIsSilenceForTheTimeTheRecordingRan") {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
    }

    void reducesBuffersOfMoreThanTwoFloatChannels_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<QList<float>>("channelValues");
        QTest::addColumn<QList<float>>("expected");

        const QList<float> unchanged;
        QTest::newRow("mono float, as it is") << floatFormat(48'000, 1) << QList<float> { 0.5F } << unchanged;
        QTest::newRow("stereo float, as it is, even beyond the limit")
            << floatFormat(48'000, 2) << QList<float> { 0.5F, 1.5F } << unchanged;
        QTest::newRow("the capture's mono 16-bit, as it is")
            << AVCaptureDictationAudioController::outputFormat() << QList<float> { 0.25F } << unchanged;
        QTest::newRow("four channels: the first two, four times, limited")
            << floatFormat(48'000, 4) << QList<float> { 0.1F, 0.3F, -0.5F, 0.9F } << QList<float> { 0.4F, 0.98F };
        QTest::newRow("four interleaved channels, the same")
            << floatFormat(48'000, 4, true) << QList<float> { 0.1F, 0.3F, -0.5F, 0.9F } << QList<float> { 0.4F, 0.98F };
        QTest::newRow("three channels at 44.1 kHz: the negative limit")
            << floatFormat(44'100, 3) << QList<float> { -0.3F, 0.2F, 0.7F } << QList<float> { -0.98F, 0.8F };
        QTest::newRow("silence stays silent")
            << floatFormat(48'000, 6) << QList<float> { 0, 0, 1, 1, 1, 1 } << QList<float> { 0, 0 };
        QTest::newRow("four 16-bit channels, as they are") << AudioFormat { AudioCommonFormat::int16, 48'000, 4, true }
                                                           << QList<float> { 0.1F, 0.3F, -0.5F, 0.9F } << unchanged;
    }

    void reducesBuffersOfMoreThanTwoFloatChannels()
    {
        QFETCH(AudioFormat, format);
        QFETCH(QList<float>, channelValues);
        QFETCH(QList<float>, expected);

        const auto input = constantBuffer(format, channelValues);
        const auto output = MicrophoneRecorder::reduceToStereo(input, MicrophoneRecorder::multiChannelConversionGain);
        if (expected.isEmpty()) {
            QCOMPARE(output, input);
            QCOMPARE(output->samples<float>(0).front(), input->samples<float>(0).front());
            return;
        }
        QVERIFY(output != input);
        QCOMPARE(output->format(), floatFormat(format.sampleRate, 2));
        QCOMPARE(output->frameLength(), input->frameLength());
        for (quint32 channel = 0; channel < 2; ++channel) {
            for (const float sample : std::as_const(*output).samples<float>(channel)) {
                QVERIFY2(std::abs(sample - expected.at(channel)) < 1e-6F, qPrintable(QString::number(sample)));
            }
        }
    }

    void operationsWhileIdleFail_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("stop") << 0;
        QTest::newRow("pause") << 1;
        QTest::newRow("resume") << 2;
    }

    void operationsWhileIdleFail()
    {
        QFETCH(int, operation);
        CaptureTestRig rig;
        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        try {
            switch (operation) {
            case 0:
                recorder.stopRecording();
                break;
            case 1:
                recorder.pauseRecording(std::chrono::steady_clock::now());
                break;
            default:
                recorder.resumeRecording(std::chrono::steady_clock::now());
                break;
            }
            QFAIL("an idle recorder took the call");
        } catch (const MicRecorderError &error) {
            QCOMPARE(error.kind(), MicRecorderError::Kind::notRecording);
            QCOMPARE(error.errorDescription(), u"Microphone recorder not recording"_s);
        }
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.isPaused());
    }

    void aSecondStartFailsAndTheRecordingGoesOn()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), 1);
        QVERIFY(writer.start(0.3));
        rig.settle();

        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        const QString path = rig.folder.filePath(u"rec_microphone.caf"_s);
        recorder.startRecording(path);
        QTRY_VERIFY(collector.frameCount() > 0);
        try {
            recorder.startRecording(rig.folder.filePath(u"other_microphone.caf"_s));
            QFAIL("a second recording started");
        } catch (const MicRecorderError &error) {
            QCOMPARE(error.kind(), MicRecorderError::Kind::alreadyRecording);
            QCOMPARE(error.errorDescription(), u"Microphone recorder already recording"_s);
        }
        QVERIFY(recorder.isRecording());
        QVERIFY(!QFile::exists(rig.folder.filePath(u"other_microphone.caf"_s)));
        const qint64 before = collector.frameCount();
        QTRY_VERIFY(collector.frameCount() > before + 4'800);
        QCOMPARE(recorder.recordingFormat(), std::optional(AVCaptureDictationAudioController::outputFormat()));

        recorder.stopRecording();
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.recordingFormat(), std::nullopt);
        QCOMPARE(qint64(fileSamples(path).size()), collector.frameCount());
        // The second start was refused before it made anything.
        const auto started = rig.logged(u"Creating microphone audio file writer"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.front().metadata,
            (AppLogMetadata { { u"sampleRate"_s, u"48000.0"_s }, { u"sourceChannelCount"_s, u"1"_s },
                { u"writerChannelCount"_s, u"1"_s }, { u"captureBackend"_s, u"AVCaptureSession"_s } }));
        QCOMPARE(started.front().category, AppLogCategory::recording);
        QCOMPARE(rig.logged(u"Microphone AVCapture recorder started"_s).size(), 1);
        // The capture of a recording follows the default input and logs as the microphone.
        QCOMPARE(rig.logged(u"Configuring Microphone AVCapture input device"_s).front().metadata.value(u"selection"_s),
            u"recording_system_default"_s);
    }

    void aStartWithoutAnInputDeviceFailsAndLeavesTheRecorderIdle()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.server.loadNullSink(u"speakers"_s, {}));
        const auto normalizer = std::make_shared<AdaptiveVoiceLevelNormalizer>();
        AudioPCMBuffer quiet = toneBuffer(floatFormat(48'000, 1), 4'800, 440, 0.01);
        normalizer->apply(quiet);
        QVERIFY(normalizer->currentGain() > 1.0F);

        auto recorderDependencies = rig.microphoneRecorderDependencies();
        recorderDependencies.audioBufferNormalizer = normalizer;
        MicrophoneRecorder recorder(std::move(recorderDependencies));
        try {
            recorder.startRecording(rig.folder.filePath(u"rec_microphone.caf"_s));
            QFAIL("recording started without a microphone");
        } catch (const MicRecorderError &error) {
            QCOMPARE(error.kind(), MicRecorderError::Kind::engineError);
            QCOMPARE(error.errorDescription(), u"Audio engine error: No dictation audio input device is available"_s);
        }
        QVERIFY(!recorder.isRecording());
        QCOMPARE(normalizer->currentGain(), 1.0F);
        QVERIFY(rig.logged(u"Microphone AVCapture recorder started"_s).isEmpty());
    }

    void aWriterThatCannotBeMadeFailsTheStart()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        QFile blocker(rig.folder.filePath(u"not-a-folder"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        try {
            recorder.startRecording(rig.folder.filePath(u"not-a-folder/rec_microphone.caf"_s));
            QFAIL("recording started without its file");
        } catch (const MicRecorderError &error) {
            QCOMPARE(error.kind(), MicRecorderError::Kind::engineError);
            QVERIFY2(error.errorDescription().startsWith(u"Audio engine error: "_s)
                    && error.errorDescription().size() > u"Audio engine error: "_s.size(),
                qPrintable(error.errorDescription()));
        }
        QVERIFY(!recorder.isRecording());
        // The microphone was never opened.
        QCOMPARE(rig.server.pactl({ u"list"_s, u"short"_s, u"source-outputs"_s }), std::optional(QString()));
    }

    void everyBufferOfAMinuteIsWrittenAndHandedOnInOrder()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"ramp"_s, u"Microphone"_s));
        rig.settle();

        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        const QString path = rig.folder.filePath(u"rec_microphone.caf"_s);
        recorder.startRecording(path);
        // A minute of audio, written four times faster than it plays.
        PipeToneWriter writer(rig.fifoOf(u"ramp"_s), 1, PipeToneWriter::Signal::ramp, 4);
        QVERIFY(writer.start());
        QTRY_VERIFY_WITH_TIMEOUT(writer.framesWritten() >= 60 * sampleRate, 60'000);
        writer.finish();
        QTRY_VERIFY(writer.isDrained());

        QTRY_COMPARE_WITH_TIMEOUT(collector.frameCount() - rampStart(collector), writer.framesWritten(), 10'000);
        recorder.stopRecording();

        const std::vector<qint16> handed = collector.samples();
        const auto lead = std::size_t(rampStart(collector));
        QVERIFY(
            std::all_of(handed.begin(), handed.begin() + qsizetype(lead), [](qint16 sample) { return sample == 0; }));
        QCOMPARE(firstBreak(handed, lead), -1);
        QCOMPARE(qint64(handed.size() - lead), writer.framesWritten());
        // The file holds exactly what was handed on.
        const std::vector<qint16> written = fileSamples(path);
        QCOMPARE(written.size(), handed.size());
        QVERIFY(written == handed);
        QVERIFY(rig.logged(u"Microphone recorder write error"_s).isEmpty());
    }

    void aChangeOfOtherDevicesLosesNothing_data()
    {
        QTest::addColumn<bool>("plugIn");
        QTest::newRow("another microphone plugged in") << true;
        QTest::newRow("another microphone unplugged") << false;
    }

    // Another device that comes or goes while the microphone records leaves its recording whole: nothing
    // of what the server held is dropped, nothing is put between.
    void aChangeOfOtherDevicesLosesNothing()
    {
        QFETCH(bool, plugIn);
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"ramp"_s, u"Microphone"_s));
        std::optional<quint32> other;
        if (!plugIn) {
            other = rig.addPipeSource(u"headset"_s, u"Headset"_s, u"usb"_s);
            QVERIFY(other);
        }
        QVERIFY(rig.setDefaultSource(u"ramp"_s));
        rig.settle();

        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        const QString path = rig.folder.filePath(u"rec_microphone.caf"_s);
        recorder.startRecording(path);
        PipeToneWriter writer(rig.fifoOf(u"ramp"_s), 1, PipeToneWriter::Signal::ramp);
        QVERIFY(writer.start());
        QTRY_VERIFY_WITH_TIMEOUT(writer.framesWritten() >= sampleRate, 10'000);
        if (plugIn) {
            QVERIFY(rig.addPipeSource(u"headset"_s, u"Headset"_s, u"usb"_s));
        } else {
            QVERIFY(rig.server.unloadModule(*other));
        }
        rig.settle();
        QTRY_VERIFY_WITH_TIMEOUT(writer.framesWritten() >= 2 * sampleRate, 10'000);
        writer.finish();
        QTRY_VERIFY(writer.isDrained());

        QTRY_COMPARE_WITH_TIMEOUT(collector.frameCount() - rampStart(collector), writer.framesWritten(), 10'000);
        recorder.stopRecording();

        const std::vector<qint16> written = fileSamples(path);
        const auto lead = std::size_t(rampStart(collector));
        QVERIFY(written.size() > lead);
        QCOMPARE(firstBreak(written, lead), -1);
        QCOMPARE(qint64(written.size() - lead), writer.framesWritten());
    }

    void pausedAndStoppedBuffersAreNeitherWrittenNorHandedOn()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"ramp"_s, u"Microphone"_s));
        rig.settle();

        MicrophoneRecorder recorder(rig.microphoneRecorderDependencies());
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        const QString path = rig.folder.filePath(u"rec_microphone.caf"_s);
        recorder.startRecording(path);
        // A second capture of the same source shows what the server delivered meanwhile.
        const auto witness = rig.makeController(AVCaptureDictationAudioController::DeviceSelection::systemDefault);
        BufferCollector witnessed;
        witness->start(witnessed.handler());
        PipeToneWriter writer(rig.fifoOf(u"ramp"_s), 1, PipeToneWriter::Signal::ramp);
        QVERIFY(writer.start());
        QTRY_VERIFY(collector.frameCount() > 9'600);

        recorder.pauseRecording(std::chrono::steady_clock::now());
        QVERIFY(recorder.isPaused());
        const qint64 atPause = witnessed.frameCount();
        QTRY_VERIFY(witnessed.frameCount() > atPause + 12'000);
        recorder.resumeRecording(std::chrono::steady_clock::now());
        QVERIFY(!recorder.isPaused());
        const qint64 atResume = witnessed.frameCount();
        QTRY_VERIFY(witnessed.frameCount() > atResume + 9'600);

        recorder.stopRecording();
        const qint64 atStop = collector.frameCount();
        const qint64 witnessedAtStop = witnessed.frameCount();
        QTRY_VERIFY(witnessed.frameCount() > witnessedAtStop + 9'600);
        QCOMPARE(collector.frameCount(), atStop);

        const std::vector<qint16> handed = collector.samples();
        const auto lead = std::size_t(std::ranges::find(handed, PipeToneWriter::rampValue(0)) - handed.begin());
        const qint64 pauseGap = firstBreak(handed, lead);
        QVERIFY(pauseGap > 0);
        QCOMPARE(firstBreak(handed, std::size_t(pauseGap)), -1);
        QVERIFY(fileSamples(path) == handed);
    }

    void aCaptureGapIsSilenceForTheTimeTheRecordingRan_data()
    {
        QTest::addColumn<bool>("pausedWithin");
        QTest::addColumn<bool>("pausedAtItsEnd");
        QTest::newRow("not paused") << false << false;
        QTest::newRow("paused and resumed within the gap") << true << false;
        QTest::newRow("paused within the gap until after it") << true << true;
    }

    // Half a second of sound, a gap of the capture, half a second of sound: the file holds silence for
    // the gap's time the recording was not paused, the handler none.
    void aCaptureGapIsSilenceForTheTimeTheRecordingRan()
    {
        QFETCH(bool, pausedWithin);
        QFETCH(bool, pausedAtItsEnd);
        using Clock = std::chrono::steady_clock;
        CaptureTestRig rig;
        const auto audio = std::make_shared<HandedAudio>();
        MicrophoneRecorder::Dependencies recorderDependencies;
        recorderDependencies.appLogger = rig.logger;
        recorderDependencies.audioCaptureFactory = [audio] { return std::make_unique<HandedCapture>(audio); };
        MicrophoneRecorder recorder(std::move(recorderDependencies));
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        const QString path = rig.folder.filePath(u"rec_microphone.caf"_s);
        recorder.startRecording(path);
        QVERIFY(audio->onBuffer && audio->onGap);
        audio->onBuffer(halfSecondAt(1000));

        // The gap began a second before the pause, and the pause is known to within the calls' bounds.
        const Clock::time_point pausing = Clock::now();
        const Clock::time_point from = pausing - 1s;
        Clock::duration pausedAtMost {};
        Clock::duration pausedAtLeast {};
        Clock::time_point paused = pausing;
        if (pausedWithin) {
            recorder.pauseRecording(std::chrono::steady_clock::now());
            paused = Clock::now();
            std::this_thread::sleep_for(200ms);
            if (!pausedAtItsEnd) {
                const Clock::time_point resuming = Clock::now();
                recorder.resumeRecording(std::chrono::steady_clock::now());
                pausedAtMost = Clock::now() - pausing;
                pausedAtLeast = resuming - paused;
            }
            std::this_thread::sleep_for(200ms);
        }
        const Clock::time_point to = Clock::now();
        if (pausedAtItsEnd) {
            pausedAtMost = to - pausing;
            pausedAtLeast = to - paused;
        }
        audio->onGap(from, to);
        audio->onBuffer(halfSecondAt(-1000));
        if (pausedAtItsEnd) {
            recorder.resumeRecording(std::chrono::steady_clock::now());
            audio->onBuffer(halfSecondAt(-1000));
        }
        recorder.stopRecording();

        const auto framesOf
            = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count() * sampleRate; };
        const std::vector<qint16> written = fileSamples(path);
        const auto before = std::ranges::find_if(written, [](qint16 sample) { return sample != 1000; });
        const auto after = std::ranges::find(before, written.end(), qint16(-1000));
        QCOMPARE(before - written.begin(), sampleRate / 2);
        QVERIFY(std::all_of(before, after, [](qint16 sample) { return sample == 0; }));
        const auto silence = double(after - before);
        QVERIFY2(silence >= std::floor(framesOf(to - from - pausedAtMost))
                && silence <= std::ceil(framesOf(to - from - pausedAtLeast)),
            qPrintable(u"%1 frames of silence for a gap of %2 s"_s.arg(silence).arg(framesOf(to - from) / sampleRate)));
        QCOMPARE(written.end() - after, sampleRate / 2);
        QVERIFY(std::all_of(after, written.end(), [](qint16 sample) { return sample == -1000; }));
        QCOMPARE(collector.frameCount(), sampleRate);
        QVERIFY(rig.logged(u"Microphone recorder write error"_s).isEmpty());
    }

    void aFailedWriteIsLoggedAndTheBufferStillHandedOn()
    {
        CaptureTestRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.errorString()));
        QVERIFY(rig.addPipeSource(u"mic"_s, u"Microphone"_s));
        PipeToneWriter writer(rig.fifoOf(u"mic"_s), 1);
        QVERIFY(writer.start(0.3));
        rig.settle();

        auto recorderDependencies = rig.microphoneRecorderDependencies();
        recorderDependencies.audioFileWriterFactory
            = [](const QString &, double, quint32) { return std::make_unique<FailingWriter>(); };
        MicrophoneRecorder recorder(std::move(recorderDependencies));
        BufferCollector collector;
        recorder.setOnAudioBuffer(collector.handler());
        recorder.startRecording(rig.folder.filePath(u"rec_microphone.caf"_s));
        QTRY_VERIFY(collector.bufferCount() >= 3);
        recorder.stopRecording();

        const auto errors = rig.logged(u"Microphone recorder write error"_s);
        QVERIFY(errors.size() >= 3);
        QCOMPARE(errors.front().level, AppLogLevel::error);
        QCOMPARE(errors.front().metadata,
            (AppLogMetadata { { u"error"_s, u"Failed to write audio buffer: No space left on device"_s } }));
        QCOMPARE(qsizetype(collector.bufferCount()), errors.size());
    }
};

KESTRELUNE_TEST_CLASS(MicrophoneRecorderTest)
#include "MicrophoneRecorderTest.moc"
