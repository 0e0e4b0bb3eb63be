#pragma once

#include "accounts/AuthError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class TokenManaging;

// A callback was accepted and its token stored.
struct WebAuthSuccess {
    std::optional<QString> token;

    bool operator==(const WebAuthSuccess &) const = default;
};

// A sign-in address could not be built or opened, or a callback for the pending sign-in failed.
struct WebAuthFailure {
    // The description of the `AuthError`.
    std::optional<QString> error;
    // The sign-in address that no browser could be opened for, for the user to open by hand; the
    // sign-in stays pending for it. It carries the state, so it is never logged.
    std::optional<QUrl> signInURL = std::nullopt;

    bool operator==(const WebAuthFailure &) const = default;
};

// Browser and provider sign-in: opens a sign-in address in the browser with a fresh random state
// and accepts the one callback URL ("kestrelune://callback?token=…&state=…") that carries it back.
// The outcome goes out as `webAuthSucceeded` or `webAuthFailed`, delivered to receivers on the
// same thread before the operation ends; a callback's success goes out once its token is in the token
// store. The token and the state are never logged or printed, only their lengths. Main thread only.
class WebAuthService : public QObject {
    Q_OBJECT

public:
    // Opens an address in the default browser; false when that failed.
    using URLOpener = std::function<bool(const QUrl &)>;
    // The requested number of secure random bytes, or nothing when the source failed.
    using RandomSource = std::function<std::optional<QByteArray>(int byteCount)>;

    static constexpr QStringView callbackScheme = u"kestrelune";
    static constexpr QStringView callbackHost = u"callback";

    // `webAppURL` and `apiRoot` are the production service's roots, without a trailing "/".
    WebAuthService(std::shared_ptr<TokenManaging> tokenManager, std::shared_ptr<AppLogger> appLogger, URLOpener openURL,
        QString webAppURL, QString apiRoot, RandomSource random = &secureRandomBytes);

    // 32 bytes from OpenSSL as 64 lower-case hex digits; when the source fails, a random UUID's 32.
    [[nodiscard]] static QString generateState(const RandomSource &random);
    [[nodiscard]] static std::optional<QByteArray> secureRandomBytes(int byteCount);

    // The web application's "/login" page with "redirect" = "desktop" and the new state.
    void startBrowserSignIn();
    // The service's "/auth/redirect/<provider>" with the same two query items.
    void startProviderSignIn(const QString &provider);
    // When no browser opens, the failure hands the address on and the sign-in stays pending, so that
    // the address opened by hand still completes it.
    void openSignInURL(const QUrl &url);
    // True exactly when the URL was accepted as the pending sign-in's callback and its token stored.
    // URLs of another scheme or host, and any callback while nothing is pending, are ignored. The
    // pending sign-in ends as soon as a callback for it arrives, before its token is stored.
    QCoro::Task<bool> handleCallback(QUrl url);

    [[nodiscard]] std::optional<QString> pendingState() const { return m_pendingState; }

Q_SIGNALS:
    void webAuthSucceeded(const kestrelune::WebAuthSuccess &notice);
    void webAuthFailed(const kestrelune::WebAuthFailure &notice);

private:
    void failSignInStart(const QString &message, const QString &provider);
    // The token of a callback that passes every check; throws the `AuthError` that ends the attempt.
    [[nodiscard]] QString acceptedToken(const QUrl &url, const QString &expectedState);
    // Saves the token and reads it back: false when the keyring did not keep it.
    static QCoro::Task<bool> tokenKept(
        std::shared_ptr<TokenManaging> tokenManager, std::shared_ptr<AppLogger> appLogger, QString token);

    std::optional<QString> m_pendingState;
    std::shared_ptr<TokenManaging> m_tokenManager;
    std::shared_ptr<AppLogger> m_appLogger;
    URLOpener m_openURL;
    QString m_webAppURL;
    QString m_apiRoot;
    RandomSource m_random;
};

} // namespace kestrelune
