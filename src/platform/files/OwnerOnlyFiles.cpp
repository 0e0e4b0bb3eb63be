#include "platform/files/OwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrelune::ownerOnly {

namespace {

constexpr mode_t folderMode = S_IRWXU;
constexpr mode_t fileMode = S_IRUSR | S_IWUSR;

// Sets the mode through a descriptor opened without following a final symbolic link, so a link
// planted in place of one of our files never changes the mode of what it points at.
bool setModeWithoutFollowing(const QByteArray &path, mode_t mode, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    const int descriptor = ::open(path.constData(), flags);
    if (descriptor < 0) {
        return false;
    }
    struct stat status { };
    bool done = ::fstat(descriptor, &status) == 0 && (folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode));
    if (done && (status.st_mode & 07777) != mode) {
        done = ::fchmod(descriptor, mode) == 0;
    }
    ::close(descriptor);
    return done;
}

} // namespace

bool makeFolder(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray encoded = QFile::encodeName(absolute);
    struct stat status { };
    if (::lstat(encoded.constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // A data folder the user moved elsewhere and linked back is theirs to keep as they set it.
        return QFileInfo(absolute).isDir();
    }
    if (::lstat(encoded.constData(), &status) != 0) {
        const QString parent = QFileInfo(absolute).path();
        if (parent != absolute && !QFileInfo::exists(parent) && !makeFolder(parent)) {
            return false;
        }
        if (::mkdir(encoded.constData(), folderMode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return setModeWithoutFollowing(encoded, folderMode, true);
}

bool restrictFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status { };
    if (::lstat(encoded.constData(), &status) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode) && setModeWithoutFollowing(encoded, fileMode, false);
}

void prepareDatabaseFile(const QString &path)
{
    QFile created(path);
    // Refuses an existing file (a symbolic link included), which is tightened instead.
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly, filePermissions)) {
        created.close();
    }
    for (const QString &file : { path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
        restrictFile(file);
    }
}

} // namespace kestrelune::ownerOnly
