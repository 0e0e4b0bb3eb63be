// How often the application wakes up, and how much of a core it takes, left alone signed out with its
// window open, once the caret's blink has had time to stop: once with the keys in the e-mail field
// (where the window puts them) and once with them moved on with Tab, as a user would, beside a minimal
// Qt Widgets program showing one window, measured alike. A wake-up is a context switch of any of the
// process's threads. Needs an X display with a window manager that hands a new window the keys (the test
// services' Xvfb and openbox); each start gets empty data, configuration, cache and runtime folders of
// its own, so the application starts signed out.
// Usage: bench_idle_wakeups [application] [seconds measured]   (default: the build's application, 10 s)
#include "ProgramStarts.h"
#include "Samples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

using Clock = std::chrono::steady_clock;

using namespace kestrelune::bench;

namespace {

// Only how long a start that never shows its window is waited for: on a machine loaded by another
// suite, a start that shows one may take many times its quiet figure.
constexpr std::chrono::seconds windowTimeout { 120 };

// The application's own wait before the caret stops blinking, and the wait before measuring; a smoke
// run shortens both, the first through the application's environment.
struct Timing {
    std::chrono::milliseconds caretTimeout { 10'000 };
    std::chrono::milliseconds settle { 12'000 };
    std::chrono::milliseconds measured { 10'000 };
};

struct Counters {
    double switches = 0;
    double cpuSeconds = 0;
};

struct Sample {
    double wakeUpsPerSecond = 0;
    double coreShare = 0;
};

// Context switches and time on a CPU so far, of each of the process's threads, by thread id.
std::map<QString, Counters> countersOf(qint64 pid)
{
    std::map<QString, Counters> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        QFile schedule(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!status.open(QIODevice::ReadOnly) || !schedule.open(QIODevice::ReadOnly)) {
            continue;
        }
        Counters &counters = threads[task];
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                counters.switches += line.split(':').value(1).trimmed().toDouble();
            }
        }
        // The first field is the time on a CPU, in nanoseconds.
        counters.cpuSeconds += schedule.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return threads;
}

// What the process's threads added over `span`. Read often, so that a thread that ends meanwhile takes
// little of its share with it, and one that starts counts whole.
Counters addedOver(qint64 pid, std::chrono::milliseconds span)
{
    constexpr std::chrono::milliseconds readingInterval { 100 };
    Counters added;
    std::map<QString, Counters> last = countersOf(pid);
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(readingInterval, end - Clock::now()));
        std::map<QString, Counters> current = countersOf(pid);
        for (const auto &[task, counters] : current) {
            const auto before = last.find(task);
            const Counters previous = before != last.end() ? before->second : Counters {};
            added.switches += counters.switches - previous.switches;
            added.cpuSeconds += counters.cpuSeconds - previous.cpuSeconds;
        }
        last = std::move(current);
    }
    return added;
}

// The window manager's active window may be gone by the time its properties are read: that is an
// answer (no window of ours), not a reason to end the bench, as Xlib's own handler would.
int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// The process that owns the window the window manager made active, if any.
std::optional<qint64> activeWindowOwner(Display *display)
{
    const auto windowProperty = [display](Window window, const char *name, Atom type) -> std::optional<unsigned long> {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
            &actualType, &format, &count, &remaining, &data);
        std::optional<unsigned long> value;
        if (status == Success && data != nullptr && count == 1 && format == 32) {
            value = *reinterpret_cast<unsigned long *>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    };
    const auto active = windowProperty(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) {
        return std::nullopt;
    }
    const auto pid = windowProperty(Window(*active), "_NET_WM_PID", XA_CARDINAL);
    return pid ? std::optional<qint64>(qint64(*pid)) : std::nullopt;
}

// Waits until the window manager has given the process's window the keys; false on timeout.
bool waitForActiveWindow(Display *display, qint64 pid, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        if (activeWindowOwner(display) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Presses and releases Tab, as a user moving the keys on from the field that has them.
void pressTab(Display *display)
{
    const KeyCode tab = XKeysymToKeycode(display, XK_Tab);
    XTestFakeKeyEvent(display, tab, True, CurrentTime);
    XTestFakeKeyEvent(display, tab, False, CurrentTime);
    XFlush(display);
}

std::optional<Sample> measure(Display *display, const QString &program, bool inField, const Timing &timing)
{
    const EmptyHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(
        QStringLiteral("KESTRELUNE_CARET_BLINK_TIMEOUT_MS"), QString::number(timing.caretTimeout.count()));

    QProcess process;
    runQuietlyIn(process, environment);
    process.start(program, {});
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    std::optional<Sample> sample;
    if (waitForActiveWindow(display, process.processId(), Clock::now() + windowTimeout)) {
        if (!inField) {
            // The window puts the keys in its first field once it shows; Tab moves them on.
            std::this_thread::sleep_for(std::min(timing.settle, std::chrono::milliseconds(1'000)));
            pressTab(display);
        }
        std::this_thread::sleep_for(timing.settle);
        const Clock::time_point start = Clock::now();
        const Counters added = addedOver(process.processId(), timing.measured);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (process.state() == QProcess::Running) {
            sample = Sample { added.switches / seconds, 100.0 * added.cpuSeconds / seconds };
        }
    }
    endProgram(process);
    return sample;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString app = applicationToStart(argc, argv);
    const QString minimalProgram = minimalWindowProgram();
    Timing timing;
    if (argc > 2) {
        timing.measured = std::chrono::milliseconds(std::max(1, int(std::atof(argv[2]) * 1000)));
    }
    if (std::getenv("KESTRELUNE_BENCH_SMOKE") != nullptr) {
        timing.caretTimeout = std::chrono::milliseconds(300);
        timing.settle = std::chrono::milliseconds(1'000);
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("idle_wakeups: no X display ($DISPLAY)\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignoreError);

    const auto inField = measure(display, app, true, timing);
    const auto unfocused = measure(display, app, false, timing);
    const auto minimal = measure(display, minimalProgram, true, timing);
    XCloseDisplay(display);
    if (!inField || !unfocused || !minimal) {
        std::fputs("idle_wakeups: a program's window never got the keys, or the program ended\n", stderr);
        return 1;
    }
    std::printf("idle %.1f s after the caret's %.1f s timeout, over %.1f s   wake-ups/s   %% of a core\n",
        std::chrono::duration<double>(timing.settle - timing.caretTimeout).count(),
        std::chrono::duration<double>(timing.caretTimeout).count(),
        std::chrono::duration<double>(timing.measured).count());
    std::printf("kestrelune, signed out, keys in the e-mail field   %8.2f     %8.3f\n", inField->wakeUpsPerSecond,
        inField->coreShare);
    std::printf("kestrelune, signed out, window without the keys    %8.2f     %8.3f\n", unfocused->wakeUpsPerSecond,
        unfocused->coreShare);
    std::printf("minimal Qt Widgets                                 %8.2f     %8.3f\n", minimal->wakeUpsPerSecond,
        minimal->coreShare);
    // Left alone, the application wakes up no more often than the bare window, give or take a wake-up
    // every other second for what the display itself sends.
    const double allowance = 0.5;
    const bool quiet
        = std::max(inField->wakeUpsPerSecond, unfocused->wakeUpsPerSecond) <= minimal->wakeUpsPerSecond + allowance;
    return kestrelune::bench::passesGoal(quiet) ? 0 : 1;
}
