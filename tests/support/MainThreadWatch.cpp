#include "support/MainThreadWatch.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace kestrelune::test {

MainThreadWatch::MainThreadWatch()
    : m_baseline(residentBytes())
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
    return std::max(m_longestStall, std::chrono::milliseconds(m_sinceTick.elapsed()) - interval);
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

void MainThreadWatch::tick()
{
    const auto sinceLast = std::chrono::milliseconds(m_sinceTick.restart());
    m_longestStall = std::max(m_longestStall, sinceLast - interval);
    m_peak = std::max(m_peak, residentBytes());
}

} // namespace kestrelune::test
