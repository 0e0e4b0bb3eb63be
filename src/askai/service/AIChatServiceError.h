#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// The chat client's own failures. Failures of the REST client (building a request, fetching a
// thread) reach callers as its `APIError` unchanged.
class AIChatServiceError : public Error {
public:
    enum class Kind { streamingFailed, decodingError, invalidThreadId };

    // The answer stream broke: the REST client's text for the status the answer was refused with, or
    // the exchange's own failure text.
    [[nodiscard]] static AIChatServiceError streamingFailed(QString message);
    // Carries the description of the error underneath.
    [[nodiscard]] static AIChatServiceError decodingError(QString underlyingDescription);
    [[nodiscard]] static AIChatServiceError invalidThreadId();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // `streamingFailed`'s message or `decodingError`'s underlying description; empty otherwise.
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const AIChatServiceError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    AIChatServiceError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
};

} // namespace kestrelune
