#include "accounts/UserDefaultsTokenManager.h"

#include "accounts/KeychainTokenManager.h"
#include "foundation/UserDefaults.h"

namespace kestrelune {

UserDefaultsTokenManager::UserDefaultsTokenManager(QString tokenKey, std::shared_ptr<UserDefaults> defaults)
    : m_tokenKey(std::move(tokenKey))
    , m_defaults(std::move(defaults))
    , m_item(secretService.toString(), m_tokenKey)
{
}

void UserDefaultsTokenManager::saveToken(const QString &token)
{
    // Token managers report nothing: a caller that must know whether the save took effect reads the
    // token back. The plain-text copy goes either way, as nothing reads it any more.
    static_cast<void>(m_item.store(token.toUtf8(), tokenItemLabel.toString()));
    removePlainTextCopy();
}

std::optional<QString> UserDefaultsTokenManager::getToken() const
{
    return tokenFromSecret(m_item.lookup());
}

void UserDefaultsTokenManager::deleteToken()
{
    // As for saving: the outcome shows in what getToken() reads.
    static_cast<void>(m_item.clear());
    removePlainTextCopy();
}

bool UserDefaultsTokenManager::hasToken() const
{
    return getToken().has_value();
}

void UserDefaultsTokenManager::removePlainTextCopy()
{
    if (m_defaults->contains(m_tokenKey)) {
        m_defaults->remove(m_tokenKey);
        m_defaults->synchronize();
    }
}

} // namespace kestrelune
