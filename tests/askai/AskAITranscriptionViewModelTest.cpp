/*
 * Follows a spoken question from captured audio to transcript text. The static helpers and the
 * conversion are checked on their own with made-up buffers, without any rig. The recording tests
 * join the view model to a loopback proxy and either a scripted microphone, which counts its
 * starts and exposes the buffer handler, or a real capture from a private sound server. A start
 * goes through permission, then connection, then capture, and the refusal tests check that a
 * failure at one stage leaves the later ones untouched. Stopping gives the final text, while
 * cancelling clears it.
 */
#include "askai/conversation/AskAITranscriptionViewModel.h"

#include "dictation/SonioxDictationService.h"
#include "foundation/UserDefaults.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/PermissionManagerV2.h"
#include "support/CaptureTestRig.h"
#include "support/DictationManagerTestSupport.h"
#include "support/PrivatePulseServer.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using DeviceSelection = AVCaptureDictationAudioController::DeviceSelection;

// A buffer of one constant sample value in every frame.
std::shared_ptr<AudioPCMBuffer> constantBuffer(const AudioFormat &format, quint32 frames, double value)
{
    auto buffer = std::make_shared<AudioPCMBuffer>(format, frames);
    buffer->setFrameLength(frames);
    // An interleaved buffer keeps all channels in plane 0, so stereo needs twice as many samples
    // as frames. A planar buffer has one sample per frame there, so just its first channel is
    // filled.
    const quint32 samples = frames * (format.interleaved ? format.channelCount : 1);
    for (quint32 index = 0; index < samples; ++index) {
        if (format.commonFormat == AudioCommonFormat::float32) {
            buffer->samples<float>(0)[index] = float(value);
        } else {
            // Scaling by 32767 keeps both ends in range: 1.0 becomes 32767 and -1.0 becomes
            // -32767, where 32768 would overflow a qint16 at 1.0.
            buffer->samples<qint16>(0)[index] = qint16(std::lround(value * 32767));
        }
    }
    return buffer;
}

// What a spoken question runs on: the realtime proxy and its token route on loopback, user defaults
// in a temporary folder and a microphone check the test answers.
class SpokenQuestionRig {
public:
    // The microphone probe captures this and reads microphoneAvailable when it is called, so a
    // test can change the answer after construction. The rig must therefore stay at one address
    // for as long as the permission manager is used.
    SpokenQuestionRig()
        : defaults(std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s)))
        , permissionManager(PermissionManagerV2::Probes {
              [this] { return microphoneAvailable; }, [] { return true; }, [] { return true; } })
    {
    }

    [[nodiscard]] AskAITranscriptionViewModel::Dependencies dependencies(
        std::function<std::unique_ptr<DictationAudioCapturing>()> makeAudioCapture)
    {
        SonioxDictationService::Dependencies serviceDependencies;
        serviceDependencies.apiClient = env.apiClient;
        serviceDependencies.defaults = defaults;
        serviceDependencies.proxyRoot = env.proxyRoot();
        SonioxDictationService::Timings timings;
        timings.finishedStreamWait = 2s;
        AskAITranscriptionViewModel::Dependencies dependencies;
        dependencies.transcriptionService = SonioxDictationService::create(std::move(serviceDependencies), timings);
        dependencies.makeAudioCapture = std::move(makeAudioCapture);
        // A plain pointer into the rig: the rig has to outlive the model, which is why the tests
        // declare it first.
        dependencies.permissionManager = &permissionManager;
        return dependencies;
    }

    ProxyEnvironment env;
    // Must stay above defaults, whose initialiser asks this folder for a file path; members are
    // initialised in the order they are declared.
    QTemporaryDir folder;
    std::shared_ptr<UserDefaults> defaults;
    bool microphoneAvailable = true;
    PermissionManagerV2 permissionManager;
};

} // namespace

class AskAITranscriptionViewModelTest : public QObject {
    Q_OBJECT

private:
    // A private sound server whose default source is a pipe fed with a tone.
    struct Microphone {
        CaptureTestRig capture;
        // Declared after the capture rig so that it is destroyed first, while the pipe it writes
        // to still belongs to a living rig.
        std::unique_ptr<PipeToneWriter> writer;
    };

    static bool startMicrophone(Microphone &microphone, double amplitude)
    {
        // The order matters: the server has to run before a source can be added, and the pipe path
        // is asked for once that source exists. Any step that fails gives false, and the caller
        // prints the rig's error string.
        if (!microphone.capture.start() || !microphone.capture.addPipeSource(u"mic"_s, u"Microphone"_s)) {
            return false;
        }
        microphone.writer = std::make_unique<PipeToneWriter>(microphone.capture.fifoOf(u"mic"_s), 1);
        return microphone.writer->start(amplitude);
    }

    static std::function<std::unique_ptr<DictationAudioCapturing>()> captureOf(const Microphone &microphone)
    {
        // The microphone is held by reference, so it must outlive the returned function and the
        // model that keeps it. The controller follows the system default source, which on this
        // private server is the pipe.
        return [&microphone]() -> std::unique_ptr<DictationAudioCapturing> {
            return microphone.capture.makeController(DeviceSelection::systemDefault, u"Ask AI"_s);
        };
    }

private Q_SLOTS:
    void init()
    {
        // The name decides: a test that needs the sound server must start with "real", or it will
        // run and fail where PulseAudio is absent. The others use scripted audio and run
        // everywhere.
        if (!pulseServicesAvailable() && QByteArray(QTest::currentTestFunction()).startsWith("real")) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
    }

    void outputCapacityFollowsTheSourceRate_data()
    {
        QTest::addColumn<quint32>("frames");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<std::optional<quint32>>("capacity");
        // The expected capacities equal the frame count at 16 kHz plus 32, rounded down. 1024
        // frames at 48 kHz give 341.3, hence 373; at 44.1 kHz they give 371.5, hence 403. For 16
        // frames the sum would be 37, so the minimum of 64 applies.
        QTest::newRow("1024 frames at 48 kHz") << 1024U << 48'000.0 << std::optional<quint32>(373);
        QTest::newRow("1024 frames at 44.1 kHz") << 1024U << 44'100.0 << std::optional<quint32>(403);
        QTest::newRow("tiny buffer keeps the floor") << 16U << 48'000.0 << std::optional<quint32>(64);
        QTest::newRow("no frames") << 0U << 48'000.0 << std::optional<quint32>(64);
        // From here on there is no usable capacity, and the answer is an empty optional instead of
        // a number. In the last row 4,000,000,000 frames at 1 Hz would become 64,000,000,000,000,
        // far above what a quint32 holds.
        QTest::newRow("zero rate") << 1024U << 0.0 << std::optional<quint32>();
        QTest::newRow("rate not a number") << 1024U << std::nan("") << std::optional<quint32>();
        QTest::newRow("beyond 32 bits") << 4'000'000'000U << 1.0 << std::optional<quint32>();
    }

    void outputCapacityFollowsTheSourceRate()
    {
        QFETCH(quint32, frames);
        QFETCH(double, sampleRate);
        QFETCH(std::optional<quint32>, capacity);
        QCOMPARE(AskAITranscriptionViewModel::transcriptionOutputCapacity(frames, sampleRate), capacity);
    }

    void conversionGivesSixteenKilohertzMonoWithinTheCapacity()
    {
        AskAITranscriptionViewModel model;
        const AudioFormat capture { AudioCommonFormat::float32, 48'000, 2, true };
        qint64 converted = 0;
        // One model converts all twenty buffers because the resampler carries samples from one
        // call to the next. A call may therefore give no output, and the sum is what gets checked:
        // 20480 frames at 48 kHz are about 6826 at 16 kHz, and between 6763 and 6827 are accepted.
        for (int index = 0; index < 20; ++index) {
            const auto output = model.convertForTranscription(sineBuffer(capture, 1024, 0.5, qint64(index) * 1024));
            if (output) {
                QCOMPARE(output->format(), AskAITranscriptionViewModel::transcriptionTargetFormat());
                QVERIFY(output->frameLength() <= 373U);
                converted += output->frameLength();
            }
        }
        // A third of what was captured, less what the resampler's filter still holds back.
        QVERIFY2(
            converted > 20 * 1024 / 3 - 64 && converted <= 20 * 1024 / 3 + 1, qPrintable(QString::number(converted)));

        const auto target = constantBuffer(AskAITranscriptionViewModel::transcriptionTargetFormat(), 320, 0.1);
        // This compares shared pointers, so audio already in the target format must come back as
        // the very same buffer, not as an equal copy.
        QCOMPARE(model.convertForTranscription(target), target);
    }

    void levelRunsFromSilenceToFullScale_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("level");
        // For a constant signal the loudness is the value itself: 0.01 is -40 dB. On a scale that
        // starts at -66 dB this is 26 / 66, or 0.394, and the curve turns it into about 0.54. At
        // full scale the curve would reach 1.12, which is why those rows expect the cap of 1.0.
        const AudioFormat floats { AudioCommonFormat::float32, 48'000, 1, true };
        const AudioFormat integers { AudioCommonFormat::int16, 48'000, 1, true };
        const AudioFormat planar { AudioCommonFormat::float32, 48'000, 2, false };
        QTest::newRow("float silence") << floats << 0.0 << 0.0;
        QTest::newRow("16-bit silence") << integers << 0.0 << 0.0;
        QTest::newRow("float full scale is capped") << floats << 1.0 << 1.0;
        QTest::newRow("16-bit full scale is capped") << integers << -1.0 << 1.0;
        QTest::newRow("planar full scale") << planar << 1.0 << 1.0;
        // -40 dB: x = 26 / 66.
        QTest::newRow("minus forty decibels") << floats << 0.01 << std::pow(26.0 / 66.0, 0.78) * 1.12;
    }

    void levelRunsFromSilenceToFullScale()
    {
        QFETCH(AudioFormat, format);
        QFETCH(double, value);
        QFETCH(double, level);
        // 1023 frames: four at a time and then the rest.
        const auto buffer = constantBuffer(format, 1023, value);
        QVERIFY2(std::abs(AskAITranscriptionViewModel::computeAudioLevel(*buffer) - level) < 1e-5,
            qPrintable(QString::number(AskAITranscriptionViewModel::computeAudioLevel(*buffer))));
        // The buffer has room for 16 frames but its frame length is never set, so there is nothing
        // to measure and the level must be 0.0, not a division by zero.
        QCOMPARE(AskAITranscriptionViewModel::computeAudioLevel(AudioPCMBuffer(format, 16)), 0.0);
    }

    void metersSmoothTheLevelIntoThreeSamples()
    {
        AskAITranscriptionViewModel model;
        QCOMPARE(model.audioLevel(), 0.5);
        QCOMPARE(model.waveformSamples(), (QList<double> { 0.2, 0.35, 0.22 }));
        // The level itself jumps straight to the new value. The samples move one place to the
        // left, so 0.35 becomes the first, and the new last one mixes 0.7 of the level with 0.3 of
        // the old last sample: 0.7 + 0.066 = 0.766.
        model.updateMeters(1.0);
        QCOMPARE(model.audioLevel(), 1.0);
        QCOMPARE(model.waveformSamples().size(), 3);
        QCOMPARE(model.waveformSamples().first(), 0.35);
        QVERIFY(qFuzzyCompare(model.waveformSamples().last(), 0.7 + 0.22 * 0.3));
    }

    void withoutAMicrophoneNothingStarts()
    {
        // A model without dependencies has no permission manager, service or capture to use.
        // Starting it must still finish its task, otherwise the wait below would not return
        // normally.
        AskAITranscriptionViewModel model;
        model.refreshMicrophonePermission();
        QVERIFY(!model.hasMicrophonePermission());
        waitForTask(model.startRecording());
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isCapturing());
    }

    void refusedMicrophoneStartsNothing()
    {
        SpokenQuestionRig rig;
        rig.microphoneAvailable = false;
        auto script = std::make_shared<MicrophoneScript>();
        AskAITranscriptionViewModel model(
            rig.dependencies([script] { return std::make_unique<ScriptedMicrophone>(script); }));
        waitForTask(model.startRecording());
        QVERIFY(!model.hasMicrophonePermission());
        QVERIFY(!model.isRecording());
        QCOMPARE(script->starts, 0);
        // No connection was even attempted, so the permission is settled before the network is
        // touched.
        QCOMPARE(rig.env.webSockets.connections().size(), 0);
        QCOMPARE(rig.permissionManager.audioPermission(), PermissionManagerV2::PermissionStatus::denied);
    }

    void refusedConnectionLeavesTheMicrophoneOff()
    {
        SpokenQuestionRig rig;
        rig.env.refuseTokens(500);
        auto script = std::make_shared<MicrophoneScript>();
        AskAITranscriptionViewModel model(
            rig.dependencies([script] { return std::make_unique<ScriptedMicrophone>(script); }));
        waitForTask(model.startRecording());
        // Permission was granted here, which leaves the refused token as the reason why the
        // capture did not start: the microphone waits for the connection.
        QVERIFY(model.hasMicrophonePermission());
        QVERIFY(!model.isRecording());
        QCOMPARE(script->starts, 0);
        QVERIFY(!model.isCapturing());
    }

    // Closing the panel while the connection opens must not leave the microphone to start afterwards.
    void cancelWhileStartingStartsNoCapture()
    {
        SpokenQuestionRig rig;
        // The delay leaves a gap to cancel in: the cancel comes after about 50 ms, the token after
        // 300 ms. The first task is then awaited too, so the checks run after the start has had
        // its chance to go on to the microphone.
        rig.env.tokenRoute().respond(
            HttpResponse::json(QJsonObject { { u"token"_s, u"proxy-token"_s } }).withDelay(300ms));
        auto script = std::make_shared<MicrophoneScript>();
        AskAITranscriptionViewModel model(
            rig.dependencies([script] { return std::make_unique<ScriptedMicrophone>(script); }));
        auto starting = model.startRecording();
        QTest::qWait(50);
        waitForTask(model.cancelRecording());
        waitForTask(std::move(starting));
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isCapturing());
        QCOMPARE(script->starts, 0);
    }

    // A minute of speech arriving while the main thread is busy becomes one meter update, not a queue
    // of them, and every captured frame still reaches the service.
    void aMinuteOfBuffersMetersOnceAndSendsEverything()
    {
        SpokenQuestionRig rig;
        auto script = std::make_shared<MicrophoneScript>();
        AskAITranscriptionViewModel model(
            rig.dependencies([script] { return std::make_unique<ScriptedMicrophone>(script); }));
        waitForTask(model.startRecording());
        QVERIFY(model.isRecording());
        FakeWebSocketConnection *connection = rig.env.connection(0);
        QVERIFY(connection);

        const AudioFormat format = captureFormat();
        // Integer division gives 2812 whole buffers, a little under a minute. At a third of the
        // rate and two bytes per sample they make 1,919,658 bytes for the service.
        const int bufferCount = 60 * 48'000 / 1024;
        DictationAudioCapturing::BufferHandler handler;
        {
            // The handler is copied under the script's lock and called without it, so the speaker
            // thread doesn't hold the mutex while buffers are processed.
            const std::lock_guard lock(script->mutex);
            handler = script->handler;
        }
        QVERIFY(handler);
        QSignalSpy levels(&model, &AskAITranscriptionViewModel::audioLevelChanged);
        std::thread speaker([&] {
            for (int index = 0; index < bufferCount; ++index) {
                // The last buffer is silence: the meter shows how loud it is now.
                const double amplitude = index + 1 == bufferCount ? 0.0 : 0.5;
                handler(sineBuffer(format, 1024, amplitude, qint64(index) * 1024));
            }
        });
        // Joining blocks the main thread, so its event loop can't deliver a meter update until all
        // buffers have been handed over. That produces the busy main thread this case is about;
        // waiting with the event loop running would hide a queue of updates.
        speaker.join();
        QTRY_VERIFY(model.audioLevel() == 0.0);
        QVERIFY2(levels.size() <= 2, qPrintable(QString::number(levels.size())));

        const qint64 expectedBytes = qint64(bufferCount) * 1024 / 3 * 2;
        // Up to 256 bytes, or 128 samples, may still sit in the resampler before the stop. The
        // upper limit is checked after the stop, when the rest has been flushed, and shows that
        // nothing was sent twice.
        QTRY_VERIFY_WITH_TIMEOUT(DictationManagerRig::audioBytes(connection) > expectedBytes - 256, 10'000);
        DictationManagerRig::finishOnEndOfStream(connection);
        waitForTask(model.stopRecording());
        QVERIFY(DictationManagerRig::audioBytes(connection) <= expectedBytes);
    }

    void realMicrophoneStreamsAndStopGivesTheText()
    {
        Microphone microphone;
        QVERIFY2(startMicrophone(microphone, 0.5), qPrintable(microphone.capture.errorString()));
        SpokenQuestionRig rig;
        AskAITranscriptionViewModel model(rig.dependencies(captureOf(microphone)));
        model.refreshMicrophonePermission();
        QVERIFY(model.hasMicrophonePermission());

        waitForTask(model.startRecording());
        QVERIFY(model.isRecording());
        QVERIFY(model.isCapturing());
        // A second start keeps the running capture.
        waitForTask(model.startRecording());
        QCOMPARE(rig.env.webSockets.connections().size(), 1);
        QCOMPARE(microphone.capture.server.sourceOutputCount(), std::optional(1));

        FakeWebSocketConnection *connection = rig.env.connection(0);
        QVERIFY(connection);
        // Half a second of 16 kHz 16-bit mono.
        QTRY_VERIFY_WITH_TIMEOUT(DictationManagerRig::audioBytes(connection) >= 16'000, 10'000);
        // A sine of amplitude 0.5 has a loudness of about -9 dB, which the level curve maps to
        // nearly 1.0, so 0.9 leaves some room.
        QTRY_VERIFY(model.audioLevel() > 0.9);

        // The transcript joins committed text with text that is not final yet and trims the ends.
        // The later commit of "the call please" takes the place of the provisional "the call"
        // instead of being added after it.
        DictationManagerRig::commit(connection, u" Summarise "_s);
        connection->sendText(uR"({"tokens":[{"text":"the call","is_final":false}]})"_s);
        QTRY_COMPARE(model.fullTranscript(), u"Summarise the call"_s);

        DictationManagerRig::finishOnEndOfStream(connection);
        // The task is kept and not awaited yet, so that the state in the middle of a stop can be
        // seen: recording is already off while the last words are still expected.
        auto stopping = model.stopRecording();
        QVERIFY(model.isStoppingTransciption());
        QVERIFY(!model.isRecording());
        // A start now would take the connection that still finishes this question.
        waitForTask(model.startRecording());
        QVERIFY(!model.isRecording());
        QCOMPARE(rig.env.webSockets.connections().size(), 1);
        DictationManagerRig::commit(connection, u"the call please"_s);
        const QString text = waitForTask(std::move(stopping));
        QCOMPARE(text, u"Summarise the call please"_s);
        QVERIFY(!model.isStoppingTransciption());
        QVERIFY(!model.isCapturing());
        QTRY_COMPARE(microphone.capture.server.sourceOutputCount(), std::optional(0));

        waitForTask(model.cancelRecording());
        QCOMPARE(model.fullTranscript(), QString());
        QCOMPARE(model.audioLevel(), 0.0);
    }

    // An error of the connection stops the microphone and closes the connection, not only the flag.
    void realErrorStopsTheCaptureAndTheConnection()
    {
        Microphone microphone;
        QVERIFY2(startMicrophone(microphone, 0.5), qPrintable(microphone.capture.errorString()));
        SpokenQuestionRig rig;
        AskAITranscriptionViewModel model(rig.dependencies(captureOf(microphone)));
        waitForTask(model.startRecording());
        QVERIFY(model.isRecording());
        FakeWebSocketConnection *connection = rig.env.connection(0);
        QVERIFY(connection);
        QTRY_VERIFY(DictationManagerRig::audioBytes(connection) > 0);

        connection->sendText(uR"({"error_code":503,"error_message":"Service unavailable"})"_s);
        // The flag, the capture and the connection are waited for separately, since they don't
        // have to change in the same turn of the event loop.
        QTRY_VERIFY(!model.isRecording());
        QTRY_VERIFY(!model.isCapturing());
        QTRY_COMPARE(microphone.capture.server.sourceOutputCount(), std::optional(0));
        QTRY_VERIFY(!connection->isOpen());

        // The next question starts afresh on a new connection.
        waitForTask(model.startRecording());
        QVERIFY(model.isRecording());
        QVERIFY(rig.env.connection(1));
        // 0.5 is the level of a new model, so a start resets the meter instead of showing the
        // loudness left by the failed question.
        QCOMPARE(model.audioLevel(), 0.5);
        QTRY_COMPARE(microphone.capture.server.sourceOutputCount(), std::optional(1));
        waitForTask(model.cancelRecording());
    }
};

KESTRELUNE_TEST_CLASS(AskAITranscriptionViewModelTest)
#include "AskAITranscriptionViewModelTest.moc"
