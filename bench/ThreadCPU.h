#pragma once

#include "foundation/SystemLogWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <string>

namespace kestrelune::bench {

// Keeps a bench's log lines out of the system journal, whose writes would count as the bench's work.
class NoSystemLog : public SystemLogWriter {
public:
    void write(const SystemLogRecord &) override { }
};

// CPU time so far of each of this process's threads, by thread name, in seconds.
inline std::map<std::string, double> threadCPUSeconds()
{
    std::map<std::string, double> seconds;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        QFile schedule(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!name.open(QIODevice::ReadOnly) || !schedule.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The first field is the time on a CPU, in nanoseconds.
        const QByteArray onCPU = schedule.readAll().split(' ').value(0);
        seconds[name.readAll().trimmed().toStdString()] += onCPU.toDouble() / 1e9;
    }
    return seconds;
}

} // namespace kestrelune::bench
