// Capturing the microphone of a recording for a long while on a private sound server, from two
// microphones: one whose deliveries the server paces by the fragment the stream asks for, as a sound
// card's driver does, and a pipe source written in 10 ms slices, which hands on every slice as it
// comes whatever the stream asked for. For each: CPU time per second of audio and wake-ups per second
// on the sound server's client thread (where each chunk is copied out) and on the capture's output
// thread (where each buffer is handed over), samples lost or out of order, and then the same for a
// bare 16-bit record stream of the same source at the capture's fragment whose handler only counts,
// which is what the client library itself costs for the way that source delivers. Last, the
// overruns the server reports in its log.
// Usage: bench_microphone_capture [minutes]   (default 10 minutes for each of the four runs, in real time)
#include "PlayedSignal.h"
#include "Samples.h"
#include "ThreadCPU.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/MicrophoneSettingsStore.h"
#include "support/PrivatePulseServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>

using namespace kestrelune;
using namespace kestrelune::bench;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 sampleRate = 48'000;

// Checks that the samples go up the writer's ramp one by one; runs on one thread at a time. Once the
// ramp's length is known, what follows it (the silence of an output that has nothing more to play)
// is left out.
class RampCheck {
public:
    void take(std::span<const qint16> samples)
    {
        ++m_buffers;
        for (const qint16 sample : samples) {
            if (const qint64 expected = m_expected; expected >= 0 && m_received >= expected) {
                return;
            }
            if (!m_started) {
                m_started = sample == PipeToneWriter::rampValue(0);
                if (!m_started) {
                    continue;
                }
            } else if (sample != (m_previous == 15'999 ? -16'000 : m_previous + 1)) {
                ++m_breaks;
            }
            m_previous = sample;
            ++m_received;
        }
    }

    void expect(qint64 frames) { m_expected = frames; }

    [[nodiscard]] qint64 received() const { return m_received; }
    [[nodiscard]] qint64 breaks() const { return m_breaks; }
    [[nodiscard]] int buffers() const { return m_buffers; }

private:
    std::atomic<qint64> m_expected = -1;
    std::atomic<qint64> m_received = 0;
    std::atomic<qint64> m_breaks = 0;
    std::atomic<int> m_buffers = 0;
    qint16 m_previous = 0;
    bool m_started = false;
};

struct Phase {
    qint64 written = 0;
    qint64 received = 0;
    qint64 breaks = 0;
    int buffers = 0;
    std::map<std::string, double> cpuBefore;
    std::map<std::string, double> cpuAfter;
    std::map<std::string, double> wakeUpsBefore;
    std::map<std::string, double> wakeUpsAfter;

    [[nodiscard]] double audioSeconds() const { return double(received) / double(sampleRate); }
    [[nodiscard]] bool lossless() const { return written == received && breaks == 0; }
    // At the pace of real time, CPU seconds per audio second are the share of one core.
    [[nodiscard]] double corePercent(const std::string &threadPrefix) const
    {
        return audioSeconds() > 0 ? addedBy(cpuBefore, cpuAfter, threadPrefix) / audioSeconds() * 100 : -1.0;
    }
    [[nodiscard]] double wakeUpsPerSecond(const std::string &threadPrefix) const
    {
        return audioSeconds() > 0 ? addedBy(wakeUpsBefore, wakeUpsAfter, threadPrefix) / audioSeconds() : -1.0;
    }
};

// Starts the writer, lets it write `frames` of the ramp and runs the event loop until they have come
// back or the writing time and half a minute have passed.
template <typename Writer>
Phase runPhase(QCoreApplication &application, Writer &writer, qint64 frames, RampCheck &check)
{
    Phase phase;
    phase.cpuBefore = threadCPUSeconds();
    phase.wakeUpsBefore = threadWakeUps();
    if (!writer.start()) {
        std::fprintf(stderr, "the microphone's writer did not start\n");
        return phase;
    }
    bool finished = false;
    QTimer progress;
    progress.setInterval(100);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (writer.framesWritten() < frames) {
            return;
        }
        if (!std::exchange(finished, true)) {
            writer.finish();
        }
        if (!writer.isDrained()) {
            return;
        }
        check.expect(writer.framesWritten());
        if (check.received() >= writer.framesWritten()) {
            application.quit();
        }
    });
    progress.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &application, &QCoreApplication::quit);
    deadline.start(int(double(frames) * 1000 / double(sampleRate)) + 30'000);
    application.exec();
    phase.cpuAfter = threadCPUSeconds();
    phase.wakeUpsAfter = threadWakeUps();
    phase.written = writer.framesWritten();
    phase.received = check.received();
    phase.breaks = check.breaks();
    phase.buffers = check.buffers();
    return phase;
}

// The pipe source's writer, in 10 ms slices at the pace of real time.
class PipeRamp {
public:
    explicit PipeRamp(const QString &fifo)
        : m_writer(fifo, 1, PipeToneWriter::Signal::ramp)
    {
    }
    bool start() { return m_writer.start(); }
    void finish() { m_writer.finish(); }
    [[nodiscard]] bool isDrained() const { return m_writer.isDrained(); }
    [[nodiscard]] qint64 framesWritten() const { return m_writer.framesWritten(); }

private:
    PipeToneWriter m_writer;
};

struct Microphone {
    QString description;
    QString sourceName;
    std::function<Phase(QCoreApplication &, qint64, RampCheck &)> run;
};

void report(const Microphone &microphone, const Phase &capture, const Phase &bare)
{
    std::printf("%s:\n", qPrintable(microphone.description));
    std::printf("  capture: %.1f s received in %d buffers (%.1f ms each); %lld samples missing, %lld breaks in the "
                "ramp\n",
        capture.audioSeconds(), capture.buffers,
        capture.buffers > 0 ? capture.audioSeconds() * 1000 / capture.buffers : 0.0,
        static_cast<long long>(capture.written - capture.received), static_cast<long long>(capture.breaks));
    std::printf("  sound server client thread: %.3f %% of one core, %.1f wake-ups per second\n",
        capture.corePercent("kestrelune-pul"), capture.wakeUpsPerSecond("kestrelune-pul"));
    std::printf("  capture output thread:      %.3f %% of one core, %.1f wake-ups per second\n",
        capture.corePercent("kestrelune-mic"), capture.wakeUpsPerSecond("kestrelune-mic"));
    std::printf("  both:                       %.3f %% of one core\n",
        capture.corePercent("kestrelune-pul") + capture.corePercent("kestrelune-mic"));
    std::printf("  bare record stream at the same fragment: %.1f s in %d buffers, client thread %.3f %% of one core, "
                "%.1f wake-ups per second%s\n",
        bare.audioSeconds(), bare.buffers, bare.corePercent("kestrelune-pul"), bare.wakeUpsPerSecond("kestrelune-pul"),
        bare.lossless() ? "" : " (lost samples)");
}

qsizetype countOccurrences(const QString &text, const QStringList &needles)
{
    qsizetype count = 0;
    for (const QString &needle : needles) {
        count += text.count(needle, Qt::CaseInsensitive);
    }
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto totalFrames = qint64(minutes * 60 * double(sampleRate));

    PrivatePulseServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString fifo = server.folder() + u"/bench.fifo"_s;
    if (!loadPacedMicrophone(
            server, u"bench_mic"_s, u"bench_mic_output"_s, { { u"device.description"_s, u"Bench Microphone"_s } })
        || !server.loadPipeSource(
            u"bench_pipe_mic"_s, fifo, 1, { { u"device.description"_s, u"Bench Pipe Microphone"_s } })) {
        std::fprintf(stderr, "the bench microphones did not load\n");
        return 1;
    }

    QTemporaryDir folder;
    AppLogger::Options options;
    options.logsFolder = folder.filePath(u"Logs"_s);
    options.systemLog = std::make_shared<NoSystemLog>();
    AVCaptureDictationAudioController::Dependencies dependencies;
    dependencies.appLogger = std::make_shared<AppLogger>(std::move(options));
    dependencies.microphoneSettingsStore
        = std::make_shared<MicrophoneSettingsStore>(std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s)),
            u"mac_dictation_microphone_uid"_s, u"system_default"_s);
    dependencies.pulseContext = PulseContext::create(server.address());
    dependencies.audioInputDeviceProvider = std::make_shared<AudioInputDeviceProvider>(dependencies.pulseContext);

    const QList<Microphone> microphones {
        { u"microphone the server paces by the fragment asked for"_s, u"bench_mic"_s,
            [&server](QCoreApplication &app, qint64 frames, RampCheck &check) {
                PlayedSignal writer(server, u"bench_mic_output"_s, PlayedSignal::Signal::ramp);
                return runPhase(app, writer, frames, check);
            } },
        { u"pipe source written in 10 ms slices"_s, u"bench_pipe_mic"_s,
            [&fifo](QCoreApplication &app, qint64 frames, RampCheck &check) {
                PipeRamp writer(fifo);
                return runPhase(app, writer, frames, check);
            } },
    };
    bool lossless = true;
    for (const Microphone &microphone : microphones) {
        if (!server.setDefaultSource(microphone.sourceName)) {
            std::fprintf(stderr, "%s could not be made the default\n", qPrintable(microphone.sourceName));
            return 1;
        }
        // Every change of the setup has reached the client before the capture watches for changes.
        (void)dependencies.pulseContext->serverInfo();
        (void)dependencies.pulseContext->serverInfo();

        // The handlers do no more than check the order, so what is measured is the capture itself.
        RampCheck captured;
        const auto capture = AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(dependencies);
        capture->start([&captured](const std::shared_ptr<AudioPCMBuffer> &buffer) {
            captured.take(std::as_const(*buffer).samples<qint16>(0));
        });
        const Phase capturePhase = microphone.run(application, totalFrames, captured);
        capture->stop();

        RampCheck bare;
        PulseRecordStream::Options streamOptions;
        streamOptions.sourceName = microphone.sourceName;
        streamOptions.channels = 1;
        streamOptions.fragment
            = AVCaptureDictationAudioController::fragment(AVCaptureDictationAudioController::Delivery::batched);
        auto stream = PulseRecordStream::open(dependencies.pulseContext, streamOptions,
            [&bare](std::span<const qint16> samples, int) { bare.take(samples); });
        const Phase barePhase = stream ? microphone.run(application, totalFrames, bare) : Phase {};
        stream.reset();

        report(microphone, capturePhase, barePhase);
        lossless = lossless && capturePhase.lossless();
    }

    QFile serverLog(server.folder() + u"/server.log"_s);
    const QString log = serverLog.open(QIODevice::ReadOnly) ? QString::fromUtf8(serverLog.readAll()) : QString();
    const qsizetype overruns
        = countOccurrences(log, { u"Failed to push data into queue"_s, u"Delay queue overflow"_s, u"overrun"_s });
    std::printf("overruns reported by the server: %lld\n", static_cast<long long>(overruns));
    // Goals too: a sound server or player held up on a busy machine leaves silence in the paced
    // microphone's ramp, as a sound card's driver would, which is no fault of the capture.
    return passesGoal(lossless && overruns == 0) ? 0 : 2;
}
