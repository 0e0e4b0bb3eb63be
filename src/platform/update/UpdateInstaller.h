#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// An update unpacked beside the installed application, waiting to replace its files.
struct StagedUpdate {
    QString prefix;
    // Inside the prefix, so every file moves into place with a rename on the same file system.
    QString stagingFolder;
    QString version;
    // The archive's files, relative to the prefix.
    QStringList files;

    bool operator==(const StagedUpdate &) const = default;
};

// Replaces the files of an application installed under a prefix (`cmake --install`): bin/kestrelune,
// its desktop entry and share/kestrelune/Info.json, whose "CFBundleVersion" names the version.
// Archives are gzip-compressed tar files laid out like the prefix. Main thread.
namespace updateinstaller {

// The prefix the program runs from: the folder above its "bin" folder, when that prefix holds the
// information file that an install puts there. Nothing for a program run from its build folder.
[[nodiscard]] std::optional<QString> installPrefixOf(const QString &executablePath);

// Whether this process may replace the application's files under the prefix; false for a
// system-wide install, which the package manager updates.
[[nodiscard]] bool isWritable(const QString &prefix);

// The program an install under the prefix starts.
[[nodiscard]] QString programPath(const QString &prefix);

// Unpacks the archive file, whose signature was already checked, into a new folder beside the
// installed files; the file itself is left as it is. Refuses (UpdateError) an archive with links,
// special files or no application, one whose version differs from `expectedVersion`, and one not
// newer than `currentVersion`; nothing is left behind then.
[[nodiscard]] QCoro::Task<StagedUpdate> stage(
    QString archivePath, QString prefix, QString expectedVersion, QString currentVersion);

// Moves the staged files over the installed ones, each with one rename, and removes the staging
// folder. When a move fails every file already moved is put back and UpdateError (installFailed)
// is thrown.
void install(const StagedUpdate &update);

// Removes a staged update that will not be installed.
void discard(const StagedUpdate &update);

// Removes the staging folders an earlier run left under the prefix when it ended between unpacking
// and installing. Only while no update of this process is staged.
void discardLeftovers(const QString &prefix);

} // namespace updateinstaller

} // namespace kestrelune
