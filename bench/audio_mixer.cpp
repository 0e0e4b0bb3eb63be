// Merging two 60-minute 48 kHz mono capture files into M4A, the way a recording is merged before
// upload: wall time, CPU time and peak resident memory of the mixer, each run in a child process
// pinned to one core; in the same run, the same job by the ffmpeg command-line tool (amix without
// normalising, its native AAC encoder, the same bit rate) when it is on PATH, for a side-by-side ratio.
// Usage: bench_audio_mixer [minutes]   (default 60)
#include "ThreadCPU.h"
#include "foundation/AppLogger.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/M4AExportSession.h"
#include "recording/AudioFileWriter.h"
#include "recording/AudioMixer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Writes two synthetic sources into a temporary folder, then re-executes this same binary to merge
// them, so the writing of the sources does not count towards the mixer's time or memory. The
// parent picks the work through the command line: the internal --mix-in mode runs one merge and
// reports only through its exit status, and wait4 supplies the figures. The tool's runs go through
// the same launcher, which keeps the ratios comparable. The sources must exist before they are
// linked, and the links before the mixer runs.
constexpr double sampleRate = 48000;

struct Measurement {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    bool succeeded = false;
};

// Voice-like and music-like test signals with some noise, so the encoder has real work to do.
void writeSource(const QString &path, double seconds, bool voice)
{
    // Works in one-second buffers, so memory stays flat whatever the length. At 90.5 seconds the
    // total is 4,344,000 frames, and the last buffer starts at 4,320,000 and holds 24,000.
    AudioFileWriter writer(path, sampleRate, 1);
    AudioPCMBuffer buffer(AudioFormat { AudioCommonFormat::float32, sampleRate, 1, false }, quint32(sampleRate));
    quint32 noise = voice ? 0x12345678U : 0x9abcdef0U;
    const auto total = qint64(seconds * sampleRate);
    for (qint64 start = 0; start < total; start += qint64(sampleRate)) {
        buffer.setFrameLength(quint32(std::min<qint64>(qint64(sampleRate), total - start)));
        const std::span<float> samples = buffer.samples<float>(0);
        for (std::size_t index = 0; index < samples.size(); ++index) {
            // Time counts from the start of the file, not of the buffer, so the tones carry on
            // without a jump where buffers meet.
            const double time = double(start + qint64(index)) / sampleRate;
            // A xorshift generator: fixed seeds give the same noise in every run, and a seed must
            // not be zero, since zero would stay zero.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double hiss = (double(noise) / 4294967296.0 - 0.5) * 0.1;
            // The voice is a 180 Hz tone swelling and fading three times a second. Either signal
            // peaks at no more than 0.25, and the hiss adds at most 0.05, so samples stay within
            // 0.3 of zero.
            const double tone = voice ? 0.25 * std::sin(2 * std::numbers::pi * 180 * time)
                    * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * time))
                                      : 0.15 * std::sin(2 * std::numbers::pi * 440 * time)
                    + 0.1 * std::sin(2 * std::numbers::pi * 659.3 * time);
            samples[index] = float(tone + hiss);
        }
        writer.write(buffer);
    }
    writer.close();
}

// Runs the program in a child pinned to the first core this process may use.
Measurement runPinned(const std::vector<std::string> &arguments, bool quiet)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    // Core 0 may be outside the allowed set, as under taskset: with cores 2 and 3 allowed, the
    // loop stops at 2.
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) {
        ++core;
    }

    // What is still buffered would otherwise be printed by the child too.
    std::fflush(stdout);
    // Taken before the fork, so wall time includes starting the program, for the mixer and the
    // tool alike.
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        // The affinity survives exec and is inherited by new threads, so a multithreaded program
        // still gets one core in total.
        sched_setaffinity(0, sizeof one, &one);
        // Only standard output is dropped; errors still reach the terminal.
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
        }
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        // execvp finds the end of the arguments by this null pointer. The others point into the
        // strings of the caller's vector, which must stay unchanged until the exec.
        argv.push_back(nullptr);
        execvp(argv.front(), argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and stream flushing copied
        // from the parent, and 127 makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    // Unlike getrusage with RUSAGE_CHILDREN, this gives the figures of this one child, so earlier
    // runs do not add to them.
    wait4(child, &status, 0, &usage);
    Measurement measurement;
    measurement.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    measurement.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives the peak in kilobytes: 51,200 becomes 50.0.
    measurement.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal has no exit status, so it counts as failed too.
    measurement.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measurement;
}

// The mixer deletes its sources, so every run gets its own names for the same data.
bool linkSources(const QString &folder, const QString &prefix)
{
    // Hard links take no extra space, and deleting one leaves the data under the original name,
    // which the ffmpeg runs read later.
    const auto link = [&](const char *from, const QString &to) {
        return ::link(QFile::encodeName(folder + u'/' + QLatin1String(from)).constData(),
                   QFile::encodeName(folder + u'/' + to).constData())
            == 0;
    };
    return link("microphone.caf", prefix + QStringLiteral("_microphone.caf"))
        && link("system.caf", prefix + QStringLiteral("_system.caf"));
}

// An output that is absent or unreadable yields nothing instead of ending the bench; callers print
// it as 0.
std::optional<double> statedDuration(const QString &path)
{
    try {
        return AudioFileReader(path).durationSeconds();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void print(const char *name, const Measurement &measurement, double audioSeconds)
{
    std::printf("%-22s wall %7.2f s  cpu %7.2f s  %6.0fx real time  peak RSS %6.1f MB%s\n", name,
        measurement.wallSeconds, measurement.cpuSeconds, audioSeconds / measurement.wallSeconds,
        measurement.peakMegabytes, measurement.succeeded ? "" : "  (FAILED)");
}

// The child: one merge through the application's mixer.
int mixInChild(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    AppLogger::Options options;
    options.logsFolder = folder + QStringLiteral("/Logs");
    options.subsystem = AppLogger::defaultSubsystem.toString();
    options.systemLog = std::make_shared<NoSystemLog>();
    AudioMixer mixer(std::make_shared<AppLogger>(std::move(options)));
    // Stays 1 unless the mix completes, so an exception reaches the parent as a failed run.
    int status = 1;
    // The coroutine uses its captures through this lambda object, so the lambda must outlive it;
    // it does, as exec returns only after the quit posted at the end.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await mixer.mixAudio(folder + QStringLiteral("/mixer_microphone.caf"),
                folder + QStringLiteral("/mixer_system.caf"), folder + QStringLiteral("/mixer.m4a"));
            status = 0;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "mix failed: %s\n", error.what());
        }
        // Queued because the mix could finish before exec starts, when a direct quit would have no
        // effect and the loop would never end.
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    const QCoro::Task<void> running = run();
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the minutes are parsed, or the child would take the mode's name for a
    // length.
    if (argc == 3 && std::strcmp(argv[1], "--mix-in") == 0) {
        return mixInChild(argc, argv);
    }
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
    const double audioSeconds = minutes * 60;

    QTemporaryDir work;
    const QString folder = work.path();
    std::printf("Writing two %.0f-minute 48 kHz mono capture files ...\n", minutes);
    const auto writing = Clock::now();
    writeSource(folder + QStringLiteral("/microphone.caf"), audioSeconds, true);
    writeSource(folder + QStringLiteral("/system.caf"), audioSeconds, false);
    std::printf("written in %.1f s\n\n", std::chrono::duration<double>(Clock::now() - writing).count());

    // The prefix has to match the names mixInChild opens.
    if (!linkSources(folder, QStringLiteral("mixer"))) {
        std::fprintf(stderr, "cannot link the sources\n");
        return 1;
    }
    const Measurement ours = runPinned({ "/proc/self/exe", "--mix-in", folder.toStdString() }, false);
    print("AudioMixer", ours, audioSeconds);
    const std::optional<double> ourDuration = statedDuration(folder + QStringLiteral("/mixer.m4a"));
    std::printf("%-22s output %.2f s, %.1f MB\n", "", ourDuration.value_or(0),
        double(QFile(folder + QStringLiteral("/mixer.m4a")).size()) / 1e6);

    // Stays empty without ffmpeg, which the goals below read as not compared.
    std::optional<Measurement> cli;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("\nffmpeg is not on PATH: no comparison\n");
    } else {
        const auto runTool = [&](const std::vector<std::string> &coder, const QString &output) {
            std::vector<std::string> arguments { ffmpeg.toStdString(), "-nostdin", "-hide_banner", "-loglevel", "error",
                "-y", "-i", (folder + QStringLiteral("/microphone.caf")).toStdString(), "-i",
                (folder + QStringLiteral("/system.caf")).toStdString(), "-filter_complex", "amix=inputs=2:normalize=0",
                "-c:a", "aac", "-b:a", std::to_string(M4AExportSession::bitRatePerChannel), "-ar", "48000", "-ac",
                "1" };
            // Added before the output path, because ffmpeg applies options to the file that
            // follows them.
            arguments.insert(arguments.end(), coder.begin(), coder.end());
            arguments.push_back((folder + u'/' + output).toStdString());
            return runPinned(arguments, true);
        };
        cli = runTool({ "-aac_coder", M4AExportSession::aacCoder }, QStringLiteral("ffmpeg.m4a"));
        print("ffmpeg, same settings", *cli, audioSeconds);
        std::printf("%-22s output %.2f s, %.1f MB\n", "",
            statedDuration(folder + QStringLiteral("/ffmpeg.m4a")).value_or(0),
            double(QFile(folder + QStringLiteral("/ffmpeg.m4a")).size()) / 1e6);
        // For context: the tool with its encoder's default (slower) quantisation search.
        print("ffmpeg, default coder", runTool({}, QStringLiteral("ffmpeg-default.m4a")), audioSeconds);
        // Above 1 favours the mixer: 30 s against 20 s gives 1.50.
        std::printf("\nratio (ffmpeg same settings / AudioMixer): wall %.2f, cpu %.2f, peak RSS %.2f\n",
            cli->wallSeconds / ours.wallSeconds, cli->cpuSeconds / ours.cpuSeconds,
            cli->peakMegabytes / ours.peakMegabytes);
    }

    // For 60 minutes of audio this means at most 36 s of wall time.
    const bool fastEnough = audioSeconds / ours.wallSeconds >= 100;
    const bool smallEnough = ours.peakMegabytes < 100;
    const bool asFast = !cli || ours.wallSeconds <= cli->wallSeconds;
    std::printf("\ngoals: >= 100x real time on one core: %s; peak < 100 MB: %s; no slower than ffmpeg: %s\n",
        fastEnough ? "met" : "MISSED", smallEnough ? "met" : "MISSED",
        cli ? (asFast ? "met" : "MISSED") : "not compared");
    // Missed goals are only printed; the exit status tells whether the mixer's own run succeeded.
    return ours.succeeded ? 0 : 1;
}
