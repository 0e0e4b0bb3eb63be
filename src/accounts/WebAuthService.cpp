#include "accounts/WebAuthService.h"

#include "accounts/TokenManaging.h"
#include "foundation/AppLogger.h"
#include "foundation/ClientDiagnostics.h"
#include "platform/CryptoLibrary.h"

#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int stateByteCount = 32;

// The first item of that name, percent-decoded; nothing when it is missing or has no "=".
std::optional<QString> queryValue(const QUrlQuery &query, const QString &name)
{
    const QString value = query.queryItemValue(name, QUrl::FullyDecoded);
    if (value.isNull()) {
        return std::nullopt;
    }
    return value;
}

// The bearer-token form of RFC 6750 ("b64token"), with "|" added because the service's own tokens
// are "<id>|<secret>". Anything else (a line break, a space, a control character) would reach the
// "Authorization" header of every later request.
bool isBearerToken(const QString &token)
{
    const auto isTokenCharacter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/' || c == u'|';
    };
    qsizetype end = token.size();
    while (end > 0 && token.at(end - 1) == u'=') {
        --end;
    }
    return end > 0 && std::all_of(token.begin(), token.begin() + end, isTokenCharacter);
}

// A sign-in page's address: absolute and with a host; the two items replace any query it had.
std::optional<QUrl> signInAddress(const QString &text, const QString &state)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    QUrlQuery query;
    query.addQueryItem(u"redirect"_s, u"desktop"_s);
    query.addQueryItem(u"state"_s, state);
    url.setQuery(query);
    return url;
}

} // namespace

WebAuthService::WebAuthService(std::shared_ptr<TokenManaging> tokenManager, std::shared_ptr<AppLogger> appLogger,
    URLOpener openURL, QString webAppURL, QString apiRoot, RandomSource random)
    : m_tokenManager(std::move(tokenManager))
    , m_appLogger(std::move(appLogger))
    , m_openURL(std::move(openURL))
    , m_webAppURL(std::move(webAppURL))
    , m_apiRoot(std::move(apiRoot))
    , m_random(std::move(random))
{
}

std::optional<QByteArray> WebAuthService::secureRandomBytes(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    if (!crypto::library().isLoaded()
        || crypto::RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), byteCount) != 1) {
        return std::nullopt;
    }
    return bytes;
}

QString WebAuthService::generateState(const RandomSource &random)
{
    const std::optional<QByteArray> bytes = random(stateByteCount);
    if (bytes && bytes->size() == stateByteCount) {
        return QString::fromLatin1(bytes->toHex());
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toLower();
}

void WebAuthService::startBrowserSignIn()
{
    const QString state = generateState(m_random);
    m_pendingState = state;
    m_appLogger->log(u"Starting browser sign-in"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"provider"_s, u"web"_s }, { u"stateLength"_s, QString::number(state.size()) } });
    const std::optional<QUrl> address = signInAddress(m_webAppURL + u"/login"_s, state);
    if (!address) {
        failSignInStart(u"Failed to build browser sign-in URL"_s, u"web"_s);
        return;
    }
    openSignInURL(*address);
}

void WebAuthService::startProviderSignIn(const QString &provider)
{
    const QString state = generateState(m_random);
    m_pendingState = state;
    m_appLogger->log(u"Starting browser provider sign-in"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"provider"_s, provider }, { u"stateLength"_s, QString::number(state.size()) } });
    // The provider is one path segment: whatever it holds cannot reshape the address.
    const QString path = u"/auth/redirect/"_s + QString::fromLatin1(QUrl::toPercentEncoding(provider));
    const std::optional<QUrl> address = provider.isEmpty() ? std::nullopt : signInAddress(m_apiRoot + path, state);
    if (!address) {
        failSignInStart(u"Failed to build provider sign-in URL"_s, provider);
        return;
    }
    openSignInURL(*address);
}

void WebAuthService::failSignInStart(const QString &message, const QString &provider)
{
    m_appLogger->log(message, AppLogCategory::auth, AppLogLevel::error, { { u"provider"_s, provider } });
    Q_EMIT webAuthFailed(WebAuthFailure { AuthError(AuthError::Kind::invalidURL).errorDescription() });
    m_pendingState.reset();
}

void WebAuthService::openSignInURL(const QUrl &url)
{
    if (m_openURL(url)) {
        return;
    }
    m_appLogger->log(u"Failed to open browser sign-in URL"_s, AppLogCategory::auth, AppLogLevel::error,
        { { u"urlHost"_s, url.host().isEmpty() ? u"unknown"_s : url.host() } });
    Q_EMIT webAuthFailed(WebAuthFailure { AuthError(AuthError::Kind::browserUnavailable).errorDescription(), url });
}

QCoro::Task<bool> WebAuthService::handleCallback(QUrl url)
{
    // QUrl keeps scheme and host in lower case, so their case cannot matter here.
    if (url.scheme() != callbackScheme || url.host() != callbackHost) {
        co_return false;
    }
    if (!m_pendingState) {
        m_appLogger->log(u"Ignored auth callback without pending state"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"urlHost"_s, url.host() } });
        co_return false;
    }
    m_appLogger->log(u"Received auth callback"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"expectedStateLength"_s, QString::number(m_pendingState->size()) } });

    // This callback settles the pending sign-in whatever comes of it, so one that arrives while the
    // token is being stored finds nothing pending.
    const QString expectedState = *std::exchange(m_pendingState, std::nullopt);
    std::optional<AuthError> failure;
    QString token;
    try {
        token = acceptedToken(url, expectedState);
    } catch (const AuthError &error) {
        failure = error;
    }
    if (!failure) {
        const QPointer<WebAuthService> self(this);
        const bool kept = co_await tokenKept(m_tokenManager, m_appLogger, token);
        if (!self) {
            co_return false;
        }
        // Announcing a sign-in whose token the keyring did not keep would leave a user who seems
        // signed in while every request goes out without a token.
        if (!kept) {
            failure = AuthError(AuthError::Kind::tokenNotStored);
        }
    }
    if (failure) {
        const QString description = failure->errorDescription();
        ClientDiagnostics::printLine(u"❌ Auth callback error: "_s + description);
        m_appLogger->log(
            u"Auth callback failed"_s, AppLogCategory::auth, AppLogLevel::error, { { u"error"_s, description } });
        Q_EMIT webAuthFailed(WebAuthFailure { description });
        co_return false;
    }
    Q_EMIT webAuthSucceeded(WebAuthSuccess { token });
    co_return true;
}

QString WebAuthService::acceptedToken(const QUrl &url, const QString &expectedState)
{
    // QUrl's own error text quotes the whole address, token included, so it is never used.
    if (!url.isValid() || !url.hasQuery()) {
        throw AuthError(AuthError::Kind::invalidURL);
    }
    const QUrlQuery query(url);
    const std::optional<QString> token = queryValue(query, u"token"_s);
    const std::optional<QString> state = queryValue(query, u"state"_s);

    // With two states, which one was checked would depend on the parser, not on the sender.
    const qsizetype stateCount = query.allQueryItemValues(u"state"_s).size();
    if (stateCount > 1) {
        m_appLogger->log(u"Rejected auth callback because state appeared more than once"_s, AppLogCategory::auth,
            AppLogLevel::error, { { u"stateCount"_s, QString::number(stateCount) } });
        throw AuthError(AuthError::Kind::invalidState);
    }
    if (!state || *state != expectedState) {
        m_appLogger->log(u"Rejected auth callback because state did not match"_s, AppLogCategory::auth,
            AppLogLevel::error,
            { { u"expectedStateLength"_s, QString::number(expectedState.size()) },
                { u"receivedStateLength"_s, logLengthText(state) } });
        throw AuthError(AuthError::Kind::invalidState);
    }
    if (!token) {
        m_appLogger->log(
            u"Rejected auth callback because token was missing"_s, AppLogCategory::auth, AppLogLevel::error);
        throw AuthError(AuthError::Kind::noTokenReceived);
    }
    if (!isBearerToken(*token)) {
        m_appLogger->log(
            u"Rejected auth callback because token was not a bearer token"_s, AppLogCategory::auth, AppLogLevel::error);
        throw AuthError(AuthError::Kind::noTokenReceived);
    }
    return *token;
}

QCoro::Task<bool> WebAuthService::tokenKept(
    std::shared_ptr<TokenManaging> tokenManager, std::shared_ptr<AppLogger> appLogger, QString token)
{
    co_await tokenManager->saveToken(token);
    const std::optional<QString> readBack = co_await tokenManager->getToken();
    const bool readBackMatches = readBack == token;
    appLogger->log(u"Auth callback token saved"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"tokenLength"_s, QString::number(token.size()) }, { u"readbackTokenLength"_s, logLengthText(readBack) },
            { u"readbackMatches"_s, logFlagText(readBackMatches) } });
    co_return readBackMatches;
}

} // namespace kestrelune
