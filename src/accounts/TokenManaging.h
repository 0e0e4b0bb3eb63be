#pragma once

#include "accounts/TokenStorageError.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace kestrelune {

// What a read of the token store came to: the token; no token, when the store answered that it
// holds none; or, with `error`, no answer about the token at all.
struct TokenLookup {
    std::optional<QString> token;
    std::optional<TokenStorageError> error;

    bool operator==(const TokenLookup &) const = default;
};

// The one store of the sign-in token. The token is never kept in memory: every read asks the store
// again (reads asked for while one is under way, with no write between, share its answer), so a
// token saved through one holder is seen at once by all others. The operations are
// asynchronous, as the store may take its time to answer; they take effect in the order they were
// asked for. Only `lookupToken` tells why a read failed; the other operations report no error, and a
// caller that must know whether a save took effect reads the token back.
class TokenManaging {
public:
    virtual ~TokenManaging() = default;

    // Replaces any stored token.
    virtual QCoro::Task<void> saveToken(QString token) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> getToken() const = 0;
    virtual QCoro::Task<void> deleteToken() = 0;
    // An empty stored token counts as a token.
    [[nodiscard]] virtual QCoro::Task<bool> hasToken() const = 0;
    // The read behind getToken and hasToken, which both see a failed read as no token.
    [[nodiscard]] virtual QCoro::Task<TokenLookup> lookupToken() const = 0;
    // A read that failed is the answer of every later read, without asking the store, until this is
    // called or a token is saved: the store's time limit is waited out once, not by every request.
    virtual void forgetFailedLookup() = 0;
};

} // namespace kestrelune
