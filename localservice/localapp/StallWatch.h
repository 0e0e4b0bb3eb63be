#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace kestrelune::localapp {

// Tells a bench driving this program from outside how long its main thread went without handling an
// event: a timer due every millisecond on the main thread is late by as long as the thread was held.
// Each lateness of `reported` or more becomes one line of the file at `path`, written as it ends: the
// time it ended on the system's monotonic clock, how long it lasted, how much of that the thread spent
// running and how much it waited, ready to run, for a processor of a busy machine (the rest it waited
// in a blocking call: on a lock, a file or another process), all in milliseconds. The watch starts with the event
// loop's first turn; nothing happens when the file cannot be written.
class StallWatch : public QObject {
public:
    static constexpr std::chrono::milliseconds reported { 10 };

    explicit StallWatch(const QString &path);

private:
    void tick();
    // The time the main thread has spent ready to run while no processor was free, as the scheduler
    // counts it; zero where the system does not say.
    [[nodiscard]] std::chrono::nanoseconds threadQueued();

    QFile m_file;
    QFile m_schedulerStatistics { QStringLiteral("/proc/thread-self/schedstat") };
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastTick;
    std::chrono::nanoseconds m_lastTickRunning {};
    std::chrono::nanoseconds m_lastTickQueued {};
    bool m_started = false;
};

} // namespace kestrelune::localapp
