#include "support/MainThreadWatch.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace kestrelune::test {
namespace {

// How long the calling thread has waited, runnable, for a processor since it started: the second
// field of its schedstat.
std::chrono::nanoseconds waitedForProcessor()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly)) {
        return std::chrono::nanoseconds::zero();
    }
    const QList<QByteArray> fields = schedstat.readAll().split(' ');
    return std::chrono::nanoseconds(fields.size() > 1 ? fields.at(1).toLongLong() : 0);
}

} // namespace

MainThreadWatch::MainThreadWatch()
    : m_waitedAtTick(waitedForProcessor())
    , m_baseline(residentBytes())
    , m_peak(m_baseline)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start();
    m_sinceTick.start();
}

std::chrono::milliseconds MainThreadWatch::longestStall() const
{
    return std::max(m_longestStall, currentStall());
}

qint64 MainThreadWatch::residentGrowth()
{
    m_peak = std::max(m_peak, residentBytes());
    return m_peak - m_baseline;
}

qint64 MainThreadWatch::residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "size resident shared text lib data dt", in pages.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

std::chrono::milliseconds MainThreadWatch::currentStall() const
{
    const auto late = std::chrono::milliseconds(m_sinceTick.elapsed()) - interval;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(waitedForProcessor() - m_waitedAtTick);
    return std::max(std::chrono::milliseconds::zero(), late - waited);
}

void MainThreadWatch::tick()
{
    m_longestStall = std::max(m_longestStall, currentStall());
    m_sinceTick.restart();
    m_waitedAtTick = waitedForProcessor();
    m_peak = std::max(m_peak, residentBytes());
}

} // namespace kestrelune::test
