#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace kestrelune {

// The one store of the sign-in token. Nothing is kept in memory: every read asks the store again,
// so a token saved through one holder is seen at once by all others. The operations are
// asynchronous, as the store may take its time to answer; they take effect in the order they were
// asked for. No operation reports an error; a caller that must know whether a save took effect
// reads the token back.
class TokenManaging {
public:
    virtual ~TokenManaging() = default;

    // Replaces any stored token.
    virtual QCoro::Task<void> saveToken(QString token) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> getToken() const = 0;
    virtual QCoro::Task<void> deleteToken() = 0;
    // An empty stored token counts as a token.
    [[nodiscard]] virtual QCoro::Task<bool> hasToken() const = 0;
};

} // namespace kestrelune
