/*
 * Fills the window with one of three screens, chosen from the sign-in state and the granted
 * permissions, and swaps it when either changes. The signals wired in the constructor lead to a
 * fresh choice, and the screen is rebuilt only if that choice differs from the one on show. A
 * stored-token error during a signed-in session puts a second landing view in the same layout; the
 * chosen screen is hidden meanwhile, not destroyed, and returns once the error clears or the user
 * signs out.
 */
#include "ui/shell/ContentView.h"

#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "foundation/Cancellation.h"
#include "recording/PermissionManagerV2.h"
#include "ui/KeyboardFocus.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/notes/PermissionGateView.h"

#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrelune {

ContentView::ContentView(AuthViewModel &authViewModel, PermissionManagerV2 &permissionManager,
    std::shared_ptr<WebAuthService> webAuthService, MainFrameFactory makeMainFrame, QWidget *parent)
    : QWidget(parent)
    , m_authViewModel(authViewModel)
    , m_permissionManager(&permissionManager)
    , m_webAuthService(std::move(webAuthService))
    , m_makeMainFrame(std::move(makeMainFrame))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_authViewModel, &AuthViewModel::isAuthenticatedChanged, this, [this] {
        // Signing out forgets that the gate was passed, so the next sign-in meets it again if a
        // permission is still missing.
        if (!m_authViewModel.isAuthenticated()) {
            m_hasGoneOnFromGate = false;
        }
        // The screen is swapped first because the keyring step hides or shows whatever `m_screen`
        // points to.
        showChosenScreen();
        showKeyringStepWhileSignedIn();
        refreshPermissionsWhileSignedIn();
    });
    connect(
        &m_authViewModel, &AuthViewModel::storedTokenErrorChanged, this, &ContentView::showKeyringStepWhileSignedIn);
    for (const auto changed : { &PermissionManagerV2::audioPermissionChanged,
             &PermissionManagerV2::screenPermissionChanged, &PermissionManagerV2::accessibilityPermissionChanged }) {
        connect(&permissionManager, changed, this, &ContentView::showChosenScreen);
    }
    // A permission granted in another program is seen as soon as the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            refreshPermissionsWhileSignedIn();
        }
    });
    showChosenScreen();
    refreshPermissionsWhileSignedIn();
}

ContentView::~ContentView() = default;

// The task is a parameter, not a capture, so the coroutine's frame owns it after the temporary
// lambda is gone.
void ContentView::openURL(const QUrl &url)
{
    // The outcome reaches the sign-in state through the service's signals.
    startDetached([](QCoro::Task<bool> handling) -> QCoro::Task<void> { co_await std::move(handling); }(
                                                     m_webAuthService->handleCallback(url)));
}

ContentView::Shown ContentView::chosenScreen() const
{
    if (!m_authViewModel.isAuthenticated()) {
        return Shown::signIn;
    }
    if (!m_permissionManager || m_permissionManager->allPermissionsGranted()) {
        return Shown::mainFrame;
    }
    const bool hasMicrophone = m_permissionManager->audioPermission() == PermissionManagerV2::PermissionStatus::granted;
    // With the microphone granted but screen recording denied, continuing from the gate opens the
    // main frame; losing the microphone later brings the gate back.
    return m_hasGoneOnFromGate && hasMicrophone ? Shown::mainFrame : Shown::permissionGate;
}

void ContentView::showChosenScreen()
{
    const Shown chosen = chosenScreen();
    if (m_screen && chosen == m_shown) {
        return;
    }
    if (m_screen) {
        m_screen->hide();
        // Deletion is deferred because this can run inside the gate's own `continued` signal,
        // while that widget is still emitting.
        m_screen->deleteLater();
    }
    m_shown = chosen;
    switch (chosen) {
    case Shown::signIn:
        m_screen = new AuthLandingView(m_authViewModel);
        break;
    case Shown::permissionGate: {
        auto *gate = new PermissionGateView(*m_permissionManager);
        connect(gate, &PermissionGateView::continued, this, [this] {
            m_hasGoneOnFromGate = true;
            showChosenScreen();
        });
        m_screen = gate;
        break;
    }
    case Shown::mainFrame:
        m_screen = m_makeMainFrame();
        break;
    }
    layout()->addWidget(m_screen);
    // A screen built behind the keyring step stays hidden and must not take the focus.
    if (m_keyringStep) {
        m_screen->hide();
        return;
    }
    focusFirstField(*m_screen);
}

void ContentView::showKeyringStepWhileSignedIn()
{
    const bool shows = m_authViewModel.isAuthenticated() && m_authViewModel.storedTokenError().has_value();
    if (shows == !m_keyringStep.isNull()) {
        return;
    }
    if (shows) {
        m_keyringStep = new AuthLandingView(m_authViewModel);
        layout()->addWidget(m_keyringStep);
        m_screen->hide();
        focusFirstField(*m_keyringStep);
        return;
    }
    m_keyringStep->hide();
    m_keyringStep->deleteLater();
    // Cleared by hand since `deleteLater` leaves the widget alive for now, and the null checks
    // must see the step as gone at once.
    m_keyringStep.clear();
    m_screen->show();
    focusFirstField(*m_screen);
}

void ContentView::refreshPermissionsWhileSignedIn()
{
    if (m_authViewModel.isAuthenticated() && m_permissionManager) {
        startDetached(m_permissionManager->refreshPermissions());
    }
}

} // namespace kestrelune
