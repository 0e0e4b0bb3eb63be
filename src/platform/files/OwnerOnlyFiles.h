#pragma once

#include <QFileDevice>
#include <QString>

// User data (notes, recordings, logs) is private to its owner whatever the umask: folders 0700,
// files 0600. The mode is set when a thing is created, and tightened on our own folders and files
// that an earlier version left readable by others. Symbolic links are never followed for the
// tightening. Callable from any thread.
namespace kestrelune::ownerOnly {

// The permissions to pass to `QFile::open` when it may create the file.
inline constexpr QFileDevice::Permissions filePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the folder and every missing parent with mode 0700 and sets the folder itself to 0700.
// False when the folder could not be created or is not a folder (a symbolic link included).
[[nodiscard]] bool makeFolder(const QString &path);

// Sets an existing regular file to mode 0600; true when there is nothing to tighten (no file).
// False when the path is not a regular file or its mode could not be set.
bool restrictFile(const QString &path);

// Readies an SQLite database file for its first connection in this process: creates it empty with
// mode 0600 when there is none (a symbolic link is left as it is), since SQLite gives its write-ahead
// log's files the mode of the database file, and tightens it and those files. Best effort: SQLite
// reports what matters. Never once the process has the file open: POSIX locks belong to the process,
// so closing any descriptor of the file drops every lock SQLite holds on it, and another process
// that reads the file then takes the write-ahead log away from under the connection.
void prepareDatabaseFile(const QString &path);

} // namespace kestrelune::ownerOnly
