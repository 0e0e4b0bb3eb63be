#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QUrl;

namespace kestrelune {

class AuthViewModel;
class PermissionManagerV2;
class WebAuthService;

// The main window's content: the sign-in screens while nobody is signed in, the permission gate while a
// signed-in user lacks a permission, the main frame otherwise. A signed-in user whose token the keyring
// stops giving sees the sign-in screens' keyring step in front, as at launch; the screen behind it is
// kept as it was and comes back once the keyring answers. A desktop without a system-audio monitor
// or without X11 never grants all three, so once the microphone is there and the user has gone on
// from the gate, the gate stays away until they sign out or the microphone goes. It keeps the
// permission states fresh while a user is signed in (when shown, at each sign-in and each time the
// application becomes active) and hands every URL opened for the application to browser sign-in.
// Main thread; the objects it is given outlive it.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // Makes the main frame each time a user signs in.
    using MainFrameFactory = std::function<QWidget *()>;

    ContentView(AuthViewModel &authViewModel, PermissionManagerV2 &permissionManager,
        std::shared_ptr<WebAuthService> webAuthService, MainFrameFactory makeMainFrame, QWidget *parent = nullptr);
    ~ContentView() override;
    ContentView(const ContentView &) = delete;
    ContentView &operator=(const ContentView &) = delete;

    // Passed on unchecked: browser sign-in validates the callback, or logs and ignores it.
    void openURL(const QUrl &url);

    // The screen shown now.
    [[nodiscard]] QWidget *screen() const { return m_screen; }
    [[nodiscard]] bool showsMainFrame() const { return m_shown == Shown::mainFrame; }
    [[nodiscard]] bool showsPermissionGate() const { return m_shown == Shown::permissionGate; }
    // The keyring step shown in front of a signed-in user's screen, if any.
    [[nodiscard]] QWidget *keyringStep() const { return m_keyringStep; }

private:
    enum class Shown { signIn, permissionGate, mainFrame };

    [[nodiscard]] Shown chosenScreen() const;
    void showChosenScreen();
    void refreshPermissionsWhileSignedIn();
    void showKeyringStepWhileSignedIn();

    AuthViewModel &m_authViewModel;
    QPointer<PermissionManagerV2> m_permissionManager;
    std::shared_ptr<WebAuthService> m_webAuthService;
    MainFrameFactory m_makeMainFrame;
    QPointer<QWidget> m_screen;
    QPointer<QWidget> m_keyringStep;
    std::optional<Shown> m_shown;
    bool m_hasGoneOnFromGate = false;
};

} // namespace kestrelune
