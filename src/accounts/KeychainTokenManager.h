#pragma once

#include "accounts/KeyringItem.h"
#include "accounts/TokenManaging.h"
#include "foundation/MonotonicClock.h"
#include "platform/secrets/SecretItem.h"

#include <QString>

#include <memory>

namespace kestrelune {

// Keeps the token in one item of the Secret Service (the desktop keyring) whose attributes are
// `service` and `tokenKey` as account; the value is the token's UTF-8 bytes. A save or delete
// writes one status line on the standard output; reads write nothing. Without a reachable Secret
// Service nothing is stored anywhere: there is no plain-text fallback. A keyring that does not
// answer within the time limit (`KeyringItem`) counts as failing: a save or delete reports -5, a read
// gives no token and `lookupToken` says that the keyring did not answer.
class KeychainTokenManager final : public TokenManaging {
public:
    // The time limit runs on the clock.
    KeychainTokenManager(
        QString tokenKey, QString service, std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());

    [[nodiscard]] const QString &tokenKey() const { return m_tokenKey; }
    [[nodiscard]] const QString &service() const { return m_service; }

    QCoro::Task<void> saveToken(QString token) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> getToken() const override;
    QCoro::Task<void> deleteToken() override;
    [[nodiscard]] QCoro::Task<bool> hasToken() const override;
    [[nodiscard]] QCoro::Task<TokenLookup> lookupToken() const override;
    void forgetFailedLookup() override;

private:
    QString m_tokenKey;
    QString m_service;
    KeyringItem m_item;
};

// What keyring managers show for a token item.
inline constexpr QStringView tokenItemLabel = u"Kestrelune sign-in token";

// The token as the store keeps it; bytes that are not valid UTF-8 are no token. Only a keyring that
// answered "not found" holds no token; any other failure is an error, the token may still be there.
[[nodiscard]] TokenLookup tokenFromSecret(const SecretLookup &lookup);

} // namespace kestrelune
