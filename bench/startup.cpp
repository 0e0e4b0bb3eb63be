// Start to first window shown (signed out) and resident memory 5 s after start, for the application and
// for a minimal Qt Widgets program showing one window, measured alike and alternately in one run; the
// median of 10 starts each. Needs an X display (the test services' Xvfb) and dbus-daemon with
// gnome-keyring: each start gets a keyring of its own and empty data, configuration, cache and runtime
// folders of its own, so the application starts signed out even after a sign-in on the same desktop.
// Usage: bench_startup [application] [starts]   (default: the build's application, 10 starts)
#include "OwnKeyring.h"
#include "ProgramStarts.h"
#include "Samples.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

using namespace kestrelune::bench;

namespace {

constexpr std::chrono::seconds memoryDelay { 5 };
// Only how long a start that never shows a window is waited for: on a machine loaded by the tests, a
// start that shows one may take many times its quiet figure.
constexpr std::chrono::seconds windowTimeout { 120 };

struct Sample {
    double windowMs = 0;
    double residentMB = 0;
};

// Waits for the first top-level window to be mapped; false on timeout.
bool waitForFirstMap(Display *display, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::optional<Sample> measure(Display *display, const QString &program)
{
    const EmptyHome home;
    QProcessEnvironment environment = home.environment();
    OwnKeyring keyring;
    if (!keyring.startFor(environment)) {
        std::fputs("startup: no session bus with a keyring (dbus-daemon, gnome-keyring)\n", stderr);
        return std::nullopt;
    }

    XSync(display, True);
    QProcess process;
    runQuietlyIn(process, environment);
    const Clock::time_point start = Clock::now();
    process.start(program, {});
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    std::optional<Sample> sample;
    if (waitForFirstMap(display, start + windowTimeout)) {
        Sample measured;
        measured.windowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_until(start + memoryDelay);
        if (const auto resident = residentMB(process.processId())) {
            measured.residentMB = *resident;
            sample = measured;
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
    const int startCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const QString minimal = minimalWindowProgram();
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("startup: no X display ($DISPLAY)\n", stderr);
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    std::vector<double> appWindow, appMemory, minimalWindow, minimalMemory;
    for (int i = 0; i < startCount; ++i) {
        const auto appSample = measure(display, app);
        const auto minimalSample = measure(display, minimal);
        if (!appSample || !minimalSample) {
            std::fputs("startup: a program showed no window\n", stderr);
            return 1;
        }
        appWindow.push_back(appSample->windowMs);
        appMemory.push_back(appSample->residentMB);
        minimalWindow.push_back(minimalSample->windowMs);
        minimalMemory.push_back(minimalSample->residentMB);
    }
    const double appMs = median(appWindow);
    const double minimalMs = median(minimalWindow);
    const double appMB = median(appMemory);
    const double minimalMB = median(minimalMemory);
    std::printf("median of %d starts       first window   resident after 5 s\n", startCount);
    std::printf("kestrelune (signed out)   %8.1f ms      %8.1f MB\n", appMs, appMB);
    std::printf("minimal Qt Widgets        %8.1f ms      %8.1f MB\n", minimalMs, minimalMB);
    std::printf("ratio                     %8.2f x       %8.2f x\n", appMs / minimalMs, appMB / minimalMB);
    XCloseDisplay(display);
    return 0;
}
