#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace kestrelune::test {

// Watches what a piece of work costs the main thread while it runs: how late a short timer on the
// main thread fires (the longest the thread was kept from its events) and how far the process's
// resident size rises above where it stood when the watch started. Make it, and read it, on the main
// thread.
class MainThreadWatch {
public:
    MainThreadWatch();

    MainThreadWatch(const MainThreadWatch &) = delete;
    MainThreadWatch &operator=(const MainThreadWatch &) = delete;

    // The longest any tick came after it was due, the one due now included. Time the thread spent
    // waiting for a processor is not counted: that is the machine's load, not the work's doing.
    [[nodiscard]] std::chrono::milliseconds longestStall() const;
    // The most the resident size rose above its first reading, in bytes (taken at every tick and now).
    [[nodiscard]] qint64 residentGrowth();

    // The process's resident size in bytes, from /proc/self/statm.
    [[nodiscard]] static qint64 residentBytes();

private:
    void tick();
    // How late the tick due now is, less the time the thread waited for a processor since the last.
    [[nodiscard]] std::chrono::milliseconds currentStall() const;

    static constexpr std::chrono::milliseconds interval { 5 };

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::chrono::nanoseconds m_waitedAtTick { 0 };
    std::chrono::milliseconds m_longestStall { 0 };
    qint64 m_baseline = 0;
    qint64 m_peak = 0;
};

} // namespace kestrelune::test
