#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace kestrelune::bench {

// Empty data, configuration, cache and runtime folders for one start of a program, so that the
// application starts signed out; removed when this goes.
class EmptyHome {
public:
    EmptyHome()
    {
        for (const char *folder : { "data", "config", "cache", "runtime" }) {
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));
        }
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The bench's own environment, with these folders in place of the user's.
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        return environment;
    }

private:
    QTemporaryDir m_home;
};

// Sets the process to start in the environment, its output dropped and its errors shown among the
// bench's own.
inline void runQuietlyIn(QProcess &process, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
}

// Asks the program to end, and kills it when it has not ended within 10 s.
inline void endProgram(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The resident memory of a running process in MB; nothing when it has ended.
inline std::optional<double> residentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

// The application a bench starts: the one its first argument names, else the one this build made.
inline QString applicationToStart(int argc, char **argv)
{
    return argc > 1 ? QString::fromLocal8Bit(argv[1])
                    : QCoreApplication::applicationDirPath() + QStringLiteral("/../src/kestrelune");
}

// The application's yardstick, built beside the benches: a bare Qt Widgets program showing one window.
inline QString minimalWindowProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_minimal_window");
}

} // namespace kestrelune::bench
