/*
 * Builds the database layer's errors through named factories and turns each kind into its
 * description, with only `operationFailed` bringing its own text.
 */
#include "recordings/DatabaseError.h"

namespace kestrelune {

DatabaseError::DatabaseError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

DatabaseError DatabaseError::operationFailed(const QString &message)
{
    return { Kind::operationFailed, message };
}

DatabaseError DatabaseError::notInitialized()
{
    // Equality compares the message too, so leaving it empty makes two errors of this kind equal.
    return { Kind::notInitialized, {} };
}

DatabaseError DatabaseError::readOnly()
{
    return { Kind::readOnly, {} };
}

DatabaseError DatabaseError::diskFull()
{
    return { Kind::diskFull, {} };
}

QString DatabaseError::errorDescription() const
{
    // Without a default case, compilers can warn when a new kind has no text here.
    switch (m_kind) {
    case Kind::operationFailed:
        return m_message;
    case Kind::notInitialized:
        return QStringLiteral("Database not initialized. Call DatabaseManager.initialize() first.");
    case Kind::readOnly:
        return QStringLiteral("The local notes database can only be read, so this change was not saved.");
    case Kind::diskFull:
        return QStringLiteral("The disk is full, so the notes kept on this computer could not be opened. Free some "
                              "space on the disk, then quit Kestrelune and open it again.");
    }
    // Reached only for a value outside `Kind`, since each case returns.
    return {};
}

} // namespace kestrelune
