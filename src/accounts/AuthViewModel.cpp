#include "accounts/AuthViewModel.h"

#include "accounts/AccountEventBus.h"
#include "accounts/AuthServiceProtocol.h"
#include "accounts/TokenManaging.h"
#include "accounts/UserSessionManager.h"
#include "accounts/WebAuthService.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthViewModel::Services AuthViewModel::Services::resolve(ServiceContainer &container)
{
    Services services;
    services.defaults = container.resolve(servicekey::userDefaults);
    services.events = container.resolve(servicekey::accountEventBus);
    services.authService = container.resolve(servicekey::authService);
    services.webAuthService = container.resolve(servicekey::webAuthService);
    services.tokenManager = container.resolve(servicekey::tokenManager);
    services.userSessionManager = container.resolve(servicekey::userSessionManager);
    services.appLogger = container.resolve(servicekey::appLogger);
    services.postHogAnalytics = container.resolve(servicekey::postHogAnalytics);
    return services;
}

AuthViewModel::AuthViewModel(Services services, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(services.defaults))
    , m_events(std::move(services.events))
    , m_authService(std::move(services.authService))
    , m_webAuthService(std::move(services.webAuthService))
    , m_tokenManager(std::move(services.tokenManager))
    , m_userSessionManager(std::move(services.userSessionManager))
    , m_appLogger(std::move(services.appLogger))
    , m_postHogAnalytics(std::move(services.postHogAnalytics))
    , m_sleep(std::move(services.sleep))
{
    connect(m_webAuthService.get(), &WebAuthService::webAuthSucceeded, this, &AuthViewModel::handleWebAuthSuccess);
    connect(m_webAuthService.get(), &WebAuthService::webAuthFailed, this, &AuthViewModel::handleWebAuthFailure);
    m_storedTokenUnreadable = m_events->storedTokenUnreadable.subscribe(
        [this](const StoredTokenUnreadableEvent &event) { reportRequestHeldBack(event.error); });
    m_isCheckingStoredToken = true;
    startDetached(checkStoredToken());
}

QCoro::Task<void> AuthViewModel::checkStoredToken()
{
    const QPointer<AuthViewModel> self(this);
    const quint64 generation = m_accountGeneration;
    const auto tokens = m_tokenManager;
    const TokenLookup stored = co_await tokens->lookupToken();
    if (!self) {
        co_return;
    }
    // An account let go meanwhile is not brought back by the answer about it.
    if (generation == m_accountGeneration) {
        if (stored.error) {
            reportStoredTokenUnreadable(*stored.error);
        } else if (m_isAuthenticated) {
            setStoredTokenError(std::nullopt);
            if (!stored.token) {
                logout();
            }
        } else {
            setStoredTokenError(std::nullopt);
            decideSignInOnLaunch(stored.token.has_value());
        }
    }
    setIsCheckingStoredToken(false);
    if (!m_hasCheckedStoredToken) {
        m_hasCheckedStoredToken = true;
        Q_EMIT storedTokenChecked();
    }
}

// The keyring may hold the token all the same: nothing is decided and nothing removed, neither the
// token nor a pending verification's flag, until a read gets an answer.
void AuthViewModel::reportStoredTokenUnreadable(const TokenStorageError &error)
{
    m_appLogger->log(u"Stored auth token could not be read"_s, AppLogCategory::auth, AppLogLevel::error,
        { { u"error"_s, error.errorDescription() } });
    setStoredTokenError(error);
}

// Only a signed-in user's requests are held back for the keyring. A read under way reports its own
// answer, and a reason already shown is not logged again for each request that meets it.
void AuthViewModel::reportRequestHeldBack(const TokenStorageError &error)
{
    if (m_isAuthenticated && !m_isCheckingStoredToken && m_storedTokenError != error) {
        reportStoredTokenUnreadable(error);
    }
}

void AuthViewModel::checkStoredTokenAgain()
{
    if (!m_storedTokenError || m_isCheckingStoredToken) {
        return;
    }
    m_tokenManager->forgetFailedLookup();
    setIsCheckingStoredToken(true);
    startDetached(checkStoredToken());
}

void AuthViewModel::decideSignInOnLaunch(bool hasToken)
{
    // A flag without its token is left over from an interrupted verification.
    if (!hasToken && isPendingVerificationSession()) {
        m_defaults->remove(defaultskey::pendingVerificationAuth);
    }
    if (hasToken && !isPendingVerificationSession()) {
        m_appLogger->log(u"Existing auth token found on launch"_s, AppLogCategory::auth, AppLogLevel::info,
            { { u"hasCachedUser"_s, logFlagText(loadCachedUser().has_value()) } });
        setIsAuthenticated(true);
        setCurrentUserValue(loadCachedUser());
        if (m_currentUser) {
            m_userSessionManager->setCurrentUserId(m_currentUser->id);
            m_postHogAnalytics->identify(
                AnalyticsUser { m_currentUser->id, m_currentUser->email, m_currentUser->name });
        }
        return;
    }
    m_appLogger->log(u"No usable auth token on launch"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"hasToken"_s, logFlagText(hasToken) },
            { u"isPendingVerificationSession"_s, logFlagText(isPendingVerificationSession()) } });
}

AuthViewModel::~AuthViewModel()
{
    m_resendCooldownTask.cancel();
}

bool AuthViewModel::isLoading() const
{
    return std::any_of(m_busy.begin(), m_busy.end(), [](bool flag) { return flag; });
}

void AuthViewModel::setBusy(Busy flag, bool value)
{
    bool &field = m_busy[static_cast<std::size_t>(flag)];
    if (field == value) {
        return;
    }
    const bool wasLoading = isLoading();
    field = value;
    switch (flag) {
    case Busy::browser:
        Q_EMIT isBrowserLoadingChanged();
        break;
    case Busy::google:
        Q_EMIT isGoogleLoadingChanged();
        break;
    case Busy::apple:
        Q_EMIT isAppleLoadingChanged();
        break;
    case Busy::emailChecking:
        Q_EMIT isEmailCheckingChanged();
        break;
    case Busy::emailAuth:
        Q_EMIT isEmailAuthLoadingChanged();
        break;
    case Busy::registering:
        Q_EMIT isRegisteringChanged();
        break;
    case Busy::verifyingOTP:
        Q_EMIT isVerifyingOTPChanged();
        break;
    case Busy::resendingOTP:
        Q_EMIT isResendingOTPChanged();
        break;
    }
    if (isLoading() != wasLoading) {
        Q_EMIT isLoadingChanged();
    }
}

void AuthViewModel::setErrorMessage(const std::optional<QString> &message)
{
    // The address to copy belongs to the error it came with; any new message replaces both.
    setManualSignInURL(std::nullopt);
    if (m_errorMessage != message) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
    }
}

void AuthViewModel::setManualSignInURL(const std::optional<QUrl> &url)
{
    if (m_manualSignInURL != url) {
        m_manualSignInURL = url;
        Q_EMIT manualSignInURLChanged();
    }
}

void AuthViewModel::setInfoMessage(const std::optional<QString> &message)
{
    if (m_infoMessage != message) {
        m_infoMessage = message;
        Q_EMIT infoMessageChanged();
    }
}

void AuthViewModel::setEmail(const QString &email)
{
    if (m_email != email) {
        m_email = email;
        Q_EMIT emailChanged();
    }
}

void AuthViewModel::setName(const QString &name)
{
    if (m_name != name) {
        m_name = name;
        Q_EMIT nameChanged();
    }
}

void AuthViewModel::setPassword(const QString &password)
{
    if (m_password != password) {
        m_password = password;
        Q_EMIT passwordChanged();
    }
}

void AuthViewModel::setOtpCode(const QString &otpCode)
{
    if (m_otpCode != otpCode) {
        m_otpCode = otpCode;
        Q_EMIT otpCodeChanged();
    }
}

void AuthViewModel::setEmailExists(std::optional<bool> exists)
{
    if (m_emailExists != exists) {
        m_emailExists = exists;
        Q_EMIT emailExistsChanged();
    }
}

void AuthViewModel::setEmailFlowRoute(EmailFlowRoute route)
{
    if (m_emailFlowRoute != route) {
        m_emailFlowRoute = route;
        Q_EMIT emailFlowRouteChanged();
    }
}

void AuthViewModel::setIsAuthenticated(bool authenticated)
{
    // Whoever signs in has a token the keyring answered for.
    if (authenticated) {
        setStoredTokenError(std::nullopt);
    }
    if (m_isAuthenticated != authenticated) {
        m_isAuthenticated = authenticated;
        Q_EMIT isAuthenticatedChanged();
    }
}

void AuthViewModel::setStoredTokenError(const std::optional<TokenStorageError> &error)
{
    if (m_storedTokenError != error) {
        m_storedTokenError = error;
        Q_EMIT storedTokenErrorChanged();
    }
}

void AuthViewModel::setIsCheckingStoredToken(bool checking)
{
    if (m_isCheckingStoredToken != checking) {
        m_isCheckingStoredToken = checking;
        Q_EMIT isCheckingStoredTokenChanged();
    }
}

void AuthViewModel::setCurrentUserValue(const std::optional<User> &user)
{
    if (m_currentUser != user) {
        m_currentUser = user;
        Q_EMIT currentUserChanged();
    }
}

void AuthViewModel::setResendCooldownRemaining(qint64 seconds)
{
    if (m_resendCooldownRemaining != seconds) {
        m_resendCooldownRemaining = seconds;
        Q_EMIT resendCooldownRemainingChanged();
    }
}

bool AuthViewModel::isPendingVerificationSession() const
{
    return m_defaults->get(defaultskey::pendingVerificationAuth) == true;
}

void AuthViewModel::setCurrentUser(const User &user)
{
    setCurrentUserValue(user);
    m_userSessionManager->setCurrentUserId(user.id);
    cacheUser(user);
    m_postHogAnalytics->identify(AnalyticsUser { user.id, user.email, user.name });
}

std::optional<User> AuthViewModel::loadCachedUser()
{
    const std::optional<QByteArray> data = m_defaults->get(defaultskey::cachedCurrentUser);
    if (!data) {
        return std::nullopt;
    }
    try {
        return decodeJSON<User>(*data);
    } catch (const DecodingError &) {
        // A cache that no longer decodes is worthless; the next fetch of the user replaces it.
        m_defaults->remove(defaultskey::cachedCurrentUser);
        return std::nullopt;
    }
}

void AuthViewModel::cacheUser(const User &user)
{
    m_defaults->set(defaultskey::cachedCurrentUser, QJsonDocument(user.toJSON()).toJson(QJsonDocument::Compact));
}

void AuthViewModel::resetLoadingStates()
{
    for (const Busy flag : { Busy::browser, Busy::google, Busy::apple, Busy::emailChecking, Busy::emailAuth,
             Busy::registering, Busy::verifyingOTP, Busy::resendingOTP }) {
        setBusy(flag, false);
    }
}

} // namespace kestrelune
