#include "StallWatch.h"

#include <QList>

#include <utility>

#include <time.h>

namespace kestrelune::localapp {

StallWatch::StallWatch(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return;
    }
    // Opened on the main thread, which it then describes.
    static_cast<void>(m_schedulerStatistics.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &StallWatch::tick);
    m_timer.start();
}

namespace {

// The processor time this thread has used so far.
std::chrono::nanoseconds threadRunning()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

std::chrono::nanoseconds StallWatch::threadQueued()
{
    if (!m_schedulerStatistics.isOpen() || !m_schedulerStatistics.seek(0)) {
        return {};
    }
    // "running waiting timeslices", in nanoseconds.
    const QList<QByteArray> fields = m_schedulerStatistics.read(64).split(' ');
    return std::chrono::nanoseconds(fields.size() > 1 ? fields.at(1).toLongLong() : 0);
}

void StallWatch::tick()
{
    const auto now = std::chrono::steady_clock::now();
    const auto running = threadRunning();
    const auto queued = threadQueued();
    if (std::exchange(m_started, true)) {
        const auto held = std::chrono::duration<double, std::milli>(now - m_lastTick);
        if (held >= reported) {
            const auto end = std::chrono::duration<double, std::milli>(now.time_since_epoch());
            const auto busy = std::chrono::duration<double, std::milli>(running - m_lastTickRunning);
            const auto waiting = std::chrono::duration<double, std::milli>(queued - m_lastTickQueued);
            m_file.write(QByteArray::number(end.count(), 'f', 1) + ' ' + QByteArray::number(held.count(), 'f', 1) + ' '
                + QByteArray::number(busy.count(), 'f', 1) + ' ' + QByteArray::number(waiting.count(), 'f', 1) + '\n');
        }
    }
    m_lastTick = now;
    m_lastTickRunning = running;
    m_lastTickQueued = queued;
}

} // namespace kestrelune::localapp
