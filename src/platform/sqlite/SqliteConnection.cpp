#include "platform/sqlite/SqliteConnection.h"

#include "platform/sqlite/SqliteError.h"

#include <QFile>

#include <sqlite3.h>

namespace kestrelune {

SqliteConnection::SqliteConnection(const QString &path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_connection, flags, nullptr);
    if (result != SQLITE_OK) {
        const SqliteError error = SqliteError::fromConnection(m_connection, result);
        sqlite3_close(m_connection);
        throw error;
    }
    sqlite3_extended_result_codes(m_connection, 1);
    try {
        execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    } catch (...) {
        sqlite3_close(m_connection);
        throw;
    }
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close(m_connection);
}

void SqliteConnection::execute(const QString &sql)
{
    char *message = nullptr;
    const int result = sqlite3_exec(m_connection, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const QString text
            = message != nullptr ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(m_connection), text, sql);
    }
}

SqliteStatement SqliteConnection::prepare(const QString &sql)
{
    return SqliteStatement(m_connection, sql);
}

bool SqliteConnection::isInTransaction() const
{
    return sqlite3_get_autocommit(m_connection) == 0;
}

void SqliteConnection::rollback() noexcept
{
    // SQLite may already have rolled back on its own (for instance after a full disk).
    if (isInTransaction()) {
        sqlite3_exec(m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

SqliteConnection::QueryOnlyReset::~QueryOnlyReset()
{
    sqlite3_exec(connection.m_connection, "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
}

} // namespace kestrelune
