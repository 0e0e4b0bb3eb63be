#pragma once

#include "accounts/KeyringItem.h"
#include "accounts/TokenManaging.h"

#include <QString>

#include <memory>

namespace kestrelune {

class UserDefaults;

// The token manager keyed by a user-defaults key. The token itself never goes into the defaults
// file, which is plain text on disk: it is kept in the Secret Service like the keychain manager's,
// in an item of its own (service `secretService`, account `tokenKey`). A token that an earlier
// version left in the defaults under `tokenKey` is removed at the next save or delete. Writes no
// status lines. The service registrations never hand it out.
class UserDefaultsTokenManager final : public TokenManaging {
public:
    static constexpr QStringView secretService = u"com.kestrelune.app.defaults";

    UserDefaultsTokenManager(QString tokenKey, std::shared_ptr<UserDefaults> defaults);

    [[nodiscard]] const QString &tokenKey() const { return m_tokenKey; }

    QCoro::Task<void> saveToken(QString token) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> getToken() const override;
    QCoro::Task<void> deleteToken() override;
    [[nodiscard]] QCoro::Task<bool> hasToken() const override;
    [[nodiscard]] QCoro::Task<TokenLookup> lookupToken() const override;
    void forgetFailedLookup() override;

private:
    void removePlainTextCopy();

    QString m_tokenKey;
    std::shared_ptr<UserDefaults> m_defaults;
    KeyringItem m_item;
};

} // namespace kestrelune
