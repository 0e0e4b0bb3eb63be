#pragma once

#include "platform/sqlite/SqliteStatement.h"

#include <QString>

#include <type_traits>
#include <utility>

struct sqlite3;

namespace kestrelune {

enum class SqliteAccess {
    // Opens or creates the file and switches it to write-ahead logging.
    readWrite,
    // Reads an existing file and writes nothing, not even the write-ahead log's companion files, so
    // a file in a folder the user may not write can still be read.
    readOnly,
};

// One SQLite connection, used by one thread at a time (the database queue's worker).
class SqliteConnection {
public:
    // A file that is not a database, or that cannot be read, fails here rather than at the first query;
    // so does a disk too full for the write-ahead log's shared-memory index (SQLITE_FULL), which would
    // otherwise end the process at the first read.
    explicit SqliteConnection(const QString &path, SqliteAccess access = SqliteAccess::readWrite);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Runs one or more statements that take no parameters.
    void execute(const QString &sql);
    [[nodiscard]] SqliteStatement prepare(const QString &sql);

    // True when the file can only be read: opened so, or opened for writing but write-protected.
    [[nodiscard]] bool isReadOnly() const;

    // Runs `work` in a write transaction: committed when it returns, rolled back when it or the
    // commit throws, so a failed unit leaves the database as it was.
    template <typename Work> auto inWriteTransaction(Work &&work) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        execute(QStringLiteral("BEGIN IMMEDIATE"));
        return finishTransaction(std::forward<Work>(work), QStringLiteral("COMMIT"));
    }

    // Runs `work` in a read transaction with writes refused, so one read sees one state of the file.
    // It ends by rolling back, as a read has nothing to keep: SQLite refuses to commit a transaction
    // in which a statement met a damaged page, so a read that worked around the damage would still
    // fail at its very end.
    template <typename Work> auto inReadTransaction(Work &&work) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        execute(QStringLiteral("PRAGMA query_only = 1"));
        const QueryOnlyReset queryOnlyReset { *this };
        execute(QStringLiteral("BEGIN DEFERRED"));
        return finishTransaction(std::forward<Work>(work), QStringLiteral("ROLLBACK"));
    }

private:
    struct QueryOnlyReset {
        SqliteConnection &connection;
        ~QueryOnlyReset();
    };

    template <typename Work>
    auto finishTransaction(Work &&work, const QString &end) -> std::invoke_result_t<Work, SqliteConnection &>
    {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work, SqliteConnection &>>) {
                std::forward<Work>(work)(*this);
                execute(end);
            } else {
                auto result = std::forward<Work>(work)(*this);
                execute(end);
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    void open(const QByteArray &name, int flags);
    void openForReading(const QString &path);
    void close() noexcept;
    [[nodiscard]] bool isInTransaction() const;
    void rollback() noexcept;

    sqlite3 *m_connection = nullptr;
};

} // namespace kestrelune
