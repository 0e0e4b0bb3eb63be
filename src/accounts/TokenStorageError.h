#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// Why the token store could not say whether it holds a token. None of these means signed out: the
// token may well be there, behind a keyring that is locked, silent or not running. The description
// tells the user what to do about it.
class TokenStorageError : public Error {
public:
    enum class Kind {
        // The keyring's collection is locked and was not unlocked.
        locked,
        // The keyring did not answer within the time limit.
        noAnswer,
        // No keyring (Secret Service) on the session bus, or no session bus.
        unavailable,
        // The keyring answered with some other failure.
        failed,
    };

    explicit TokenStorageError(Kind kind);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const TokenStorageError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace kestrelune
