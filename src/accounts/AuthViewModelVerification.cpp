#include "accounts/AuthViewModel.h"

#include "accounts/AuthError.h"
#include "accounts/TokenManaging.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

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

} // namespace kestrelune
