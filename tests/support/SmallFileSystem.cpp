#include "support/SmallFileSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

constexpr const char *smallDiskChildMarker = "KESTRELUNE_SMALL_DISK_CHILD";

} // namespace

SmallFileSystem::SmallFileSystem(const QString &size)
{
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder"_s;
        return;
    }
    const QByteArray options = "size=" + size.toLatin1();
    if (::mount(
            "tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
}

bool SmallFileSystem::leaveFree(qint64 bytes)
{
    struct statvfs status { };
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &status) != 0) {
        return false;
    }
    const qint64 available = qint64(status.f_bavail) * qint64(status.f_frsize);
    QFile filling(m_dir.filePath(u"filling-%1"_s.arg(++m_fillings)));
    const QByteArray taken(std::max<qint64>(available - bytes, 0), 'x');
    return filling.open(QIODevice::WriteOnly) && filling.write(taken) == taken.size() && filling.flush();
}

bool runsWithSmallDisk(const QObject &test)
{
    if (qEnvironmentVariableIsSet(smallDiskChildMarker)) {
        return true;
    }
    if (::geteuid() == 0) {
        const SmallFileSystem probe(u"64k"_s);
        if (probe.isMounted()) {
            return true;
        }
    }
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    const QStringList namespaces { u"--user"_s, u"--map-root-user"_s, u"--mount"_s };
    if (unshare.isEmpty() || QProcess::execute(unshare, namespaces + QStringList { u"true"_s }) != 0) {
        [] {
            QSKIP("mounting a small file system needs root or a user and mount namespace, and neither is available");
        }();
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(smallDiskChildMarker), u"1"_s);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare,
        namespaces
            + QStringList { QCoreApplication::applicationFilePath(),
                QString::fromLatin1(test.metaObject()->className()),
                QString::fromLatin1(QTest::currentTestFunction()) + u':'
                    + QString::fromLatin1(QTest::currentDataTag()) });
    const bool finished = child.waitForFinished(120000);
    const QByteArray report = child.readAll();
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    [&] {
        QVERIFY2(finished, report.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, report.constData());
    }();
    return false;
}

} // namespace kestrelune::test
