#pragma once

#include <QTimer>

#include <chrono>

namespace kestrelune::test {

// Watches what a piece of work costs the main thread while it runs: how long the thread ran between
// two ticks of a short timer on it (the longest it was kept from its events) and how far the process's
// resident size rises above where it stood when the watch started. Make it, and read it, on the main
// thread.
class MainThreadWatch {
public:
    MainThreadWatch();

    MainThreadWatch(const MainThreadWatch &) = delete;
    MainThreadWatch &operator=(const MainThreadWatch &) = delete;

    // The longest the thread was kept busy between two ticks beyond their interval, the one due now
    // included. Counted in the thread's own processor time: time it waited for a processor, or slept
    // while another thread it waits on waited for one, is the machine's load, not the work's doing.
    [[nodiscard]] std::chrono::milliseconds longestStall() const;
    // The most the resident size rose above its first reading, in bytes (taken at every tick and now).
    [[nodiscard]] qint64 residentGrowth();

    // The process's resident size in bytes, from /proc/self/statm.
    [[nodiscard]] static qint64 residentBytes();

private:
    void tick();
    // The processor time the thread has run since the last tick, beyond the interval.
    [[nodiscard]] std::chrono::milliseconds currentStall() const;

    static constexpr std::chrono::milliseconds interval { 5 };

    QTimer m_timer;
    std::chrono::nanoseconds m_ranAtTick { 0 };
    std::chrono::milliseconds m_longestStall { 0 };
    qint64 m_baseline = 0;
    qint64 m_peak = 0;
};

} // namespace kestrelune::test
