// How soon a note sounds after ▶, and how long ▶ keeps the main thread from its events: the first ▶
// after the player was made (as the application makes it with its main window, a second before), ▶
// after ⏸, ▶ after a pause long enough for the player to give its stream back, and ▶ on a note that
// played to its end. The note is a tone without silence of its own, in the application's folder,
// played into a null sink of a private sound server whose monitor is listened to: the time to sound
// runs from the click to the arrival of the monitor's first loud 10 ms slice, so it counts the
// monitor's own delay too. The main thread's longest
// stall is given twice: between two ticks of a 5 ms timer on the wall clock, and in the thread's own
// processor time (which leaves out the machine's load). Goals: sound within 200 ms, no stall over 50 ms.
// Usage: bench_playback_response [rounds]   (default 5 rounds of the three later cases)
#include "notes/AudioPlaybackManager.h"
#include "notes/AudioPlayerController.h"
#include "support/MainThreadWatch.h"
#include "support/PrivatePulseServer.h"
#include "support/SpeakerListener.h"
#include "support/TestAudioFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The longest gap between two ticks of a short timer on the main thread, beyond its interval.
class WallStallWatch {
public:
    WallStallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }

    [[nodiscard]] qint64 longestStallMilliseconds()
    {
        tick();
        return m_longest;
    }

private:
    void tick() { m_longest = std::max(m_longest, m_clock.restart() - qint64(interval.count())); }

    static constexpr std::chrono::milliseconds interval { 5 };
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` or the timeout.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void pauseFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    std::vector<double> soundMilliseconds;
    std::vector<double> wallStallMilliseconds;
    std::vector<double> cpuStallMilliseconds;
};

// Clicks ▶ and waits for the sound.
void measure(Figures &figures, SpeakerListener &listener, const std::function<void()> &click)
{
    WallStallWatch wall;
    const MainThreadWatch cpu;
    const qint64 clicked = listener.now();
    const auto clickedAt = std::chrono::steady_clock::now();
    click();
    if (!waitFor([&] { return listener.firstLoudSince(clicked).has_value(); }, 10s)) {
        std::fprintf(stderr, "the note did not sound within 10 s\n");
        std::exit(1);
    }
    const auto heardAt = listener.arrivalOf(*listener.firstLoudSince(clicked));
    figures.soundMilliseconds.push_back(
        double(std::chrono::duration_cast<std::chrono::microseconds>(heardAt - clickedAt).count()) / 1000.0);
    figures.wallStallMilliseconds.push_back(double(wall.longestStallMilliseconds()));
    figures.cpuStallMilliseconds.push_back(double(cpu.longestStall().count()));
}

std::string summary(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %6.0f  worst %6.0f", values[values.size() / 2], values.back());
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    PrivatePulseServer pulse;
    if (!pulse.startAsSpeakers()) {
        std::fprintf(stderr, "the private sound server did not start: %s\n", qPrintable(pulse.errorString()));
        return 1;
    }
    SpeakerListener listener;
    if (!listener.start(pulse.address(), u"speakers"_s)) {
        std::fprintf(stderr, "the sink's monitor cannot be listened to\n");
        return 1;
    }
    const QTemporaryDir folder;
    const QString tone = folder.filePath(u"note.m4a"_s);
    writeToneM4A(tone, 4.0);
    const QUrl audio = QUrl::fromLocalFile(tone);

    // A monitor just started hands on its first seconds late; the application meets a sound server that
    // has long run.
    waitFor([&] { return listener.now() >= 3 * SpeakerListener::slicesPerSecond; }, 30s);

    std::map<std::string, Figures> figures;
    AudioPlaybackManager manager({ {}, folder.path() });
    const auto play = [&] { manager.playAudioFile(audio, u"note"_s); };
    const auto playing
        = [&] { return waitFor([&] { return manager.isPlaying() && manager.currentPosition() > 0; }, 10s); };
    pauseFor(1s);
    measure(figures["first play"], listener, play);
    if (!playing()) {
        std::fprintf(stderr, "the note did not play\n");
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        manager.seek(0.5);
        waitFor([&] { return listener.soundingFor() >= 20; }, 10s);
        manager.pause();
        pauseFor(500ms);
        measure(figures["after a pause"], listener, [&] { manager.togglePlayPause(); });

        manager.pause();
        pauseFor(AudioPlayerController::releaseAfterPause + 1s);
        measure(figures["after a long pause"], listener, [&] { manager.togglePlayPause(); });

        waitFor([&] { return manager.duration() > 0 && listener.soundingFor() >= 20; }, 10s);
        manager.seek(manager.duration() - 0.3);
        if (!waitFor([&] { return !manager.isPlaying(); }, 10s)) {
            std::fprintf(stderr, "the note did not end\n");
            return 1;
        }
        pauseFor(1s);
        measure(figures["after the end"], listener, play);
    }
    manager.stop();

    std::printf("%-20s  %-28s  %-28s  %-28s\n", "play", "sound after click (ms)", "main-thread stall, wall (ms)",
        "main-thread stall, CPU (ms)");
    for (const char *name : { "first play", "after a pause", "after a long pause", "after the end" }) {
        const Figures &case_ = figures[name];
        std::printf("%-20s  %-28s  %-28s  %-28s\n", name, summary(case_.soundMilliseconds).c_str(),
            summary(case_.wallStallMilliseconds).c_str(), summary(case_.cpuStallMilliseconds).c_str());
    }
    return 0;
}
