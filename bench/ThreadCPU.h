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

// How often each of this process's threads has gone to sleep so far (and so been woken again), by
// thread name: its voluntary context switches.
inline std::map<std::string, double> threadWakeUps()
{
    std::map<std::string, double> wakeUps;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!name.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                wakeUps[name.readAll().trimmed().toStdString()] += line.split(':').value(1).trimmed().toDouble();
            }
        }
    }
    return wakeUps;
}

// The part of a per-thread figure that threads whose names start with `prefix` added between two
// readings. Thread names are cut to 15 characters.
inline double addedBy(
    const std::map<std::string, double> &before, const std::map<std::string, double> &after, const std::string &prefix)
{
    const auto sum = [&prefix](const std::map<std::string, double> &threads) {
        double total = 0;
        for (const auto &[name, value] : threads) {
            total += name.starts_with(prefix) ? value : 0.0;
        }
        return total;
    };
    return sum(after) - sum(before);
}

} // namespace kestrelune::bench
