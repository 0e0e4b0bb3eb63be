// A long recording of both streams through the recording engine, on a private sound server: a
// microphone the server paces by the fragment its streams ask for, as a sound card's driver does, and
// a USB-marked null sink whose monitor is the system audio (a tone is played into each the whole time,
// so the files get real sound), with the live transcription pipeline connected to the tests' loopback
// proxy. The recording runs in a child process, which reports the CPU time and the wake-ups of its
// capture threads (the sound server's client thread, the microphone's output thread and the system
// audio's thread: capture, file writes and the pipeline's packetizing all happen there) and is then
// killed with SIGKILL. The two capture files it leaves are read back to tell how much audio the kill
// cost each of them. Then two bare record streams of the same sources at the captures' fragments,
// whose handlers only count, run for as long: what the client library itself costs for them.
// Usage: bench_recording_engine [minutes]   (default 10 minutes, in real time)
#include "PlayedSignal.h"
#include "Samples.h"
#include "ThreadCPU.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioPCMBuffer.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recording/RecordingEngine.h"
#include "recording/ScreenAudioCapture.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/PrivatePulseServer.h"
#include "support/TranscriptionTestSupport.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/SonioxTranscriptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

constexpr char childVariable[] = "KESTRELUNE_BENCH_RECORDING_FOLDER";
constexpr double sampleRate = 48'000;
constexpr int reportIntervalMs = 2'000;

// The child: records into the folder until it is killed, printing "started" once both captures and
// the pipeline run, then every reportIntervalMs a line "report <seconds since started>" with the CPU
// seconds each thread spent since then (sound server client, microphone output, system audio, main),
// the frames of each stream handed on so far and the wake-ups of the three capture threads since then.
[[noreturn]] void recordUntilKilled(const QString &folder)
{
    int argc = 1;
    char name[] = "bench_recording_engine";
    char *argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);

    AppLogger::Options logOptions;
    logOptions.logsFolder = folder + u"/Logs"_s;
    logOptions.systemLog = std::make_shared<NoSystemLog>();
    const auto logger = std::make_shared<AppLogger>(std::move(logOptions));
    const auto defaults = std::make_shared<UserDefaults>(folder + u"/defaults.json"_s);
    AVCaptureDictationAudioController::Dependencies capture;
    capture.appLogger = logger;
    capture.microphoneSettingsStore
        = std::make_shared<MicrophoneSettingsStore>(defaults, u"mac_dictation_microphone_uid"_s, u"system_default"_s);
    capture.pulseContext = PulseContext::shared();
    capture.audioInputDeviceProvider = std::make_shared<AudioInputDeviceProvider>(capture.pulseContext);

    ProxyEnvironment proxy;
    SonioxTranscriptionService::Dependencies services;
    services.logger = logger;
    services.defaults = defaults;
    services.apiClient = proxy.apiClient;
    services.proxyRoot = proxy.proxyRoot();
    services.connectivityMonitor = std::make_shared<FakeConnectivityMonitor>(true);

    MicrophoneRecorder::Dependencies microphone;
    microphone.appLogger = logger;
    microphone.audioCaptureFactory
        = [capture] { return AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(capture); };
    ScreenAudioCapture::Dependencies systemAudio;
    systemAudio.appLogger = logger;
    RecordingEngine::Dependencies dependencies;
    dependencies.appLogger = logger;
    dependencies.micRecorder = std::make_shared<MicrophoneRecorder>(std::move(microphone));
    dependencies.screenCapture = std::make_shared<ScreenAudioCapture>(std::move(systemAudio));
    dependencies.transcriptionService = MultiSocketTranscriptionService::create(false,
        SonioxTranscriptionService::create(u"nova_2"_s, u"microphone"_s, services),
        SonioxTranscriptionService::create(u"nova_2"_s, u"system"_s, services));
    RecordingEngine engine(std::move(dependencies));

    // What the engine handed on, by stream: what each file must hold once written.
    std::atomic<qint64> microphoneFrames = 0;
    std::atomic<qint64> systemFrames = 0;
    engine.setOnAudioBuffer([&](const std::shared_ptr<AudioPCMBuffer> &buffer, StreamType streamType) {
        (streamType == StreamType::microphone ? microphoneFrames : systemFrames) += buffer->frameLength();
    });

    QElapsedTimer sinceStart;
    std::map<std::string, double> cpuAtStart;
    std::map<std::string, double> wakeUpsAtStart;
    QTimer report;
    report.setInterval(reportIntervalMs);
    QObject::connect(&report, &QTimer::timeout, [&] {
        const auto cpu = threadCPUSeconds();
        const auto wakeUps = threadWakeUps();
        const auto spent = [&](const std::string &prefix) { return addedBy(cpuAtStart, cpu, prefix); };
        const auto woken = [&](const std::string &prefix) { return addedBy(wakeUpsAtStart, wakeUps, prefix); };
        std::printf("report %.3f %.6f %.6f %.6f %.6f %lld %lld %.0f %.0f %.0f\n",
            double(sinceStart.nsecsElapsed()) / 1e9, spent("kestrelune-pul"), spent("kestrelune-mic"),
            spent("kestrelune-sys"), spent("bench_recording"), static_cast<long long>(microphoneFrames.load()),
            static_cast<long long>(systemFrames.load()), woken("kestrelune-pul"), woken("kestrelune-mic"),
            woken("kestrelune-sys"));
        std::fflush(stdout);
    });

    auto starting = [&]() -> QCoro::Task<void> {
        try {
            auto start = engine.startRecording(folder + u"/recording/audio.m4a"_s, true);
            co_await std::move(start);
        } catch (const std::exception &error) {
            std::printf("failed %s\n", qPrintable(describeError(error)));
            std::fflush(stdout);
            std::exit(1);
        }
        cpuAtStart = threadCPUSeconds();
        wakeUpsAtStart = threadWakeUps();
        sinceStart.start();
        std::printf("started\n");
        std::fflush(stdout);
        report.start();
    };
    const auto started = starting();
    application.exec();
    std::exit(0);
}

[[maybe_unused]] const bool runsAsRecordingChild = [] {
    const QByteArray folder = qgetenv(childVariable);
    if (!folder.isEmpty()) {
        recordUntilKilled(QString::fromLocal8Bit(folder));
    }
    return false;
}();

// The audio a capture file holds, decoded to its end: a killed recording's file states no length.
double fileSeconds(const QString &path)
{
    try {
        AudioFileReader reader(path);
        const auto format = reader.trackFormat();
        if (!format) {
            return 0;
        }
        const AudioFormat decoded { AudioCommonFormat::float32, format->sampleRate, format->channelCount, false };
        reader.startDecoding(decoded);
        AudioPCMBuffer buffer(decoded, 48'000);
        qint64 frames = 0;
        while (const quint32 read = reader.read(buffer)) {
            frames += read;
        }
        return double(frames) / decoded.sampleRate;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s cannot be read: %s\n", qPrintable(path), error.what());
        return 0;
    }
}

struct BareFigures {
    double seconds = 0;
    double clientCPU = 0;
    double clientWakeUps = 0;
    qint64 frames = 0;
};

BareFigures recordBare(QCoreApplication &application, const PrivatePulseServer &server, double minutes)
{
    const auto context = PulseContext::create(server.address());
    std::atomic<qint64> frames = 0;
    PulseRecordStream::Options microphone;
    microphone.sourceName = u"bench_mic"_s;
    microphone.channels = 1;
    microphone.fragment
        = AVCaptureDictationAudioController::fragment(AVCaptureDictationAudioController::Delivery::batched);
    PulseRecordStream::Options system;
    system.sourceName = u"bench_out.monitor"_s;
    system.channels = int(ScreenAudioCapture::captureChannelCount);
    system.fragment = ScreenAudioCapture::streamFragment;
    const auto microphoneStream = PulseRecordStream::open(
        context, microphone, [&frames](std::span<const qint16> samples, int) { frames += qint64(samples.size()); });
    const auto systemStream = PulseRecordStream::open(context, system, [](std::span<const float>, int) {});
    if (!microphoneStream || !systemStream) {
        return {};
    }
    const auto cpuBefore = threadCPUSeconds();
    const auto wakeUpsBefore = threadWakeUps();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(int(minutes * 60'000), &application, &QCoreApplication::quit);
    application.exec();
    return { double(clock.nsecsElapsed()) / 1e9, addedBy(cpuBefore, threadCPUSeconds(), "kestrelune-pul"),
        addedBy(wakeUpsBefore, threadWakeUps(), "kestrelune-pul"), frames };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;

    PrivatePulseServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    if (!loadPacedMicrophone(server, u"bench_mic"_s, u"bench_mic_output"_s, { { u"device.bus"_s, u"pci"_s } })
        || !server.loadNullSink(u"bench_out"_s, { { u"device.bus"_s, u"usb"_s } })
        || !server.setDefaultSource(u"bench_mic"_s) || !server.setDefaultSink(u"bench_out"_s)) {
        std::fprintf(stderr, "the bench devices did not load\n");
        return 1;
    }

    QTemporaryDir folder;
    PlayedSignal microphone(server, u"bench_mic_output"_s, PlayedSignal::Signal::sine, 0.3);
    // An output's monitor delivers at the pace of real time only while something plays.
    PlayedSignal tone(server, u"bench_out"_s, PlayedSignal::Signal::sine, 0.27);
    if (!microphone.start() || !tone.start()) {
        std::fprintf(stderr, "pacat did not start\n");
        return 1;
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), folder.path());
    environment.insert(u"PULSE_SERVER"_s, server.address());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    // The kill follows the first report after the recording time, so that report tells what the child
    // had handed on (and should have written) when it died.
    bool recordingTimeOver = false;
    QStringList lastReport;
    QByteArray pending;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        pending += child.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLatin1(pending.left(end));
            pending.remove(0, end + 1);
            if (line == u"started"_s) {
                QTimer::singleShot(int(minutes * 60'000), &application, [&] { recordingTimeOver = true; });
            } else if (line.startsWith(u"report "_s)) {
                lastReport = line.split(u' ');
                if (recordingTimeOver) {
                    child.kill();
                    application.quit();
                }
            } else {
                std::fprintf(stderr, "child: %s\n", qPrintable(line));
            }
        }
    });
    QObject::connect(&child, &QProcess::finished, &application, [&] {
        if (!recordingTimeOver) {
            std::fprintf(stderr, "the recording child ended by itself\n");
            application.exit(1);
        }
    });
    child.start(QCoreApplication::applicationFilePath(), {});
    if (application.exec() != 0 || lastReport.size() < 11) {
        return 1;
    }
    child.waitForFinished();
    const BareFigures bare = recordBare(application, server, minutes);

    const double seconds = lastReport.at(1).toDouble();
    const double clientCPU = lastReport.at(2).toDouble();
    const double microphoneCPU = lastReport.at(3).toDouble();
    const double systemCPU = lastReport.at(4).toDouble();
    const double mainCPU = lastReport.at(5).toDouble();
    const double microphoneHanded = lastReport.at(6).toDouble() / sampleRate;
    const double systemHanded = lastReport.at(7).toDouble() / sampleRate;
    const double clientWakeUps = lastReport.at(8).toDouble();
    const double microphoneWakeUps = lastReport.at(9).toDouble();
    const double systemWakeUps = lastReport.at(10).toDouble();
    const double microphoneFile = fileSeconds(folder.filePath(u"recording/audio_microphone.caf"_s));
    const double systemFile = fileSeconds(folder.filePath(u"recording/audio_system.caf"_s));
    const double captureCPU = clientCPU + microphoneCPU + systemCPU;
    const auto share = [seconds](double cpu) { return seconds > 0 ? cpu / seconds * 100 : -1.0; };
    const auto rate = [seconds](double count) { return seconds > 0 ? count / seconds : -1.0; };

    std::printf("recorded both streams for %.1f s, then SIGKILL\n", seconds);
    std::printf("capture + writing + packetizing: %.3f ms CPU per audio second, %.3f %% of one core\n",
        share(captureCPU) * 10, share(captureCPU));
    std::printf("  sound server client thread %.3f %%, microphone thread %.3f %%, system audio thread %.3f %%\n",
        share(clientCPU), share(microphoneCPU), share(systemCPU));
    std::printf("  wake-ups per second: sound server client thread %.1f, microphone thread %.1f, system audio "
                "thread %.1f\n",
        rate(clientWakeUps), rate(microphoneWakeUps), rate(systemWakeUps));
    std::printf(
        "main thread (sending to the loopback proxy, which runs there too): %.3f %% of one core\n", share(mainCPU));
    std::printf("bare record streams of both sources at the same fragments: client thread %.3f %% of one core, %.1f "
                "wake-ups per second (%.1f s of microphone in %.1f s)\n",
        bare.seconds > 0 ? bare.clientCPU / bare.seconds * 100 : -1.0,
        bare.seconds > 0 ? bare.clientWakeUps / bare.seconds : -1.0, double(bare.frames) / sampleRate, bare.seconds);
    std::printf("microphone file: %.3f s of %.3f s handed on: %.3f s lost to the kill\n", microphoneFile,
        microphoneHanded, microphoneHanded - microphoneFile);
    std::printf("system audio file: %.3f s of %.3f s handed on: %.3f s lost to the kill\n", systemFile, systemHanded,
        systemHanded - systemFile);
    const bool withinGoals
        = share(captureCPU) < 1.0 && microphoneHanded - microphoneFile <= 1.0 && systemHanded - systemFile <= 1.0;
    return bench::passesGoal(withinGoals) ? 0 : 2;
}
