#include "accounts/AuthViewModel.h"

#include "accounts/AccountEventBus.h"
#include "accounts/AuthServiceProtocol.h"
#include "accounts/TokenManaging.h"
#include "accounts/UserSessionManager.h"
#include "accounts/WebAuthService.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/APIError.h"
#include "foundation/AppLogger.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// What a request came to: its value, or the failure it ended with.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T> QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

bool isUnauthorized(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

// The whole trimmed address must match; the part after the last dot takes 2 to 64 letters.
bool isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}"_s));
    return pattern.match(email).hasMatch();
}

// Six user-perceived characters, each starting with a numeric code point (digits of any script,
// vulgar fractions and the like).
bool isValidCode(const QString &code)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, code);
    int count = 0;
    qsizetype start = 0;
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        char32_t first = code.at(start).unicode();
        if (code.at(start).isHighSurrogate() && start + 1 < end && code.at(start + 1).isLowSurrogate()) {
            first = QChar::surrogateToUcs4(code.at(start), code.at(start + 1));
        }
        if (!QChar::isNumber(first)) {
            return false;
        }
        ++count;
        start = end;
    }
    return count == 6;
}

const QString emptyEmailMessage = u"Please enter your email"_s;
const QString invalidEmailMessage = u"Please enter a valid email address"_s;

QCoro::Task<void> sendSignOutRequest(std::shared_ptr<APIClientProtocol> client, std::shared_ptr<AppLogger> logger)
{
    const auto outcome = co_await settle(client->request<EmptyResponse>(u"/auth/logout"_s, HTTPMethod::post));
    if (outcome.failure) {
        logger->log(u"Logout request failed"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"error"_s, describeError(outcome.failure) } });
    }
}

} // namespace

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
    startDetached(checkStoredToken());
}

QCoro::Task<void> AuthViewModel::checkStoredToken()
{
    const QPointer<AuthViewModel> self(this);
    const quint64 generation = m_accountGeneration;
    const auto tokens = m_tokenManager;
    const bool hasToken = co_await tokens->hasToken();
    if (!self) {
        co_return;
    }
    // An account let go meanwhile is not brought back by the answer about it.
    if (generation == m_accountGeneration) {
        decideSignInOnLaunch(hasToken);
    }
    m_hasCheckedStoredToken = true;
    Q_EMIT storedTokenChecked();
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
    if (m_errorMessage != message) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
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
    if (m_isAuthenticated != authenticated) {
        m_isAuthenticated = authenticated;
        Q_EMIT isAuthenticatedChanged();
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

QCoro::Task<bool> AuthViewModel::storeToken(QString token) const
{
    const auto tokens = m_tokenManager;
    co_await tokens->saveToken(token);
    const std::optional<QString> readBack = co_await tokens->getToken();
    co_return readBack == token;
}

void AuthViewModel::reportTokenNotStored()
{
    m_appLogger->log(u"Sign-in token could not be stored"_s, AppLogCategory::auth, AppLogLevel::error);
    setErrorMessage(AuthError(AuthError::Kind::tokenNotStored).errorDescription());
}

void AuthViewModel::handleEmailAuthSuccess(const EmailAuthResponse &answer)
{
    startDetached(runEmailAuthSuccess(answer));
}

// The busy flag of the request stays up until the keyring has answered. A verification the user
// has left meanwhile (back to the first step, or signed out) does not come back with the answer.
QCoro::Task<void> AuthViewModel::runEmailAuthSuccess(EmailAuthResponse answer)
{
    const QPointer<AuthViewModel> self(this);
    const quint64 generation = m_accountGeneration;
    const auto tokens = m_tokenManager;
    const User &user = answer.user;
    const QString &token = answer.authorisation.token;
    if (user.isEmailVerified.value_or(true)) {
        // The store takes the delete before the save.
        clearPendingVerification(true);
        const bool kept = co_await storeToken(token);
        if (!self) {
            co_return;
        }
        resetLoadingStates();
        // Without a kept token every later request would go out unauthenticated; the user stays
        // signed out and is told why.
        if (!kept) {
            reportTokenNotStored();
            co_return;
        }
        setCurrentUser(user);
        setIsAuthenticated(true);
        const bool readBackExists = co_await tokens->hasToken();
        if (!self) {
            co_return;
        }
        m_appLogger->log(u"Email auth succeeded"_s, AppLogCategory::auth, AppLogLevel::info,
            { { u"userId"_s, QString::number(user.id) }, { u"tokenReadbackExists"_s, logFlagText(readBackExists) } });
        co_return;
    }

    m_appLogger->log(u"Auth succeeded but email verification is required"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"userId"_s, QString::number(user.id) } });
    if (user.name) {
        const QString trimmed = user.name->trimmed();
        if (!trimmed.isEmpty()) {
            setName(trimmed);
        }
    }
    storePendingVerification(token);
    const std::optional<QString> stored = co_await tokens->getToken();
    if (!self || generation != m_accountGeneration) {
        co_return;
    }
    resetLoadingStates();
    // The code step authenticates with this token; without it every request of the step would fail.
    if (stored != token) {
        clearPendingVerification(false);
        reportTokenNotStored();
        co_return;
    }
    showOTPVerification(std::nullopt);
}

void AuthViewModel::storePendingVerification(const QString &token)
{
    m_pendingVerificationToken = token;
    m_defaults->set(defaultskey::pendingVerificationAuth, true);
    startDetached(m_tokenManager->saveToken(token));
}

void AuthViewModel::clearPendingVerification(bool deleteToken)
{
    if (deleteToken && (m_pendingVerificationToken || isPendingVerificationSession())) {
        startDetached(m_tokenManager->deleteToken());
    }
    m_pendingVerificationToken.reset();
    m_defaults->remove(defaultskey::pendingVerificationAuth);
}

void AuthViewModel::showOTPVerification(const std::optional<QString> &message)
{
    setEmailFlowRoute(EmailFlowRoute::otpVerification);
    setOtpCode(QString());
    setErrorMessage(std::nullopt);
    setInfoMessage(message);
    m_hasRequestedOTPForCurrentSession = false;
    m_resendCooldownTask.cancel();
    setResendCooldownRemaining(0);
}

void AuthViewModel::completeOTPVerification(const User &user)
{
    resetLoadingStates();
    setCurrentUser(user);
    // The token saved when the verification began is now the signed-in user's token.
    m_pendingVerificationToken.reset();
    m_defaults->remove(defaultskey::pendingVerificationAuth);
    setIsAuthenticated(true);
    setEmailFlowRoute(EmailFlowRoute::landing);
    setOtpCode(QString());
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    m_hasRequestedOTPForCurrentSession = false;
}

void AuthViewModel::returnToLanding()
{
    ++m_accountGeneration;
    resetLoadingStates();
    clearPendingVerification(true);
    setEmailFlowRoute(EmailFlowRoute::landing);
    setName(QString());
    setPassword(QString());
    setOtpCode(QString());
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    setEmailExists(std::nullopt);
    m_resendCooldownTask.cancel();
    setResendCooldownRemaining(0);
    m_hasRequestedOTPForCurrentSession = false;
}

void AuthViewModel::startResendCooldown(qint64 seconds)
{
    m_resendCooldownTask.cancel();
    setResendCooldownRemaining(seconds);
    m_resendCooldownTask = TaskHandle([model = QPointer<AuthViewModel>(this), sleep = m_sleep](
                                          CancellationToken token) { return countDown(model, sleep, token); });
}

// A cancelled countdown ends without touching the value: the step that cancelled it has already
// set the value it wants, a new countdown's start included.
QCoro::Task<void> AuthViewModel::countDown(QPointer<AuthViewModel> model, Sleep sleep, CancellationToken token)
{
    while (!token.isCancelled()) {
        co_await sleep(std::chrono::seconds(1), token);
        if (!model || token.isCancelled()) {
            co_return;
        }
        if (model->m_resendCooldownRemaining > 0) {
            model->setResendCooldownRemaining(model->m_resendCooldownRemaining - 1);
        }
        if (model->m_resendCooldownRemaining <= 0) {
            co_return;
        }
    }
}

void AuthViewModel::startRequest(Busy flag)
{
    resetLoadingStates();
    setBusy(flag, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
}

void AuthViewModel::failRequest(Busy flag, const std::exception_ptr &failure)
{
    setErrorMessage(describeError(failure));
    setBusy(flag, false);
}

void AuthViewModel::signInWithBrowser()
{
    resetLoadingStates();
    setEmailFlowRoute(EmailFlowRoute::landing);
    setBusy(Busy::browser, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    m_webAuthService->startBrowserSignIn();
}

void AuthViewModel::signInWithApple()
{
    startProviderSignIn(Busy::apple, u"apple"_s);
}

void AuthViewModel::signInWithGoogle()
{
    startProviderSignIn(Busy::google, u"google"_s);
}

void AuthViewModel::startProviderSignIn(Busy flag, const QString &provider)
{
    resetLoadingStates();
    setEmailFlowRoute(EmailFlowRoute::landing);
    setBusy(flag, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    m_webAuthService->startProviderSignIn(provider);
}

std::optional<QString> AuthViewModel::enteredEmail()
{
    const QString email = m_email.trimmed();
    if (email.isEmpty()) {
        setErrorMessage(emptyEmailMessage);
        return std::nullopt;
    }
    if (!isValidEmail(email)) {
        setErrorMessage(invalidEmailMessage);
        return std::nullopt;
    }
    return email;
}

void AuthViewModel::checkEmail()
{
    const std::optional<QString> email = enteredEmail();
    if (!email) {
        return;
    }
    startRequest(Busy::emailChecking);
    setEmailExists(std::nullopt);
    setEmail(*email);
    startDetached(runCheckEmail(*email));
}

QCoro::Task<void> AuthViewModel::runCheckEmail(QString email)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const auto outcome = co_await settle(service->checkEmail(email));
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        failRequest(Busy::emailChecking, outcome.failure);
        co_return;
    }
    setEmailExists(*outcome.value);
    setEmailFlowRoute(*outcome.value ? EmailFlowRoute::signIn : EmailFlowRoute::signUp);
    setBusy(Busy::emailChecking, false);
}

void AuthViewModel::signIn()
{
    const QString email = m_email.trimmed();
    if (email.isEmpty() || m_password.isEmpty()) {
        setErrorMessage(u"Please enter email and password"_s);
        return;
    }
    if (!isValidEmail(email)) {
        setErrorMessage(invalidEmailMessage);
        return;
    }
    startRequest(Busy::emailAuth);
    setEmail(email);
    startDetached(runSignIn(email, m_password));
}

QCoro::Task<void> AuthViewModel::runSignIn(QString email, QString password)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const auto outcome = co_await settle(service->login(email, password));
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        failRequest(Busy::emailAuth, outcome.failure);
        co_return;
    }
    handleEmailAuthSuccess(*outcome.value);
}

void AuthViewModel::signUp()
{
    const QString name = m_name.trimmed();
    const QString email = m_email.trimmed();
    if (name.isEmpty() || email.isEmpty() || m_password.isEmpty()) {
        setErrorMessage(u"Please fill in all fields"_s);
        return;
    }
    if (!isValidEmail(email)) {
        setErrorMessage(invalidEmailMessage);
        return;
    }
    startRequest(Busy::registering);
    setName(name);
    setEmail(email);
    startDetached(runSignUp(name, email, m_password));
}

QCoro::Task<void> AuthViewModel::runSignUp(QString name, QString email, QString password)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const auto outcome = co_await settle(service->register_(name, email, password, std::nullopt));
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        failRequest(Busy::registering, outcome.failure);
        co_return;
    }
    handleEmailAuthSuccess(*outcome.value);
}

void AuthViewModel::verifyOTP()
{
    const QString code = m_otpCode.trimmed();
    if (!isValidCode(code)) {
        setErrorMessage(u"Please enter a valid 6-digit code"_s);
        return;
    }
    startRequest(Busy::verifyingOTP);
    setOtpCode(code);
    startDetached(runVerifyOTP(code));
}

// A verification the user has left meanwhile (back to the first step, or signed out) has lost its
// token: its answers are dropped rather than signing anyone in.
QCoro::Task<void> AuthViewModel::runVerifyOTP(QString code)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const quint64 generation = m_accountGeneration;
    const auto verified = co_await settle(service->verifyEmail(code));
    if (!self || generation != m_accountGeneration) {
        co_return;
    }
    if (verified.failure) {
        failRequest(Busy::verifyingOTP, verified.failure);
        co_return;
    }
    const auto client = service->apiClient();
    const auto fetched = co_await settle(client->request<User>(u"/auth/me"_s, HTTPMethod::get));
    if (!self || generation != m_accountGeneration) {
        co_return;
    }
    if (fetched.failure) {
        failRequest(Busy::verifyingOTP, fetched.failure);
        co_return;
    }
    completeOTPVerification(*fetched.value);
}

void AuthViewModel::sendOTP()
{
    if (m_hasRequestedOTPForCurrentSession) {
        return;
    }
    // Taken before the token store answers, so that a second call meanwhile asks for no second code.
    m_hasRequestedOTPForCurrentSession = true;
    startDetached(runSendOTP());
}

QCoro::Task<void> AuthViewModel::runSendOTP()
{
    if (!m_pendingVerificationToken) {
        const QPointer<AuthViewModel> self(this);
        const auto tokens = m_tokenManager;
        const bool stored = co_await tokens->hasToken();
        if (!self) {
            co_return;
        }
        if (!stored) {
            m_hasRequestedOTPForCurrentSession = false;
            co_return;
        }
    }
    resetLoadingStates();
    m_hasRequestedOTPForCurrentSession = true;
    setBusy(Busy::resendingOTP, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    co_await runRequestCode(false);
}

void AuthViewModel::resendOTP()
{
    if (m_resendCooldownRemaining != 0) {
        return;
    }
    startDetached(runResendOTP());
}

QCoro::Task<void> AuthViewModel::runResendOTP()
{
    if (!m_pendingVerificationToken) {
        const QPointer<AuthViewModel> self(this);
        const auto tokens = m_tokenManager;
        const bool stored = co_await tokens->hasToken();
        if (!self) {
            co_return;
        }
        if (!stored) {
            setErrorMessage(u"Verification session expired. Please try a different email."_s);
            co_return;
        }
    }
    startRequest(Busy::resendingOTP);
    co_await runRequestCode(true);
}

QCoro::Task<void> AuthViewModel::runRequestCode(bool isResend)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const auto outcome = co_await settle(service->verifyEmail(std::nullopt));
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        // A failed first request is asked again the next time the code screen is shown.
        if (!isResend) {
            m_hasRequestedOTPForCurrentSession = false;
        }
        failRequest(Busy::resendingOTP, outcome.failure);
        co_return;
    }
    if (isResend) {
        m_hasRequestedOTPForCurrentSession = true;
    }
    setInfoMessage(std::nullopt);
    setBusy(Busy::resendingOTP, false);
    startResendCooldown(resendCooldownSeconds);
}

void AuthViewModel::resetPassword()
{
    const std::optional<QString> email = enteredEmail();
    if (!email) {
        return;
    }
    startRequest(Busy::emailAuth);
    setEmail(*email);
    startDetached(runResetPassword(*email));
}

QCoro::Task<void> AuthViewModel::runResetPassword(QString email)
{
    const QPointer<AuthViewModel> self(this);
    const auto service = m_authService;
    const auto outcome = co_await settle(service->resetPassword(email));
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        failRequest(Busy::emailAuth, outcome.failure);
        co_return;
    }
    setInfoMessage(*outcome.value);
    setBusy(Busy::emailAuth, false);
}

QCoro::Task<void> AuthViewModel::fetchCurrentUser()
{
    const std::optional<User> previous = m_currentUser ? m_currentUser : loadCachedUser();
    const QPointer<AuthViewModel> self(this);
    const quint64 generation = m_accountGeneration;
    const auto tokens = m_tokenManager;
    const bool hasToken = co_await tokens->hasToken();
    if (!self) {
        co_return;
    }
    m_appLogger->log(u"Fetching current user"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"hasToken"_s, logFlagText(hasToken) }, { u"hasCachedUser"_s, logFlagText(previous.has_value()) } });

    const auto client = m_authService->apiClient();
    const auto outcome = co_await settle(client->request<User>(u"/auth/me"_s, HTTPMethod::get));
    if (!self) {
        co_return;
    }
    if (generation != m_accountGeneration) {
        m_appLogger->log(u"Dropped current user answer that arrived after sign-out"_s, AppLogCategory::auth);
        co_return;
    }
    if (outcome.failure) {
        const QString description = describeError(outcome.failure);
        if (isUnauthorized(outcome.failure)) {
            m_appLogger->log(u"Current user fetch returned unauthorized; logging out"_s, AppLogCategory::auth,
                AppLogLevel::error, { { u"error"_s, description } });
            logout();
        } else {
            m_appLogger->log(u"Current user fetch failed without logout"_s, AppLogCategory::auth, AppLogLevel::error,
                { { u"error"_s, description } });
        }
        co_return;
    }

    const User &user = *outcome.value;
    if (previous && previous->id != user.id) {
        m_appLogger->log(u"Current user mismatch after auth validation"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"cachedUserId"_s, QString::number(previous->id) }, { u"fetchedUserId"_s, QString::number(user.id) } });
        logout();
        co_return;
    }
    setCurrentUser(user);
    m_events->signedInUserConfirmed.send(SignedInUserConfirmedEvent { user.id });
    m_appLogger->log(u"Current user fetched successfully"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"userId"_s, QString::number(user.id) }, { u"emailPresent"_s, logFlagText(!user.email.isEmpty()) } });
}

void AuthViewModel::logout()
{
    startDetached(runLogout());
}

QCoro::Task<void> AuthViewModel::runLogout()
{
    const QPointer<AuthViewModel> self(this);
    const auto tokens = m_tokenManager;
    const bool hasToken = co_await tokens->hasToken();
    if (!self) {
        co_return;
    }
    m_appLogger->log(u"Logout started"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"hasToken"_s, logFlagText(hasToken) },
            { u"currentUserId"_s, m_currentUser ? QString::number(m_currentUser->id) : u"nil"_s },
            { u"isAuthenticated"_s, logFlagText(m_isAuthenticated) } });
    // Started first so the request reads the token before the store takes the delete.
    startDetached(sendSignOutRequest(m_authService->apiClient(), m_appLogger));
    returnToLanding();
    startDetached(m_tokenManager->deleteToken());
    m_userSessionManager->setCurrentUserId(std::nullopt);
    setCurrentUserValue(std::nullopt);
    setIsAuthenticated(false);
    m_defaults->remove(defaultskey::cachedCurrentUser);
    m_postHogAnalytics->reset();
    m_defaults->remove(defaultskey::cachedDictations);
    m_defaults->remove(defaultskey::cachedDictationStats);
    m_events->signedOut.send(SignedOutEvent {});
    m_appLogger->log(u"Logout completed"_s, AppLogCategory::auth);
}

void AuthViewModel::handleWebAuthSuccess(const WebAuthSuccess &notice)
{
    startDetached(runWebAuthSuccess(notice.token));
}

QCoro::Task<void> AuthViewModel::runWebAuthSuccess(std::optional<QString> callbackToken)
{
    resetLoadingStates();
    setErrorMessage(std::nullopt);
    // The callback has stored its own token; a pending verification's token is simply replaced.
    m_pendingVerificationToken.reset();
    m_defaults->remove(defaultskey::pendingVerificationAuth);
    const QPointer<AuthViewModel> self(this);
    const auto tokens = m_tokenManager;
    const std::optional<QString> storedToken = co_await tokens->getToken();
    if (!self) {
        co_return;
    }
    m_appLogger->log(u"Web auth success notification received"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"callbackTokenLength"_s, logLengthText(callbackToken) },
            { u"storedTokenLength"_s, logLengthText(storedToken) },
            { u"storedTokenMatchesCallback"_s, logFlagText(storedToken == callbackToken) } });
    setIsAuthenticated(true);
    m_appLogger->log(u"Authentication state set to true after web callback"_s, AppLogCategory::auth);

    co_await fetchCurrentUser();
    if (!self) {
        co_return;
    }
    ClientDiagnostics::printLine(u"✅ Web auth successful"_s);
}

void AuthViewModel::handleWebAuthFailure(const WebAuthFailure &notice)
{
    resetLoadingStates();
    if (notice.error) {
        setErrorMessage(*notice.error);
        ClientDiagnostics::printLine(u"❌ Web auth failed: "_s + *notice.error);
        m_appLogger->log(u"Web auth failure notification received"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"error"_s, *notice.error } });
        return;
    }
    const QString fallback = u"Authentication failed"_s;
    setErrorMessage(fallback);
    m_appLogger->log(u"Web auth failure notification received"_s, AppLogCategory::auth, AppLogLevel::error,
        { { u"error"_s, fallback } });
}

} // namespace kestrelune
