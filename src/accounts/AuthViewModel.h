#pragma once

#include "accounts/TokenStorageError.h"
#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "model/EmailAuthResponse.h"
#include "model/User.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AccountEventBus;
class AppLogger;
class AuthServiceProtocol;
class PostHogAnalytics;
class ServiceContainer;
class TokenManaging;
class UserDefaults;
class UserSessionManager;
class WebAuthService;
struct WebAuthFailure;
struct WebAuthSuccess;

// The application-wide sign-in state: whether a user is signed in and who, the sign-in screens'
// fields, the e-mail flows with their one-time code, browser sign-in's outcome, the current-user
// check against the service and sign-out. Main thread only; every operation reports through the
// properties, the log or a line on the standard output and never throws.
class AuthViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBrowserLoading READ isBrowserLoading NOTIFY isBrowserLoadingChanged)
    Q_PROPERTY(bool isGoogleLoading READ isGoogleLoading NOTIFY isGoogleLoadingChanged)
    Q_PROPERTY(bool isAppleLoading READ isAppleLoading NOTIFY isAppleLoadingChanged)
    Q_PROPERTY(bool isEmailChecking READ isEmailChecking NOTIFY isEmailCheckingChanged)
    Q_PROPERTY(bool isEmailAuthLoading READ isEmailAuthLoading NOTIFY isEmailAuthLoadingChanged)
    Q_PROPERTY(bool isRegistering READ isRegistering NOTIFY isRegisteringChanged)
    Q_PROPERTY(bool isVerifyingOTP READ isVerifyingOTP NOTIFY isVerifyingOTPChanged)
    Q_PROPERTY(bool isResendingOTP READ isResendingOTP NOTIFY isResendingOTPChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> infoMessage READ infoMessage WRITE setInfoMessage NOTIFY infoMessageChanged)
    Q_PROPERTY(std::optional<QUrl> manualSignInURL READ manualSignInURL NOTIFY manualSignInURLChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString otpCode READ otpCode WRITE setOtpCode NOTIFY otpCodeChanged)
    Q_PROPERTY(std::optional<bool> emailExists READ emailExists WRITE setEmailExists NOTIFY emailExistsChanged)
    Q_PROPERTY(EmailFlowRoute emailFlowRoute READ emailFlowRoute NOTIFY emailFlowRouteChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(std::optional<kestrelune::User> currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(qint64 resendCooldownRemaining READ resendCooldownRemaining NOTIFY resendCooldownRemainingChanged)

public:
    // The sign-in step on screen.
    enum class EmailFlowRoute { landing, signIn, signUp, otpVerification };
    Q_ENUM(EmailFlowRoute)

    // How long after a code was sent a new one may be asked for.
    static constexpr qint64 resendCooldownSeconds = 25;

    // The countdown's wait; tests replace it to step the countdown themselves.
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

    struct Services {
        // The standard user defaults.
        std::shared_ptr<UserDefaults> defaults;
        // Where sign-out and the confirmed user are announced to the subsystems that keep a user's data.
        std::shared_ptr<AccountEventBus> events;
        std::shared_ptr<AuthServiceProtocol> authService;
        std::shared_ptr<WebAuthService> webAuthService;
        std::shared_ptr<TokenManaging> tokenManager;
        std::shared_ptr<UserSessionManager> userSessionManager;
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<PostHogAnalytics> postHogAnalytics;
        Sleep sleep = &sleepFor;

        // Everything from the container's keys, resolved now.
        [[nodiscard]] static Services resolve(ServiceContainer &container);
    };

    // Decides without a request whether a user is signed in: a stored token whose account is not
    // waiting for e-mail verification signs in with the cached user. The decision waits for the token
    // store's answer; it is made before the constructor returns when the store answers at once, and
    // `storedTokenChecked` announces it either way. Only a store that answers "no token" leaves the
    // user signed out; one that cannot be read leaves `storedTokenError` instead.
    explicit AuthViewModel(Services services, QObject *parent = nullptr);
    ~AuthViewModel() override;

    [[nodiscard]] bool isBrowserLoading() const { return busy(Busy::browser); }
    [[nodiscard]] bool isGoogleLoading() const { return busy(Busy::google); }
    [[nodiscard]] bool isAppleLoading() const { return busy(Busy::apple); }
    [[nodiscard]] bool isEmailChecking() const { return busy(Busy::emailChecking); }
    [[nodiscard]] bool isEmailAuthLoading() const { return busy(Busy::emailAuth); }
    [[nodiscard]] bool isRegistering() const { return busy(Busy::registering); }
    [[nodiscard]] bool isVerifyingOTP() const { return busy(Busy::verifyingOTP); }
    [[nodiscard]] bool isResendingOTP() const { return busy(Busy::resendingOTP); }
    // Any of the eight busy flags.
    [[nodiscard]] bool isLoading() const;
    [[nodiscard]] std::optional<QString> errorMessage() const { return m_errorMessage; }
    [[nodiscard]] std::optional<QString> infoMessage() const { return m_infoMessage; }
    // The browser sign-in address that no browser could be opened for, while the error saying so is
    // shown: the user copies it to open it by hand. It carries the sign-in's state, so it is never logged.
    [[nodiscard]] std::optional<QUrl> manualSignInURL() const { return m_manualSignInURL; }
    [[nodiscard]] QString email() const { return m_email; }
    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QString password() const { return m_password; }
    [[nodiscard]] QString otpCode() const { return m_otpCode; }
    [[nodiscard]] std::optional<bool> emailExists() const { return m_emailExists; }
    [[nodiscard]] EmailFlowRoute emailFlowRoute() const { return m_emailFlowRoute; }
    [[nodiscard]] bool isAuthenticated() const { return m_isAuthenticated; }
    [[nodiscard]] std::optional<User> currentUser() const { return m_currentUser; }
    [[nodiscard]] qint64 resendCooldownRemaining() const { return m_resendCooldownRemaining; }
    [[nodiscard]] std::optional<QString> pendingVerificationToken() const { return m_pendingVerificationToken; }
    [[nodiscard]] bool hasRequestedOTPForCurrentSession() const { return m_hasRequestedOTPForCurrentSession; }
    // Whether the launch's decision about a stored token has been made.
    [[nodiscard]] bool hasCheckedStoredToken() const { return m_hasCheckedStoredToken; }
    // Why the keyring could not say whether it holds a token: at launch, while that keeps the decision
    // open (the user is not signed in, and not signed out either); for a signed-in user, since a request
    // that needed the token was not sent for it. Cleared by a read that gets an answer and by signing in.
    [[nodiscard]] const std::optional<TokenStorageError> &storedTokenError() const { return m_storedTokenError; }
    // A read of the stored token for the launch's decision is under way.
    [[nodiscard]] bool isCheckingStoredToken() const { return m_isCheckingStoredToken; }

    // The fields the sign-in screens edit.
    void setEmail(const QString &email);
    void setName(const QString &name);
    void setPassword(const QString &password);
    void setOtpCode(const QString &otpCode);
    void setErrorMessage(const std::optional<QString> &message);
    void setInfoMessage(const std::optional<QString> &message);
    void setEmailExists(std::optional<bool> exists);

    // The flows the sign-in screens call. Each checks its input first and reports a problem in
    // `errorMessage`; otherwise it raises its busy flag and runs its request in the background. What
    // needs the token store's answer (whether a token is stored, the save after signing in) goes on
    // once it has answered.
    void signInWithBrowser();
    void signInWithApple();
    void signInWithGoogle();
    void checkEmail();
    void signIn();
    void signUp();
    void verifyOTP();
    void resendOTP();
    // Asks for the first code of a pending verification, once; the code screen calls it when shown.
    void sendOTP();
    void resetPassword();
    // Back to the first step: forgets a half-finished verification (deleting its token) and every
    // field but `email`.
    void returnToLanding();
    // Asks the keyring again for the stored token after a read that failed, forgetting that failure,
    // and makes the launch's decision with the answer; a signed-in user stays signed in while the
    // token is there, and is signed out when the keyring answers that it is gone. Does nothing while
    // no read has failed or one is under way.
    void checkStoredTokenAgain();

    // Refreshes the user from the service; a 401, or an answer naming another account than the
    // previous user, signs out. Never fails.
    QCoro::Task<void> fetchCurrentUser();
    // Tells the service without waiting, then clears everything local of the user: token, user and
    // its cache, stored id, analytics identity, dictation caches; and announces the sign-out, at which the
    // notes list and local notes database are cleared by their own subsystem. Starts once the token
    // store has said whether it holds a token, which the log records.
    void logout();

    // Takes the user as current: property, stored id, cache, analytics identity.
    void setCurrentUser(const User &user);
    void handleEmailAuthSuccess(const EmailAuthResponse &answer);
    // The cached user; an entry that does not decode is removed.
    [[nodiscard]] std::optional<User> loadCachedUser();
    void cacheUser(const User &user);
    void handleWebAuthSuccess(const WebAuthSuccess &notice);
    void handleWebAuthFailure(const WebAuthFailure &notice);
    void resetLoadingStates();
    void showOTPVerification(const std::optional<QString> &message);
    void storePendingVerification(const QString &token);
    void clearPendingVerification(bool deleteToken);
    void completeOTPVerification(const User &user);
    void startResendCooldown(qint64 seconds);

Q_SIGNALS:
    void isBrowserLoadingChanged();
    void isGoogleLoadingChanged();
    void isAppleLoadingChanged();
    void isEmailCheckingChanged();
    void isEmailAuthLoadingChanged();
    void isRegisteringChanged();
    void isVerifyingOTPChanged();
    void isResendingOTPChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void manualSignInURLChanged();
    void infoMessageChanged();
    void emailChanged();
    void nameChanged();
    void passwordChanged();
    void otpCodeChanged();
    void emailExistsChanged();
    void emailFlowRouteChanged();
    void isAuthenticatedChanged();
    void currentUserChanged();
    void resendCooldownRemainingChanged();
    // The launch's decision about a stored token has been made.
    void storedTokenChecked();
    void storedTokenErrorChanged();
    void isCheckingStoredTokenChanged();

private:
    enum class Busy { browser, google, apple, emailChecking, emailAuth, registering, verifyingOTP, resendingOTP };

    [[nodiscard]] bool busy(Busy flag) const { return m_busy[static_cast<std::size_t>(flag)]; }
    void setBusy(Busy flag, bool value);
    // The common start of a request: only its own flag raised, both messages cleared.
    void startRequest(Busy flag);
    void failRequest(Busy flag, const std::exception_ptr &failure);
    void startProviderSignIn(Busy flag, const QString &provider);

    void setEmailFlowRoute(EmailFlowRoute route);
    void setManualSignInURL(const std::optional<QUrl> &url);
    void setIsAuthenticated(bool authenticated);
    void setCurrentUserValue(const std::optional<User> &user);
    void setResendCooldownRemaining(qint64 seconds);
    [[nodiscard]] bool isPendingVerificationSession() const;
    void setStoredTokenError(const std::optional<TokenStorageError> &error);
    void setIsCheckingStoredToken(bool checking);
    QCoro::Task<void> checkStoredToken();
    void reportStoredTokenUnreadable(const TokenStorageError &error);
    void reportRequestHeldBack(const TokenStorageError &error);
    void decideSignInOnLaunch(bool hasToken);
    // Saves the token and reads it back: false when the keyring did not keep it.
    [[nodiscard]] QCoro::Task<bool> storeToken(QString token) const;
    void reportTokenNotStored();

    // The typed e-mail, trimmed, when it is present and well formed; otherwise reports why and gives nothing.
    std::optional<QString> enteredEmail();
    QCoro::Task<void> runCheckEmail(QString email);
    QCoro::Task<void> runSignIn(QString email, QString password);
    QCoro::Task<void> runSignUp(QString name, QString email, QString password);
    QCoro::Task<void> runEmailAuthSuccess(EmailAuthResponse answer);
    QCoro::Task<void> runVerifyOTP(QString code);
    QCoro::Task<void> runSendOTP();
    QCoro::Task<void> runResendOTP();
    QCoro::Task<void> runLogout();
    QCoro::Task<void> runRequestCode(bool isResend);
    QCoro::Task<void> runResetPassword(QString email);
    QCoro::Task<void> runWebAuthSuccess(std::optional<QString> callbackToken);
    static QCoro::Task<void> countDown(QPointer<AuthViewModel> model, Sleep sleep, CancellationToken token);

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<AccountEventBus> m_events;
    std::array<bool, 8> m_busy {};
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_infoMessage;
    std::optional<QUrl> m_manualSignInURL;
    QString m_email;
    QString m_name;
    QString m_password;
    QString m_otpCode;
    std::optional<bool> m_emailExists;
    EmailFlowRoute m_emailFlowRoute = EmailFlowRoute::landing;
    bool m_isAuthenticated = false;
    std::optional<User> m_currentUser;
    qint64 m_resendCooldownRemaining = 0;
    std::shared_ptr<AuthServiceProtocol> m_authService;
    std::shared_ptr<WebAuthService> m_webAuthService;
    std::shared_ptr<TokenManaging> m_tokenManager;
    std::shared_ptr<UserSessionManager> m_userSessionManager;
    std::shared_ptr<AppLogger> m_appLogger;
    std::shared_ptr<PostHogAnalytics> m_postHogAnalytics;
    Sleep m_sleep;
    TaskHandle m_resendCooldownTask;
    std::optional<QString> m_pendingVerificationToken;
    bool m_hasRequestedOTPForCurrentSession = false;
    bool m_hasCheckedStoredToken = false;
    std::optional<TokenStorageError> m_storedTokenError;
    bool m_isCheckingStoredToken = false;
    Subscription m_storedTokenUnreadable;
    // Moves on whenever the signed-in or pending account is let go (back to the first step, which
    // sign-out also takes). An answer about the account that was asked for under an earlier value
    // is dropped, so it cannot bring back a user who has signed out.
    quint64 m_accountGeneration = 0;
};

} // namespace kestrelune
