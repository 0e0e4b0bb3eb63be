#pragma once

#include "platform/Error.h"

#include <QString>

struct sqlite3;

namespace kestrelune {

// A failure reported by SQLite, passed to callers as it came: the extended result code and
// SQLite's own message, with the statement when one was being run.
class SqliteError : public Error {
public:
    SqliteError(int extendedResultCode, QString message, QString statement = {});

    // The connection's last error, read right after the call that returned `resultCode`.
    [[nodiscard]] static SqliteError fromConnection(sqlite3 *connection, int resultCode, QString statement = {});

    [[nodiscard]] int extendedResultCode() const { return m_extendedResultCode; }
    [[nodiscard]] int resultCode() const { return m_extendedResultCode & 0xff; }
    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] QString errorDescription() const override;

private:
    int m_extendedResultCode;
    QString m_message;
    QString m_statement;
};

} // namespace kestrelune
