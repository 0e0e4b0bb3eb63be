#include "accounts/UserDefaultsTokenManager.h"

#include "accounts/KeychainTokenManager.h"
#include "foundation/UserDefaults.h"

namespace kestrelune {

UserDefaultsTokenManager::UserDefaultsTokenManager(QString tokenKey, std::shared_ptr<UserDefaults> defaults)
    : m_tokenKey(std::move(tokenKey))
    , m_defaults(std::move(defaults))
    , m_item(secretService.toString(), m_tokenKey, MonotonicClock::system())
{
}

QCoro::Task<void> UserDefaultsTokenManager::saveToken(QString token)
{
    // Token managers report nothing: a caller that must know whether the save took effect reads the
    // token back. The plain-text copy goes either way, as nothing reads it any more.
    removePlainTextCopy();
    static_cast<void>(co_await m_item.store(token.toUtf8(), tokenItemLabel.toString()));
}

QCoro::Task<std::optional<QString>> UserDefaultsTokenManager::getToken() const
{
    const TokenLookup lookup = co_await lookupToken();
    co_return lookup.token;
}

QCoro::Task<void> UserDefaultsTokenManager::deleteToken()
{
    // As for saving: the outcome shows in what getToken() reads.
    removePlainTextCopy();
    static_cast<void>(co_await m_item.clear());
}

QCoro::Task<bool> UserDefaultsTokenManager::hasToken() const
{
    const std::optional<QString> token = co_await getToken();
    co_return token.has_value();
}

QCoro::Task<TokenLookup> UserDefaultsTokenManager::lookupToken() const
{
    const SecretLookup lookup = co_await m_item.lookup();
    co_return tokenFromSecret(lookup);
}

void UserDefaultsTokenManager::forgetFailedLookup()
{
    m_item.forgetFailedLookup();
}

void UserDefaultsTokenManager::removePlainTextCopy()
{
    if (m_defaults->contains(m_tokenKey)) {
        m_defaults->remove(m_tokenKey);
        m_defaults->synchronize();
    }
}

} // namespace kestrelune
