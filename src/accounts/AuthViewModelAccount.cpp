/*
 * Confirms the signed-in user with the service, signs out, and takes in the outcome of browser
 * sign-in. A successful callback marks the user signed in and then runs fetchCurrentUser, which
 * confirms the user, leaves things as they are, or ends in logout. Sign-out passes through
 * returnToLanding, which moves the account generation on, so a check still waiting for its answer
 * drops it. After a wait the model's coroutines test their QPointer before touching a member,
 * since the model may be gone by then.
 */
#include "accounts/AuthViewModel.h"

#include "accounts/AccountEventBus.h"
#include "accounts/AuthRequestOutcome.h"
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
#include "foundation/UserDefaults.h"
#include "platform/Error.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Rethrows the failure to learn its type, so it must not be null; the caller tests that first.
// Anything but an APIError counts as not unauthorized, so a failure of another kind leaves the
// user signed in.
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

// Takes the client and logger by value so that they outlive the model if it is destroyed while the
// request is out. A failure is only logged: the local sign-out neither waits for the answer nor
// depends on it.
QCoro::Task<void> sendSignOutRequest(std::shared_ptr<APIClientProtocol> client, std::shared_ptr<AppLogger> logger)
{
    const auto outcome = co_await settle(client->request<EmptyResponse>(u"/auth/logout"_s, HTTPMethod::post));
    if (outcome.failure) {
        logger->log(u"Logout request failed"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"error"_s, describeError(outcome.failure) } });
    }
}

} // namespace

QCoro::Task<void> AuthViewModel::fetchCurrentUser()
{
    // Taken before the first wait, so the answer is compared with the user known when the check
    // began.
    const std::optional<User> previous = m_currentUser ? m_currentUser : loadCachedUser();
    const QPointer<AuthViewModel> self(this);
    const quint64 generation = m_accountGeneration;
    const auto tokens = m_tokenManager;
    const TokenLookup stored = co_await tokens->lookupToken();
    if (!self) {
        co_return;
    }
    // Sent without its token the request would be refused, and that would sign out a user whose
    // token is still in the keyring.
    if (stored.error) {
        m_appLogger->log(u"Current user fetch skipped: the stored token could not be read"_s, AppLogCategory::auth,
            AppLogLevel::error, { { u"error"_s, stored.error->errorDescription() } });
        reportRequestHeldBack(*stored.error);
        co_return;
    }
    // A missing token, unlike an unreadable one, does not stop the request; an unauthorized answer
    // then ends in sign-out.
    const bool hasToken = stored.token.has_value();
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
    // With user 7 known and user 9 returned, the session is ended, not handed over. With no
    // previous user there is nothing to compare and the answer is accepted.
    if (previous && previous->id != user.id) {
        m_appLogger->log(u"Current user mismatch after auth validation"_s, AppLogCategory::auth, AppLogLevel::error,
            { { u"cachedUserId"_s, QString::number(previous->id) }, { u"fetchedUserId"_s, QString::number(user.id) } });
        logout();
        co_return;
    }
    // Done before the event is sent, so listeners find the confirmed user already current.
    setCurrentUser(user);
    m_events->signedInUserConfirmed.send(SignedInUserConfirmedEvent { user.id });
    m_appLogger->log(u"Current user fetched successfully"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"userId"_s, QString::number(user.id) }, { u"emailPresent"_s, logFlagText(!user.email.isEmpty()) } });
}

// Returns without waiting for the token store, so a caller cannot count on the user being signed
// out by its next line.
void AuthViewModel::logout()
{
    startDetached(runLogout());
}

QCoro::Task<void> AuthViewModel::runLogout()
{
    const QPointer<AuthViewModel> self(this);
    const auto tokens = m_tokenManager;
    // The answer only feeds the log entry; sign-out goes on whether or not a token is stored.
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
    // The delete is not awaited: the local state below is cleared at once, while the store may
    // still be working.
    startDetached(m_tokenManager->deleteToken());
    m_userSessionManager->setCurrentUserId(std::nullopt);
    setCurrentUserValue(std::nullopt);
    setIsAuthenticated(false);
    m_defaults->remove(defaultskey::cachedCurrentUser);
    m_postHogAnalytics->reset();
    m_defaults->remove(defaultskey::cachedDictations);
    m_defaults->remove(defaultskey::cachedDictationStats);
    // Sent after the clearing above, so listeners no longer find the old user or the cached
    // dictations.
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
    // Read only for the log entry; a mismatch does not stop the sign-in, and two absent tokens
    // count as a match.
    const std::optional<QString> storedToken = co_await tokens->getToken();
    if (!self) {
        co_return;
    }
    m_appLogger->log(u"Web auth success notification received"_s, AppLogCategory::auth, AppLogLevel::info,
        { { u"callbackTokenLength"_s, logLengthText(callbackToken) },
            { u"storedTokenLength"_s, logLengthText(storedToken) },
            { u"storedTokenMatchesCallback"_s, logFlagText(storedToken == callbackToken) } });
    // Set before the user is fetched, so isAuthenticated can be true while currentUser is still
    // empty.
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
        // The address goes to the property alone; the printed line and the log entry carry only
        // the error text.
        setManualSignInURL(notice.signInURL);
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
