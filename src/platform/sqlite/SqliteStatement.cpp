/*
 * Compiles one SQL statement and carries it through SQLite's cycle of binding, stepping, reading
 * columns and resetting. Failures of preparing, binding and stepping are thrown as SqliteError.
 * Column reads need a current row, so they follow a step() that returned true. Once stepped, the
 * statement needs reset() before the next bind, which SQLite refuses otherwise. The connection is
 * borrowed and has to stay open while the statement lives.
 */
#include "platform/sqlite/SqliteStatement.h"

#include "platform/sqlite/SqliteError.h"

#include <QAnyStringView>

#include <sqlite3.h>

#include <utility>

namespace kestrelune {

SqliteStatement::SqliteStatement(sqlite3 *connection, const QString &sql)
    : m_connection(connection)
{
    const QByteArray utf8 = sql.toUtf8();
    const int result = sqlite3_prepare_v2(connection, utf8.constData(), int(utf8.size()), &m_statement, nullptr);
    if (result != SQLITE_OK) {
        // A throwing constructor gets no destructor call, so the handle is given up here. SQLite
        // leaves it null on failure, and finalizing null does nothing, so the connection still
        // holds the error for the next line.
        sqlite3_finalize(m_statement);
        throw SqliteError::fromConnection(connection, result, sql);
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Without this test, self-assignment would finalize the statement and then keep the dangling
    // pointer.
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

void SqliteStatement::bind(int index, const QString &value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as this buffer ends with the call. A null
    // QString is stored as empty text; NULL takes an empty optional or bindNull().
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text64(
        m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqliteStatement::bind(int index, const std::optional<QString> &value)
{
    if (value) {
        bind(index, *value);
    } else {
        bindNull(index);
    }
}

void SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, index, value));
}

void SqliteStatement::bind(int index, const std::optional<qint64> &value)
{
    if (value) {
        bind(index, *value);
    } else {
        bindNull(index);
    }
}

void SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement, index));
}

bool SqliteStatement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Taken before the reset, while the connection still holds this step's failure.
    const SqliteError error
        = SqliteError::fromConnection(m_connection, result, QString::fromUtf8(sqlite3_sql(m_statement)));
    // A failed step leaves the statement needing a reset before it may run again.
    sqlite3_reset(m_statement);
    throw error;
}

void SqliteStatement::run()
{
    while (step()) { }
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnIndex(QStringView name) const
{
    const int count = sqlite3_column_count(m_statement);
    for (int column = 0; column < count; ++column) {
        // Case matters, and of several columns with one name the first wins.
        if (QAnyStringView::equal(name, QUtf8StringView(sqlite3_column_name(m_statement, column)))) {
            return column;
        }
    }
    return -1;
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString SqliteStatement::text(int column) const
{
    return QString::fromUtf8(utf8(column));
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

QByteArrayView SqliteStatement::utf8(int column) const
{
    // The text call comes first because it may convert the value to UTF-8; the byte count then
    // measures the converted form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(data, sqlite3_column_bytes(m_statement, column));
}

// NULL reads as 0 here, which is why optionalInteger() asks isNull() first.
qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::optional<qint64> SqliteStatement::optionalInteger(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

void SqliteStatement::check(int resultCode) const
{
    if (resultCode != SQLITE_OK) {
        throw SqliteError::fromConnection(m_connection, resultCode, QString::fromUtf8(sqlite3_sql(m_statement)));
    }
}

} // namespace kestrelune
