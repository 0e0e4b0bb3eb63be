#include "ui/shell/ContentView.h"

#include "accounts/AuthViewModel.h"
#include "accounts/WebAuthService.h"
#include "foundation/Cancellation.h"
#include "recording/PermissionManagerV2.h"
#include "ui/accounts/AuthLandingView.h"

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
        showChosenScreen();
        refreshPermissionsWhileSignedIn();
    });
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

void ContentView::openURL(const QUrl &url)
{
    m_webAuthService->handleCallback(url);
}

void ContentView::showChosenScreen()
{
    const bool signedIn = m_authViewModel.isAuthenticated();
    if (m_screen && signedIn == m_showsMainFrame) {
        return;
    }
    if (m_screen) {
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_showsMainFrame = signedIn;
    m_screen = signedIn ? m_makeMainFrame() : new AuthLandingView(m_authViewModel);
    layout()->addWidget(m_screen);
    focusFirstTabStop();
}

void ContentView::refreshPermissionsWhileSignedIn()
{
    if (m_authViewModel.isAuthenticated() && m_permissionManager) {
        startDetached(m_permissionManager->refreshPermissions());
    }
}

// Without it the keyboard reaches nothing until a click.
void ContentView::focusFirstTabStop()
{
    if (!isActiveWindow()) {
        return;
    }
    for (QWidget *widget = m_screen->nextInFocusChain(); widget != m_screen; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled() && widget->isVisibleTo(window())
            && m_screen->isAncestorOf(widget)) {
            widget->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

} // namespace kestrelune
