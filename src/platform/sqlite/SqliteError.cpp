/*
 * Turns an SQLite failure into an exception that holds its own copies of the code and texts, so it
 * can outlive the connection, and builds the description shown for it.
 */
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace kestrelune {

SqliteError::SqliteError(int extendedResultCode, QString message, QString statement)
    : m_extendedResultCode(extendedResultCode)
    , m_message(std::move(message))
    , m_statement(std::move(statement))
{
}

SqliteError SqliteError::fromConnection(sqlite3 *connection, int resultCode, QString statement)
{
    // Without a handle there is no stored error to ask for, so the text comes from the code alone.
    if (connection == nullptr) {
        return SqliteError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)), std::move(statement));
    }
    return SqliteError(
        sqlite3_extended_errcode(connection), QString::fromUtf8(sqlite3_errmsg(connection)), std::move(statement));
}

// Shows the primary code: an extended 2067 is masked with 0xff and prints as 19.
QString SqliteError::errorDescription() const
{
    // Statements carry placeholders only, never bound values, so they are safe to show.
    QString description = QStringLiteral("SQLite error %1: %2").arg(QString::number(resultCode()), m_message);
    if (!m_statement.isEmpty()) {
        description += QStringLiteral(" - while executing `%1`").arg(m_statement);
    }
    return description;
}

} // namespace kestrelune
