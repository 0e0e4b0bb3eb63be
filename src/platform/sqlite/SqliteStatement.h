#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrelune {

// One prepared statement of a connection. Binding indexes start at 1 and column indexes at 0,
// as in SQLite. Used only on the thread that owns the connection.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *connection, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bind(int index, const QString &value);
    void bind(int index, const std::optional<QString> &value);
    void bind(int index, qint64 value);
    void bind(int index, const std::optional<qint64> &value);
    void bindNull(int index);

    // True while a row is available, false once the statement is done.
    bool step();
    // Runs a statement that returns no rows to its end.
    void run();
    // Ready to run again, with its bindings cleared.
    void reset();

    // -1 when the result has no column of that name.
    [[nodiscard]] int columnIndex(QStringView name) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] QString text(int column) const;
    [[nodiscard]] std::optional<QString> optionalText(int column) const;
    // The stored bytes of a text column, valid until the next step or reset.
    [[nodiscard]] QByteArrayView utf8(int column) const;
    [[nodiscard]] qint64 integer(int column) const;
    [[nodiscard]] std::optional<qint64> optionalInteger(int column) const;

private:
    void check(int resultCode) const;

    sqlite3 *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace kestrelune
