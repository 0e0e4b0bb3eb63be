#pragma once

#include "platform/Error.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// What `APIError::unknown` carries: an error from below the client, such as a serialisation
// failure or an HTTP status the client has no case for (empty domain, the status as code).
struct UnderlyingError {
    QString domain;
    qint64 code = 0;
    QString description;

    bool operator==(const UnderlyingError &) const = default;
};

// The REST client's failures. Failures of the HTTP exchange itself are not among them: they
// reach callers as `TransportError`.
class APIError : public Error {
public:
    // The order of the cases is fixed: callers and logs rely on it.
    enum class Kind { serverError, validationError, unknown, networkError, unauthorized, decodingError, invalidURL };

    // Field name to its messages, as the service's error body gives them.
    using FieldErrors = QMap<QString, QStringList>;

    [[nodiscard]] static APIError serverError(const QString &message);
    [[nodiscard]] static APIError validationError(const FieldErrors &errors);
    [[nodiscard]] static APIError unknown(const UnderlyingError &underlying);
    [[nodiscard]] static APIError networkError();
    [[nodiscard]] static APIError unauthorized();
    [[nodiscard]] static APIError decodingError();
    [[nodiscard]] static APIError invalidURL();
    // An answer longer than the `limit` bytes the call accepts, dropped unread: an `unknown` whose
    // underlying error names the answer's size as its domain and the limit as its code.
    [[nodiscard]] static APIError answerTooLarge(qint64 limit);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Payload of `serverError`; empty for the other kinds.
    [[nodiscard]] QString message() const { return m_message; }
    // Payload of `validationError`; empty for the other kinds.
    [[nodiscard]] const FieldErrors &errors() const { return m_errors; }
    // Payload of `unknown`; default for the other kinds.
    [[nodiscard]] const UnderlyingError &underlying() const { return m_underlying; }
    // The HTTP status of the service's refusal it was made from; absent when no status was given.
    [[nodiscard]] std::optional<int> httpStatus() const { return m_httpStatus; }
    [[nodiscard]] APIError withHttpStatus(int status) const;
    // Made by `answerTooLarge`: the service answered, only with more than the call accepts, so the
    // connection is not to blame.
    [[nodiscard]] bool isAnswerTooLarge() const;

    // The user-facing text.
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const APIError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_errors == other.m_errors
            && m_underlying == other.m_underlying;
    }

private:
    explicit APIError(Kind kind);

    Kind m_kind;
    QString m_message;
    FieldErrors m_errors;
    UnderlyingError m_underlying;
    // Not compared: the kind and its payload say what the failure is; the status only where it came from.
    std::optional<int> m_httpStatus;
};

} // namespace kestrelune
