#pragma once

#include <QString>

#include <optional>

namespace kestrelune {

// The one store of the sign-in token. Nothing is kept in memory: every read asks the store again,
// so a token saved through one holder is seen at once by all others. No operation reports an
// error; a caller that must know whether a save took effect reads the token back.
class TokenManaging {
public:
    virtual ~TokenManaging() = default;

    // Replaces any stored token.
    virtual void saveToken(const QString &token) = 0;
    [[nodiscard]] virtual std::optional<QString> getToken() const = 0;
    virtual void deleteToken() = 0;
    // An empty stored token counts as a token.
    [[nodiscard]] virtual bool hasToken() const = 0;
};

} // namespace kestrelune
