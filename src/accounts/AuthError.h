#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// Why a browser or provider sign-in failed; the description is the text the sign-in screens show.
class AuthError : public Error {
public:
    enum class Kind {
        invalidURL,
        // The sign-in address is sound but no web browser could be opened for it.
        browserUnavailable,
        invalidState,
        noTokenReceived,
        // The token arrived but the keyring did not keep it (no Secret Service, or a locked one).
        tokenNotStored,
    };

    explicit AuthError(Kind kind);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const AuthError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace kestrelune
