#include "accounts/KeychainTokenManager.h"

#include "foundation/ClientDiagnostics.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace kestrelune {

TokenLookup tokenFromSecret(const SecretLookup &lookup)
{
    switch (lookup.status) {
    case SecretStatus::success:
        break;
    case SecretStatus::itemNotFound:
        return {};
    case SecretStatus::locked:
        return { std::nullopt, TokenStorageError(TokenStorageError::Kind::locked) };
    case SecretStatus::noAnswer:
        return { std::nullopt, TokenStorageError(TokenStorageError::Kind::noAnswer) };
    case SecretStatus::serviceUnavailable:
        return { std::nullopt, TokenStorageError(TokenStorageError::Kind::unavailable) };
    case SecretStatus::failed:
        return { std::nullopt, TokenStorageError(TokenStorageError::Kind::failed) };
    }
    if (!lookup.secret) {
        return {};
    }
    // The bytes exactly as stored: a leading byte-order mark stays part of the token.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = decoder.decode(*lookup.secret);
    if (decoder.hasError()) {
        return {};
    }
    return { token, std::nullopt };
}

KeychainTokenManager::KeychainTokenManager(QString tokenKey, QString service, std::shared_ptr<MonotonicClock> clock)
    : m_tokenKey(std::move(tokenKey))
    , m_service(std::move(service))
    , m_item(m_service, m_tokenKey, std::move(clock))
{
}

// Nothing of the manager is touched once a call has been made: the calls hold what they need.
QCoro::Task<void> KeychainTokenManager::saveToken(QString token)
{
    const SecretStatus status = co_await m_item.store(token.toUtf8(), tokenItemLabel.toString());
    if (status != SecretStatus::success) {
        ClientDiagnostics::printLine(u"❌ Failed to save token: "_s + QString::number(secretStatusCode(status)));
        co_return;
    }
    ClientDiagnostics::printLine(u"✅ Token saved to Keychain"_s);
}

QCoro::Task<std::optional<QString>> KeychainTokenManager::getToken() const
{
    const TokenLookup lookup = co_await lookupToken();
    co_return lookup.token;
}

QCoro::Task<void> KeychainTokenManager::deleteToken()
{
    const SecretStatus status = co_await m_item.clear();
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) {
        ClientDiagnostics::printLine(u"❌ Failed to delete token: "_s + QString::number(secretStatusCode(status)));
        co_return;
    }
    ClientDiagnostics::printLine(u"✅ Token deleted from Keychain"_s);
}

QCoro::Task<bool> KeychainTokenManager::hasToken() const
{
    const std::optional<QString> token = co_await getToken();
    co_return token.has_value();
}

QCoro::Task<TokenLookup> KeychainTokenManager::lookupToken() const
{
    const SecretLookup lookup = co_await m_item.lookup();
    co_return tokenFromSecret(lookup);
}

void KeychainTokenManager::forgetFailedLookup()
{
    m_item.forgetFailedLookup();
}

} // namespace kestrelune
