#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A failure of the realtime database: a path it cannot address, a listener the database ended or
// whose stream broke its framing, or a request it refused or never answered. Descriptions never
// carry the request's address, which may hold the credential.
class RealtimeDatabaseError : public Error {
public:
    enum class Kind {
        // The path has an empty, "." or ".." segment.
        invalidPath,
        // The database ended a listener ("cancel") or refused the read (401, 403).
        permissionDenied,
        // The credential a listener used is no longer valid ("auth_revoked").
        authRevoked,
        // Any other answer that is not a success.
        requestFailed,
        // No answer at all.
        networkError,
        // A listener's stream sent a line or an event longer than the client reads.
        eventTooLarge,
    };

    RealtimeDatabaseError(Kind kind, QString message, int statusCode = 0);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The database's own reason when it gave one; for `eventTooLarge`, the limit passed.
    [[nodiscard]] const QString &message() const { return m_message; }
    // The HTTP status for answers that carried one, else 0.
    [[nodiscard]] int statusCode() const { return m_statusCode; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const RealtimeDatabaseError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_statusCode == other.m_statusCode;
    }

private:
    Kind m_kind;
    QString m_message;
    int m_statusCode;
};

} // namespace kestrelune
