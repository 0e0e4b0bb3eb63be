#pragma once

#include "accounts/TokenManaging.h"
#include "platform/secrets/SecretItem.h"

#include <QString>

namespace kestrelune {

// Keeps the token in one item of the Secret Service (the desktop keyring) whose attributes are
// `service` and `tokenKey` as account; the value is the token's UTF-8 bytes. A save or delete
// writes one status line on the standard output; reads write nothing. Without a reachable Secret
// Service nothing is stored anywhere: there is no plain-text fallback.
class KeychainTokenManager final : public TokenManaging {
public:
    KeychainTokenManager(QString tokenKey, QString service);

    [[nodiscard]] const QString &tokenKey() const { return m_tokenKey; }
    [[nodiscard]] const QString &service() const { return m_service; }

    void saveToken(const QString &token) override;
    [[nodiscard]] std::optional<QString> getToken() const override;
    void deleteToken() override;
    [[nodiscard]] bool hasToken() const override;

private:
    QString m_tokenKey;
    QString m_service;
    SecretItem m_item;
};

// What keyring managers show for a token item.
inline constexpr QStringView tokenItemLabel = u"Kestrelune sign-in token";

// The token as the store keeps it; bytes that are not valid UTF-8 are no token.
[[nodiscard]] std::optional<QString> tokenFromSecret(const SecretLookup &lookup);

} // namespace kestrelune
