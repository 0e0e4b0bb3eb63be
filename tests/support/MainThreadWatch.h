#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace kestrelune::test {

// Watches what a piece of work costs the main thread while it runs: how late a short timer on the
// main thread fires (the longest the thread was kept from its events) and how far the process's
// resident size rises above where it stood when the watch started.
class MainThreadWatch {
public:
    MainThreadWatch();

    MainThreadWatch(const MainThreadWatch &) = delete;
    MainThreadWatch &operator=(const MainThreadWatch &) = delete;

    // The longest any tick came after it was due, the one due now included.
    [[nodiscard]] std::chrono::milliseconds longestStall() const;
    // The most the resident size rose above its first reading, in bytes (taken at every tick and now).
    [[nodiscard]] qint64 residentGrowth();

    // The process's resident size in bytes, from /proc/self/statm.
    [[nodiscard]] static qint64 residentBytes();

private:
    void tick();

    static constexpr std::chrono::milliseconds interval { 5 };

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::chrono::milliseconds m_longestStall { 0 };
    qint64 m_baseline = 0;
    qint64 m_peak = 0;
};

} // namespace kestrelune::test
