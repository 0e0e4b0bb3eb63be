#pragma once

#include "foundation/AppPaths.h"
#include "platform/sqlite/DatabaseQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrelune {

// Owns the local recordings database: finds its folder, opens the file once, brings the schema
// up to date and hands the open queue to the repository.
class DatabaseManager {
public:
    explicit DatabaseManager(AppPaths paths);

    // Opens and migrates the database once; later calls return at once. Blocks the caller.
    // A file the user may read but not write is opened read-only (the queue says so). Open failures
    // (file system, SQLite; `DatabaseError::diskFull` for a disk with no room left) are thrown and
    // leave the manager closed, so a later call tries again; a
    // failed migration is thrown too but leaves the manager open with the schema of the last
    // migration that succeeded, and is retried only by the next process.
    void initialize();

    // The database file, after making sure its folder exists: the folder owner-only (0700), the file
    // created owner-only (0600) and an existing one tightened with its write-ahead log's files.
    // Throws the file system's error when the folder cannot be had.
    [[nodiscard]] QString databaseURL() const;

    // The open queue; `DatabaseError::notInitialized` while nothing has been opened.
    [[nodiscard]] std::shared_ptr<DatabaseQueue> databaseQueue() const;

private:
    AppPaths m_paths;
    std::atomic<std::shared_ptr<DatabaseQueue>> m_dbQueue;
    std::mutex m_initLock;
};

} // namespace kestrelune
