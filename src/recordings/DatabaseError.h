#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// Failures of the database layer itself; SQLite and file-system failures reach callers unchanged.
class DatabaseError : public Error {
public:
    enum class Kind { operationFailed, notInitialized, readOnly };

    [[nodiscard]] static DatabaseError operationFailed(const QString &message);
    [[nodiscard]] static DatabaseError notInitialized();
    // A write to a database that could be opened only for reading.
    [[nodiscard]] static DatabaseError readOnly();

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
