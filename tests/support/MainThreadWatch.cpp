/*
 * A timer on the watched thread notes the thread's processor time at each tick, and what has run
 * since then beyond the interval is the stall: 40 ms between two ticks count as 35. Readings also
 * take in the stretch since the last tick, so work that has kept the timer from firing is not
 * missed.
 */
#include "support/MainThreadWatch.h"

#include <QFile>
#include <QList>

#include <ctime>

#include <unistd.h>

namespace kestrelune::test {
namespace {

// The processor time the calling thread has run since it started.
std::chrono::nanoseconds ranOnProcessor()
{
    timespec time {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

MainThreadWatch::MainThreadWatch()
    : m_ranAtTick(ranOnProcessor())
    , m_baseline(residentBytes())
    , m_peak(m_baseline)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start();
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
    // The second field is the resident size: 2560 pages of 4096 bytes are 10485760 bytes.
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

std::chrono::milliseconds MainThreadWatch::currentStall() const
{
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(ranOnProcessor() - m_ranAtTick);
    return std::max(std::chrono::milliseconds::zero(), ran - interval);
}

void MainThreadWatch::tick()
{
    // The stall must be taken before the mark below is moved, or it would measure from now and
    // come out as zero.
    m_longestStall = std::max(m_longestStall, currentStall());
    m_ranAtTick = ranOnProcessor();
    m_peak = std::max(m_peak, residentBytes());
}

} // namespace kestrelune::test
