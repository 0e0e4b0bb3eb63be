// Capturing the microphone of a recording for a long while, from a pipe source of a private sound
// server: CPU time per second of audio on the sound server's client thread (where each chunk is
// copied out) and on the capture's output thread (where each buffer is handed over), samples lost or
// out of order, and the overruns the server reports in its log. The same source is then recorded for
// as long by a bare 16-bit record stream whose handler only counts, which is what the client library
// itself costs for the way this source delivers.
// Usage: bench_microphone_capture [minutes] [speed]   (default 10 minutes, at the pace of real time)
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
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

using namespace kestrelune;
using namespace kestrelune::bench;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 sampleRate = 48'000;

// Checks that the samples go up the writer's ramp one by one; runs on one thread at a time.
class RampCheck {
public:
    void take(std::span<const qint16> samples)
    {
        ++m_buffers;
        for (const qint16 sample : samples) {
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

    [[nodiscard]] qint64 received() const { return m_received; }
    [[nodiscard]] qint64 breaks() const { return m_breaks; }
    [[nodiscard]] int buffers() const { return m_buffers; }

private:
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

    [[nodiscard]] double audioSeconds() const { return double(received) / double(sampleRate); }
    // Thread names are cut to 15 characters.
    [[nodiscard]] double cpuPerAudioSecond(const std::string &threadPrefix) const
    {
        const auto spent = [&threadPrefix](const std::map<std::string, double> &threads) {
            double seconds = 0;
            for (const auto &[name, cpu] : threads) {
                seconds += name.starts_with(threadPrefix) ? cpu : 0.0;
            }
            return seconds;
        };
        return audioSeconds() > 0 ? (spent(cpuAfter) - spent(cpuBefore)) / audioSeconds() : -1.0;
    }
};

// Writes `frames` of the ramp into the FIFO and runs the event loop until they have come back or
// the writing time and half a minute have passed.
Phase runPhase(QCoreApplication &application, const QString &fifo, qint64 frames, int speed, const RampCheck &check)
{
    Phase phase;
    phase.cpuBefore = threadCPUSeconds();
    PipeToneWriter writer(fifo, 1, PipeToneWriter::Signal::ramp, speed);
    if (!writer.start()) {
        std::fprintf(stderr, "the FIFO did not open\n");
        return phase;
    }
    QTimer progress;
    progress.setInterval(100);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (writer.framesWritten() < frames) {
            return;
        }
        writer.finish();
        if (writer.isDrained() && check.received() >= writer.framesWritten()) {
            application.quit();
        }
    });
    progress.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &application, &QCoreApplication::quit);
    deadline.start(int(double(frames) * 1000 / double(sampleRate) / speed) + 30'000);
    application.exec();
    phase.cpuAfter = threadCPUSeconds();
    phase.written = writer.framesWritten();
    phase.received = check.received();
    phase.breaks = check.breaks();
    phase.buffers = check.buffers();
    return phase;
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
    const int speed = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const auto totalFrames = qint64(minutes * 60 * double(sampleRate));

    PrivatePulseServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString fifo = server.folder() + u"/bench.fifo"_s;
    if (!server.loadPipeSource(u"bench_mic"_s, fifo, 1, { { u"device.description"_s, u"Bench Microphone"_s } })) {
        std::fprintf(stderr, "the pipe source did not load\n");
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
    // Every change of the setup has reached the client before the capture watches for changes.
    (void)dependencies.pulseContext->serverInfo();
    (void)dependencies.pulseContext->serverInfo();

    // The handlers do no more than check the order, so what is measured is the capture itself.
    RampCheck captured;
    const auto capture = AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(dependencies);
    capture->start([&captured](const std::shared_ptr<AudioPCMBuffer> &buffer) {
        captured.take(std::as_const(*buffer).samples<qint16>(0));
    });
    const Phase capturePhase = runPhase(application, fifo, totalFrames, speed, captured);
    capture->stop();

    RampCheck bare;
    PulseRecordStream::Options streamOptions;
    streamOptions.sourceName = u"bench_mic"_s;
    streamOptions.channels = 1;
    auto stream = PulseRecordStream::open(dependencies.pulseContext, streamOptions,
        [&bare](std::span<const qint16> samples, int) { bare.take(samples); });
    const Phase barePhase = stream ? runPhase(application, fifo, totalFrames, speed, bare) : Phase {};
    stream.reset();

    QFile serverLog(server.folder() + u"/server.log"_s);
    const QString log = serverLog.open(QIODevice::ReadOnly) ? QString::fromUtf8(serverLog.readAll()) : QString();
    const qsizetype overruns
        = countOccurrences(log, { u"Failed to push data into queue"_s, u"Delay queue overflow"_s, u"overrun"_s });

    std::printf("capture: %.1f s written at %dx real time, %.1f s received in %d buffers (%.1f ms each)\n",
        double(capturePhase.written) / double(sampleRate), speed, capturePhase.audioSeconds(), capturePhase.buffers,
        capturePhase.buffers > 0 ? capturePhase.audioSeconds() * 1000 / capturePhase.buffers : 0.0);
    std::printf("lost or out of order: %lld samples missing, %lld breaks in the ramp\n",
        static_cast<long long>(capturePhase.written - capturePhase.received),
        static_cast<long long>(capturePhase.breaks));
    // At the pace of real time, CPU seconds per audio second are the share of one core.
    std::printf("sound server client thread: %.3f ms CPU per audio second (%.3f %% of one core in real time)\n",
        capturePhase.cpuPerAudioSecond("kestrelune-pul") * 1000,
        capturePhase.cpuPerAudioSecond("kestrelune-pul") * 100);
    std::printf("capture output thread:      %.3f ms CPU per audio second (%.3f %% of one core in real time)\n",
        capturePhase.cpuPerAudioSecond("kestrelune-mic") * 1000,
        capturePhase.cpuPerAudioSecond("kestrelune-mic") * 100);
    std::printf("bare record stream of the same source: %.1f s in %d buffers, client thread %.3f ms CPU per audio "
                "second (%.3f %% of one core)\n",
        barePhase.audioSeconds(), barePhase.buffers, barePhase.cpuPerAudioSecond("kestrelune-pul") * 1000,
        barePhase.cpuPerAudioSecond("kestrelune-pul") * 100);
    std::printf("overruns reported by the server: %lld\n", static_cast<long long>(overruns));
    const bool lossless = capturePhase.written == capturePhase.received && capturePhase.breaks == 0;
    return lossless && overruns == 0 ? 0 : 2;
}
