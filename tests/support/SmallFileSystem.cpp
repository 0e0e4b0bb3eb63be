#include "support/SmallFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString fillingName(int number)
{
    return u"filling-%1"_s.arg(number);
}

// Writes the next filling of `folder`, taking all but about `bytes` of the room its disk has left; a
// disk that wants part of that room for the filling's own records is filled up.
bool fillLeaving(const QString &folder, qint64 bytes, int &fillings)
{
    struct statvfs status { };
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0) {
        return false;
    }
    const qint64 available = qint64(status.f_bavail) * qint64(status.f_frsize);
    QFile filling(QDir(folder).filePath(fillingName(++fillings)));
    if (!filling.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray chunk(64 * 1024, 'x');
    for (qint64 left = std::max<qint64>(available - bytes, 0); left > 0;) {
        const qint64 written = filling.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
        if (written <= 0) {
            return errno == ENOSPC;
        }
        left -= written;
    }
    return true;
}

bool removeFillings(const QString &folder, int &fillings)
{
    for (; fillings > 0; --fillings) {
        if (!QFile::remove(QDir(folder).filePath(fillingName(fillings)))) {
            return false;
        }
    }
    return true;
}

} // namespace

SmallFileSystem::SmallFileSystem(const QString &size, int maxFiles)
{
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder"_s;
        return;
    }
    QByteArray options = "size=" + size.toLatin1();
    if (maxFiles > 0) {
        options += ",nr_inodes=" + QByteArray::number(maxFiles);
    }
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
    return fillLeaving(m_dir.path(), bytes, m_fillings);
}

bool SmallFileSystem::giveBackRoom()
{
    return removeFillings(m_dir.path(), m_fillings);
}

bool SmallFileSystem::leaveFreeFiles(int count)
{
    for (;;) {
        struct statvfs status { };
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &status) != 0) {
            return false;
        }
        if (qint64(status.f_favail) == count) {
            return true;
        }
        if (qint64(status.f_favail) < count) {
            if (m_slots == 0 || !QFile::remove(m_dir.filePath(u"slot-%1"_s.arg(m_slots--)))) {
                return false;
            }
            continue;
        }
        QFile slot(m_dir.filePath(u"slot-%1"_s.arg(++m_slots)));
        if (!slot.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
}

FailingDisk::FailingDisk(const QString &size, const QStringList &formatOptions)
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(u"disk"_s)) {
        m_error = u"no temporary folder"_s;
        return;
    }
    QFile image(m_dir.filePath(u"image"_s));
    bool sized = false;
    if (image.open(QIODevice::WriteOnly)) {
        sized = image.resize(qint64(size.chopped(1).toLongLong()) << (size.endsWith(u'M') ? 20 : 10));
        image.close();
    }
    QProcess format;
    format.setProcessChannelMode(QProcess::MergedChannels);
    format.start(u"mkfs.ext4"_s, QStringList { u"-q"_s, u"-F"_s } + formatOptions + QStringList { image.fileName() });
    if (!sized || !format.waitForFinished(60000) || format.exitStatus() != QProcess::NormalExit
        || format.exitCode() != 0) {
        m_error = u"the image could not be made: "_s + QString::fromLocal8Bit(format.readAll());
        return;
    }
    mount();
}

FailingDisk::~FailingDisk()
{
    unmount();
}

QString FailingDisk::filePath(const QString &name) const
{
    return m_dir.filePath(u"disk/"_s + name);
}

bool FailingDisk::mount()
{
    QProcess mounting;
    mounting.setProcessChannelMode(QProcess::MergedChannels);
    mounting.start(
        u"mount"_s, { u"-o"_s, u"loop,errors=remount-ro"_s, m_dir.filePath(u"image"_s), m_dir.filePath(u"disk"_s) });
    if (!mounting.waitForFinished(60000) || mounting.exitStatus() != QProcess::NormalExit || mounting.exitCode() != 0) {
        m_error = u"the image could not be mounted: "_s + QString::fromLocal8Bit(mounting.readAll());
        return false;
    }
    QProcess source;
    source.start(u"findmnt"_s, { u"-n"_s, u"-o"_s, u"SOURCE"_s, m_dir.filePath(u"disk"_s) });
    source.waitForFinished(10000);
    m_device = QFileInfo(QString::fromLocal8Bit(source.readAllStandardOutput()).trimmed()).fileName();
    if (m_device.isEmpty()) {
        m_error = u"the mounted image has no device"_s;
        unmount();
        m_device.clear();
        return false;
    }
    return true;
}

void FailingDisk::unmount()
{
    // Its loop device goes with it: mount made it to clear itself. A database the process still holds
    // open there keeps it busy: detached, it goes once the last file on it is closed, rather than stay
    // mounted over a folder no one can remove.
    if (!m_device.isEmpty()) {
        const QByteArray disk = QFile::encodeName(m_dir.filePath(u"disk"_s));
        if (::umount2(disk.constData(), 0) != 0) {
            ::umount2(disk.constData(), MNT_DETACH);
        }
    }
}

bool FailingDisk::leaveFree(qint64 bytes)
{
    return fillLeaving(m_dir.filePath(u"disk"_s), bytes, m_fillings);
}

bool FailingDisk::giveBackRoom()
{
    return removeFillings(m_dir.filePath(u"disk"_s), m_fillings);
}

bool FailingDisk::turnReadOnly()
{
    QFile trigger(u"/sys/fs/ext4/"_s + m_device + u"/trigger_fs_error"_s);
    if (!trigger.open(QIODevice::WriteOnly) || trigger.write("test\n") <= 0 || !trigger.flush()) {
        return false;
    }
    // The file system handles its error on a worker of its own, a moment after the report, and does not
    // say so in its mount flags: a write tells.
    return QTest::qWaitFor(
        [this] {
            QFile probe(m_dir.filePath(u"disk/.write-probe"_s));
            if (!probe.open(QIODevice::WriteOnly)) {
                return true;
            }
            probe.remove();
            return false;
        },
        10'000);
}

bool FailingDisk::remount()
{
    if (::umount2(QFile::encodeName(m_dir.filePath(u"disk"_s)).constData(), 0) != 0) {
        m_error = u"the disk could not be unmounted: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_device.clear();
    return mount();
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
