/*
 * Turns a downloaded archive into replaced application files in two steps. stage has tar unpack it
 * into a fresh folder inside the prefix, checks what came out and hands back a StagedUpdate;
 * install then renames those files over the installed ones, or discard drops them. No state is
 * kept in memory between the calls: what links them is the layout of the staging folder, with the
 * new files in one subfolder and the replaced ones kept in another. The folder outlives stage only
 * on success, and after a failed install the caller still has to discard it.
 */
#include "platform/update/UpdateInstaller.h"

#include "platform/update/AppcastItem.h"
#include "platform/update/UpdateError.h"

#include <QCoroProcess>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kestrelune::updateinstaller {
namespace {

const QString programFile = u"bin/kestrelune"_s;
const QString infoFile = u"share/kestrelune/Info.json"_s;
const QString unpackedFolder = u"files"_s;
const QString previousFolder = u"previous"_s;
// stage builds its folder name from this and discardLeftovers deletes by it, so both have to use
// the same value.
const QString stagingPrefix = u"update-"_s;

// Write permission on the folder is what matters, not on the files in it, because a rename changes
// the folder's entries.
bool writableFolder(const QString &path)
{
    return QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// The POSIX rename replaces an existing target in one step, where QFile::rename refuses to
// overwrite. Both paths must lie on one file system, and a failure leaves its reason in errno for
// the caller.
bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Every entry under the folder must be a plain folder or a regular file: a link could point the
// install anywhere. Answers the files relative to the folder.
QStringList regularFiles(const QString &folder)
{
    QStringList files;
    // System brings in broken links, sockets, pipes and device files, and Hidden the dot files;
    // without these flags such entries would go past the check below unseen.
    QDirIterator entries(
        folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        // isDir and isFile answer for the target of a link, so links need a test of their own.
        if (entry.isSymLink() || (!entry.isDir() && !entry.isFile())) {
            throw UpdateError(UpdateError::Kind::invalidArchive, u"the archive holds a link or special file"_s);
        }
        if (entry.isFile()) {
            files.append(root.relativeFilePath(entry.filePath()));
        }
    }
    // Folder order depends on the file system; sorting gives the same install order for the same
    // archive.
    files.sort();
    return files;
}

QString archivedVersion(const QString &unpacked)
{
    QFile info(unpacked + u'/' + infoFile);
    if (!info.open(QIODevice::ReadOnly)) {
        throw UpdateError(UpdateError::Kind::invalidArchive, u"the archive holds no information file"_s);
    }
    // Broken JSON yields an empty object, so it ends in the same refusal as a missing key, and so
    // does a file whose JSON runs past the 64 KiB read here.
    const QJsonValue version
        = QJsonDocument::fromJson(info.read(qint64 { 64 } * 1024)).object().value("CFBundleVersion"_L1);
    if (!version.isString() || version.toString().isEmpty()) {
        throw UpdateError(UpdateError::Kind::invalidArchive, u"the archive names no version"_s);
    }
    return version.toString();
}

// The wait suspends this coroutine and not the thread. A tar still running after two minutes
// counts as failed, and the QProcess destructor kills it before the caller removes the
// destination.
QCoro::Task<void> unpack(const QString &archivePath, const QString &destination)
{
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    // GNU tar leaves out members with ".." and strips leading "/"; owners come from this process.
    tar.start(u"tar"_s,
        { u"--extract"_s, u"--gzip"_s, u"--no-same-owner"_s, u"--file"_s, archivePath, u"--directory"_s, destination });
    const bool finished = co_await qCoro(tar).waitForFinished(2min);
    if (!finished || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(tar.readAll()).trimmed().left(200);
        throw UpdateError(UpdateError::Kind::invalidArchive, output.isEmpty() ? u"tar failed"_s : output);
    }
}

} // namespace

std::optional<QString> installPrefixOf(const QString &executablePath)
{
    const QFileInfo program(executablePath);
    const QDir bin = program.absoluteDir();
    if (bin.dirName() != u"bin"_s) {
        return std::nullopt;
    }
    // For /opt/app/bin/kestrelune this resolves /opt/app/bin/.. to /opt/app. The result is empty
    // when the path does not exist.
    const QString prefix = QFileInfo(bin.absolutePath() + u"/.."_s).canonicalFilePath();
    if (prefix.isEmpty() || !QFileInfo::exists(prefix + u'/' + infoFile)) {
        return std::nullopt;
    }
    return prefix;
}

bool isWritable(const QString &prefix)
{
    return writableFolder(prefix + u"/bin"_s) && writableFolder(prefix + u"/share/kestrelune"_s);
}

QString programPath(const QString &prefix)
{
    return prefix + u'/' + programFile;
}

QCoro::Task<StagedUpdate> stage(QString archivePath, QString prefix, QString expectedVersion, QString currentVersion)
{
    // QTemporaryDir fills in the X's with a unique suffix and deletes the folder when it goes out
    // of scope, so a throw anywhere below cleans up by itself.
    QTemporaryDir staging(prefix + u"/share/kestrelune/"_s + stagingPrefix + u"XXXXXX"_s);
    if (!staging.isValid()) {
        throw UpdateError(UpdateError::Kind::installFailed, staging.errorString());
    }
    const QString unpacked = staging.filePath(unpackedFolder);
    if (!QDir().mkpath(unpacked)) {
        throw UpdateError(UpdateError::Kind::installFailed, u"the staging folder cannot be made"_s);
    }
    co_await unpack(archivePath, unpacked);

    StagedUpdate update;
    update.prefix = prefix;
    update.stagingFolder = staging.path();
    update.files = regularFiles(unpacked);
    // The relative path must match exactly: an archive wrapped in a top folder, such as
    // app/bin/kestrelune, is refused.
    if (!update.files.contains(programFile)) {
        throw UpdateError(UpdateError::Kind::invalidArchive, u"the archive holds no program"_s);
    }
    update.version = archivedVersion(unpacked);
    // With 1.4 running and 1.5 listed, an archive holding 1.3 or 1.4 is a downgrade, while one
    // holding 1.6 passes here and is refused by the next check.
    if (compareVersions(update.version, currentVersion) <= 0) {
        throw UpdateError(UpdateError::Kind::downgrade, update.version);
    }
    if (compareVersions(update.version, expectedVersion) != 0) {
        throw UpdateError(UpdateError::Kind::invalidArchive, u"the archive is not the listed version"_s);
    }
    // From here on the folder belongs to the returned update, and the caller must pass that to
    // install or discard.
    staging.setAutoRemove(false);
    co_return update;
}

void install(const StagedUpdate &update)
{
    const QString unpacked = update.stagingFolder + u'/' + unpackedFolder;
    const QString previous = update.stagingFolder + u'/' + previousFolder;
    QStringList replaced;
    QStringList added;
    const auto rollBack = [&] {
        // Replaced files get their kept copy renamed back; added ones had no predecessor, so
        // undoing them means deleting them.
        for (const QString &relative : std::as_const(replaced)) {
            renameOver(previous + u'/' + relative, update.prefix + u'/' + relative);
        }
        for (const QString &relative : std::as_const(added)) {
            QFile::remove(update.prefix + u'/' + relative);
        }
    };
    for (const QString &relative : update.files) {
        const QString target = update.prefix + u'/' + relative;
        const QString kept = previous + u'/' + relative;
        // exists() follows links and is false for a broken one, which still occupies the name and
        // has to be kept too.
        const bool exists = QFileInfo(target).exists() || QFileInfo(target).isSymLink();
        // The old file stays reachable through a second name, so the rename below replaces it in
        // one step and a failure later can still put it back.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QDir().mkpath(QFileInfo(kept).absolutePath())
            || (exists && ::link(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()) != 0)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            rollBack();
            throw UpdateError(UpdateError::Kind::installFailed, relative + u": "_s + reason);
        }
        if (!renameOver(unpacked + u'/' + relative, target)) {
            // The reason is read first, because the clean-up below makes system calls that can
            // change errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            // The failed rename left the target untouched and kept is only its second name. The
            // file is in neither list yet, so rollBack does not handle it.
            QFile::remove(kept);
            rollBack();
            throw UpdateError(UpdateError::Kind::installFailed, relative + u": "_s + reason);
        }
        (exists ? replaced : added).append(relative);
    }
    // This also deletes the kept old files, so the install can no longer be undone afterwards.
    QDir(update.stagingFolder).removeRecursively();
}

void discard(const StagedUpdate &update)
{
    QDir(update.stagingFolder).removeRecursively();
}

void discardLeftovers(const QString &prefix)
{
    const QDir folder(prefix + u"/share/kestrelune"_s);
    const QStringList leftovers
        = folder.entryList({ stagingPrefix + u'*' }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : leftovers) {
        QDir(folder.filePath(name)).removeRecursively();
    }
}

} // namespace kestrelune::updateinstaller
