// The global shortcut tap on a private Xvfb: the time from sending a key press through XTEST to the
// tap's event on the main thread (median and 99th percentile over the presses), then the process's
// CPU time while the tap runs with no key pressed.
// Usage: bench_shortcut_tap [presses] [idle seconds]   (default 1000 presses, 10 s idle)
#include "platform/x11/X11KeyboardTap.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;

namespace {

double processCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    PrivateXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    XTestKeyboard keyboard(server.displayName());
    // The server sends what it records when it next writes to any client: as in a session, a focused
    // window gets the keys.
    FocusedWitnessWindow window(server.displayName());
    if (!keyboard.isOpen() || !window.isReady()) {
        std::fprintf(stderr, "no keyboard or window on the private X server\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 arrived = -1;
    auto tap = X11KeyboardTap::open(server.displayName(), [&](const X11KeyEvent &event) {
        if (event.isPress) {
            arrived = clock.nsecsElapsed();
        }
    });

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(presses));
    for (int press = 0; press < presses; ++press) {
        arrived = -1;
        const qint64 sent = clock.nsecsElapsed();
        keyboard.pressWithoutWaiting(XK_a);
        QElapsedTimer waited;
        waited.start();
        while (arrived < 0) {
            if (waited.hasExpired(5000)) {
                std::fprintf(stderr, "press %d never reached the tap\n", press);
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        latencies.push_back(double(arrived - sent) / 1e6);
        keyboard.release(XK_a);
        static_cast<void>(window.pressedKeysyms());
        QCoreApplication::processEvents();
    }
    std::ranges::sort(latencies);
    const auto at = [&](double fraction) {
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(fraction * double(latencies.size())))];
    };
    std::printf("key press to tap event over %d presses: median %.3f ms, p99 %.3f ms, max %.3f ms\n", presses, at(0.5),
        at(0.99), latencies.back());

    const double cpuBefore = processCPUSeconds();
    QEventLoop idle;
    QTimer::singleShot(std::chrono::seconds(idleSeconds), &idle, &QEventLoop::quit);
    idle.exec();
    const double cpu = processCPUSeconds() - cpuBefore;
    std::printf("idle with the tap running for %d s: %.3f ms CPU (%.4f %% of one core)\n", idleSeconds, cpu * 1e3,
        cpu * 100 / idleSeconds);
    return 0;
}
