#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// Failures of the database layer itself; SQLite and file-system failures reach callers unchanged, but
// for a full disk at opening, which the user is told of in these words.
class DatabaseError : public Error {
public:
    enum class Kind { operationFailed, notInitialized, readOnly, diskFull };

    [[nodiscard]] static DatabaseError operationFailed(const QString &message);
    [[nodiscard]] static DatabaseError notInitialized();
    // A write to a database that could be opened only for reading.
    [[nodiscard]] static DatabaseError readOnly();
    // The file could not be opened because its disk has no room left for what opening writes.
    [[nodiscard]] static DatabaseError diskFull();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Payload of `operationFailed`; empty for the other kinds.
    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const DatabaseError &other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    DatabaseError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
};

} // namespace kestrelune
