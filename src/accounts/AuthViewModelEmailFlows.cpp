/*
 * Runs what the sign-in screens ask for: checking an e-mail, signing in or up, resetting a
 * password, and requesting and verifying a one-time code. Typed input is validated first, then a
 * busy flag goes up and a coroutine takes its own copies of the values; its settled outcome goes
 * to failRequest or into the view state. Both ways of requesting a code meet in runRequestCode,
 * whose success starts the cooldown that resendOTP obeys. Browser and provider sign-in only begin
 * here and report back through handleWebAuthSuccess or handleWebAuthFailure.
 */
#include "accounts/AuthViewModel.h"

#include "accounts/AuthRequestOutcome.h"
#include "accounts/AuthServiceProtocol.h"
#include "accounts/TokenManaging.h"
#include "accounts/WebAuthService.h"
#include "foundation/APIClientProtocol.h"
#include "platform/Error.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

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
    // Each step moves to the end of the next character, and -1 means the text is used up, at once
    // for an empty code. "12345" ends with a count of 5 and is refused; "12a456" is refused at its
    // third character.
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        char32_t first = code.at(start).unicode();
        // A code point above U+FFFF takes two UTF-16 units, which must be joined before its
        // category can be tested: D835 DFCF becomes U+1D7CF, a bold digit one. The bound on `end`
        // keeps the second unit within the same character.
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

} // namespace

// The reset comes first because it lowers the busy flags; after setBusy it would lower the new one
// too.
void AuthViewModel::startRequest(Busy flag)
{
    resetLoadingStates();
    setBusy(flag, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
}

// The message is set before the flag falls, so whoever reacts to the end of loading already finds
// the error.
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
    // Called last, so that a failure reported before it returns is not wiped by the clearing
    // above.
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
    // Forgets the answer for an earlier address, so it cannot be taken for this one while the
    // request runs or after it fails.
    setEmailExists(std::nullopt);
    setEmail(*email);
    startDetached(runCheckEmail(*email));
}

QCoro::Task<void> AuthViewModel::runCheckEmail(QString email)
{
    // The model can be destroyed while the request is out, and the pointer then reads null. The
    // local copy of the service keeps that object alive through the wait. The other request
    // coroutines here follow the same pattern.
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
    // A known address leads to signing in, an unknown one to signing up. On failure the step on
    // screen stays as it was.
    setEmailFlowRoute(*outcome.value ? EmailFlowRoute::signIn : EmailFlowRoute::signUp);
    setBusy(Busy::emailChecking, false);
}

void AuthViewModel::signIn()
{
    const QString email = m_email.trimmed();
    // The password is not trimmed, since spaces may belong to it, so one made only of spaces
    // passes this check.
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
    // The busy flag is still up when the answer is handed on; this coroutine lowers it only on
    // failure.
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
    // The fields are brought in line with the trimmed values that are sent.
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
    // Compared after both waits below, since the user can leave the verification during either of
    // them.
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
    // Accepting the code does not supply the user, so it is fetched separately. If this fails, the
    // error is shown and completeOTPVerification is not reached, although the service has already
    // accepted the code.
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
    // A pending token in memory settles the question without asking the store. If the store has
    // none either, the mark is taken back without a message, so a later call can try again.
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
    // Reset only once a token is known to exist, so a call that comes to nothing leaves messages
    // and flags alone.
    resetLoadingStates();
    m_hasRequestedOTPForCurrentSession = true;
    setBusy(Busy::resendingOTP, true);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    co_await runRequestCode(false);
}

void AuthViewModel::resendOTP()
{
    // A press during the countdown is ignored without a message.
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
        // Reported here, unlike in runSendOTP, because the user asked for the code. No flag has
        // been raised yet, so none needs lowering.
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
    // The call that verifies a code asks for a new one when given none.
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
        // Keeps a later sendOTP from asking for yet another code.
        m_hasRequestedOTPForCurrentSession = true;
    }
    setInfoMessage(std::nullopt);
    setBusy(Busy::resendingOTP, false);
    // Counted from the service's answer, for a first code as well as a resent one. A failed
    // request starts no countdown, so it can be repeated at once.
    startResendCooldown(resendCooldownSeconds);
}

void AuthViewModel::resetPassword()
{
    const std::optional<QString> email = enteredEmail();
    if (!email) {
        return;
    }
    // Shares its busy flag with signIn, so isEmailAuthLoading does not tell the two apart.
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
    // The service's own text is shown to the user, and the step on screen does not change.
    setInfoMessage(*outcome.value);
    setBusy(Busy::emailAuth, false);
}

} // namespace kestrelune
