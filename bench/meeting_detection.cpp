// Meeting detection on a private sound server and X server: 50 recording streams (a few of them
// meeting applications) and 200 managed windows. Reports the CPU time of one detector poll (source
// output query, recognition, frontmost window), split into the detector's thread and the sound
// client's thread, and of one front-application check, which walks every window.
// Usage: bench_meeting_detection [polls]   (default 200)
#include "Samples.h"
#include "ThreadCPU.h"
#include "meetings/CallSensor.h"
#include "meetings/CallSensorV2.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateXServer.h"
#include "support/StagedDesktopWindows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int streamCount = 50;
constexpr int windowCount = 200;

// Adds up the threads whose name starts with the prefix, and gives 0 when none does. Searching
// backwards from position 0 can match just at the start, so a prefix in the middle of a name
// doesn't count.
double threadSeconds(const std::map<std::string, double> &seconds, const std::string &prefix)
{
    double total = 0;
    for (const auto &[name, value] : seconds) {
        if (name.rfind(prefix, 0) == 0) {
            total += value;
        }
    }
    return total;
}

// Reads the CPU clock of the calling thread, so time spent waiting, or used by other threads and
// the servers, isn't included.
double mainThreadCPUSeconds()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // At least one poll, because the totals are divided by this number; text that isn't a number
    // reads as 0 and becomes 1.
    const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    // Both servers are declared before their clients and windows, so they are destroyed after
    // them.
    PrivatePulseServer pulse;
    PrivateXServer display;
    if (!pulse.start() || !display.start()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(pulse.errorString()), qPrintable(display.errorString()));
        return 1;
    }
    // A null source gives the clients something to record from without hardware. It is made the
    // default before the first client starts.
    if (!pulse.loadModule(u"module-null-source"_s, { u"source_name=microphone"_s })
        || !pulse.setDefaultSource(u"microphone"_s)) {
        std::fprintf(stderr, "no microphone on the private sound server\n");
        return 1;
    }
    std::vector<std::unique_ptr<QProcess>> clients;
    const QStringList programs { u"zoom"_s, u"firefox"_s, u"slack"_s };
    // The first three streams carry the names of meeting applications and no second name; the
    // other 47 run from recorder-3 to recorder-49.
    for (int i = 0; i < streamCount; ++i) {
        const QString program = i < programs.size() ? programs.at(i) : u"recorder-%1"_s.arg(i);
        auto client = pulse.startRecordingClient(program, i < programs.size() ? QString() : u"Recorder %1"_s.arg(i));
        if (!client) {
            std::fprintf(stderr, "recording client %d did not start\n", i);
            return 1;
        }
        // The list keeps the processes running: destroying a QProcess kills its program, and the
        // stream would vanish before the measurement.
        clients.push_back(std::move(client));
    }
    StagedDesktopWindows windows(display.displayName());
    if (!windows.isOpen()) {
        std::fprintf(stderr, "no connection to the private X server\n");
        return 1;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    quint32 frontWindow = 0;
    for (int i = 0; i < windowCount; ++i) {
        // Classes alternate, and the last value is false for every fifth window, 40 of the 200.
        // The variable ends up holding window 199, a "Gedit" window, which is then activated.
        frontWindow = windows.add({ i % 2 == 0 ? u"firefox"_s : u"Gedit"_s, u"Window %1"_s.arg(i), pid, i % 5 != 0 });
    }
    windows.activate(frontWindow);

    const auto context = PulseContext::create(pulse.address());
    CallSensorV2::Dependencies dependencies;
    // A failed query is passed on as no value, which keeps it apart from a successful query that
    // found no streams.
    dependencies.fetchAudioProcesses = [context]() -> std::optional<QList<AudioProcessInfo>> {
        const auto outputs = context->sourceOutputs();
        return outputs ? std::optional(CallSensorV2::audioProcesses(*outputs)) : std::nullopt;
    };
    // The desktop connection is made once, when the lambda is created, and reused, so polls don't
    // pay for connecting.
    dependencies.frontmostApplication
        = [desktop = std::make_shared<DesktopWindows>(display.displayName())] { return desktop->activeWindow(); };
    // An hour is far longer than the bench should run, so the detector's own schedule doesn't add
    // polls between the ones asked for here.
    dependencies.interval = 1h;
    CallSensorV2 sensor(std::move(dependencies));

    // Turns an asynchronous poll into a blocking call. The signal is connected before the poll is
    // requested so that its end can't be missed, and the connection goes away with the loop, so
    // repeated polls don't pile up connections.
    const auto pollOnce = [&sensor] {
        QEventLoop loop;
        QObject::connect(&sensor, &CallSensorV2::pollFinished, &loop, &QEventLoop::quit);
        sensor.checkNow();
        loop.exec();
    };
    // The connections are made and the table is built before anything is counted.
    pollOnce();
    std::vector<double> wall;
    // Thread times are running totals, so the reading is taken after the warm-up poll and
    // subtracted later.
    const auto before = bench::threadCPUSeconds();
    for (int i = 0; i < polls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pollOnce();
        wall.push_back(bench::millisecondsSince(start));
    }
    const auto after = bench::threadCPUSeconds();
    // Seconds over all polls become milliseconds per poll: 0.3 s more over 200 polls is 0.3 × 1000
    // / 200 = 1.5 ms.
    const double detector = (threadSeconds(after, "CallSensor") - threadSeconds(before, "CallSensor")) * 1000 / polls;
    // This prefix is 15 characters long, the most Linux keeps of a thread name, so a longer
    // spelling would match nothing.
    const double soundClient
        = (threadSeconds(after, "kestrelune-puls") - threadSeconds(before, "kestrelune-puls")) * 1000 / polls;
    const bench::Figures wallFigures = bench::figuresOf(wall);

    CallSensor::Dependencies frontDependencies;
    frontDependencies.applicationMonitor = std::make_shared<ApplicationMonitor>();
    // One connection is shared by the window list and the active-window lookup, and both lambdas
    // keep it alive.
    const auto desktop = std::make_shared<DesktopWindows>(display.displayName());
    frontDependencies.windowList = [desktop] { return desktop->clientWindows(); };
    frontDependencies.activeWindow = [desktop] { return desktop->activeWindow(); };
    CallSensor frontSensor(std::move(frontDependencies));
    // An unmeasured first call, so that one-time set-up doesn't show up as the worst sample. The
    // status itself is of no interest here, just its cost.
    static_cast<void>(frontSensor.currentCallStatus());
    std::vector<double> frontCPU;
    for (int i = 0; i < polls; ++i) {
        // This check runs on the main thread, so its own CPU clock is enough and no readings of
        // other threads are needed.
        const double start = mainThreadCPUSeconds();
        static_cast<void>(frontSensor.currentCallStatus());
        frontCPU.push_back((mainThreadCPUSeconds() - start) * 1000);
    }
    const bench::Figures front = bench::figuresOf(frontCPU);

    std::printf("meeting detection, %d recording streams, %d windows, %d polls\n", streamCount, windowCount, polls);
    std::printf("detector poll CPU: %.3f ms on its thread + %.3f ms on the sound client's thread = %.3f ms "
                "(goal < 2 ms)\n",
        detector, soundClient, detector + soundClient);
    std::printf("detector poll wall time: median %.3f ms, p95 %.3f ms, worst %.3f ms\n", wallFigures.median,
        wallFigures.p95, wallFigures.worst);
    std::printf("front-application check CPU (all windows): median %.3f ms, p95 %.3f ms, worst %.3f ms\n", front.median,
        front.p95, front.worst);
    // The goal printed above is for the reader: once the set-up has succeeded, the exit code is 0
    // whatever the figures are.
    return 0;
}
