#include "platform/sqlite/SqliteConnection.h"

#include "platform/sqlite/BackedSharedMemory.h"
#include "platform/sqlite/SqliteError.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace kestrelune {
namespace {

// Open parameters reach SQLite only inside a URI.
QByteArray fileURI(const QString &path, const char *parameters)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + '?' + parameters;
}

} // namespace

SqliteConnection::SqliteConnection(const QString &path, SqliteAccess access)
{
    if (access == SqliteAccess::readOnly) {
        openForReading(path);
        return;
    }
    open(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    } catch (...) {
        close();
        throw;
    }
}

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::open(const QByteArray &name, int flags)
{
    const int result
        = sqlite3_open_v2(name.constData(), &m_connection, flags | SQLITE_OPEN_NOMUTEX, backedSharedMemoryFileSystem());
    if (result != SQLITE_OK) {
        const SqliteError error = SqliteError::fromConnection(m_connection, result);
        close();
        throw error;
    }
    sqlite3_extended_result_codes(m_connection, 1);
}

void SqliteConnection::openForReading(const QString &path)
{
    // The schema is read first, so a file that cannot be read fails here.
    const QString firstRead = QStringLiteral("SELECT count(*) FROM sqlite_schema");
    open(fileURI(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    try {
        execute(firstRead);
        return;
    } catch (const SqliteError &error) {
        close();
        if (error.resultCode() != SQLITE_READONLY && error.resultCode() != SQLITE_CANTOPEN) {
            throw;
        }
    }
    // A write-ahead log file needs its shared-memory file, which a read-only folder cannot take.
    // Without it SQLite reads only a file declared unchanging: changes the log held and had not yet
    // copied into the file stay unread, and a writer elsewhere could show this reader torn pages.
    open(fileURI(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    try {
        execute(firstRead);
    } catch (...) {
        close();
        throw;
    }
}

void SqliteConnection::close() noexcept
{
    sqlite3_close(m_connection);
    m_connection = nullptr;
}

bool SqliteConnection::isReadOnly() const
{
    return sqlite3_db_readonly(m_connection, "main") == 1;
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
    // A rollback of its own, made while statements of the full-text index were still running, can
    // leave the file's read transaction open, and with it the failure of a write the disk refused:
    // the next statement would fail with that error. Ending the transaction lets the failure go.
    if (sqlite3_txn_state(m_connection, nullptr) != SQLITE_TXN_NONE) {
        sqlite3_exec(m_connection, "BEGIN; ROLLBACK", nullptr, nullptr, nullptr);
    }
}

SqliteConnection::QueryOnlyReset::~QueryOnlyReset()
{
    sqlite3_exec(connection.m_connection, "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
}

} // namespace kestrelune
