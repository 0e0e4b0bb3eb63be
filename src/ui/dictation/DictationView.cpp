/*
 * Ties the dictation manager's running time to the sign-in state. Authentication changes lead to
 * appear() or disappear(), which start and stop the manager, with m_appeared keeping the two
 * strictly alternating. A change of user while signed in only passes the new user on, without a
 * restart. The overlay panel is made when the manager first asks for one.
 */
#include "ui/dictation/DictationView.h"

#include "accounts/AuthViewModel.h"
#include "dictation/DictationManager.h"
#include "recording/PermissionManagerV2.h"
#include "ui/dictation/DictationOverlayPanel.h"

namespace kestrelune {

DictationView::DictationView(
    DictationManager &manager, AuthViewModel &authViewModel, PermissionManagerV2 &permissionManager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_authViewModel(authViewModel)
    , m_permissionManager(&permissionManager)
{
    connect(&manager, &DictationManager::panelShowRequested, this, &DictationView::makePanel);
    connect(&authViewModel, &AuthViewModel::isAuthenticatedChanged, this, &DictationView::authenticationChanged);
    connect(&authViewModel, &AuthViewModel::currentUserChanged, this, [this] {
        const std::optional<User> user = m_authViewModel.currentUser();
        const std::optional<qint64> id = user ? std::optional(user->id) : std::nullopt;
        // Signed out, the change is ignored, since appear() reads the user afresh. Comparing ids
        // keeps an update of the same user's other details from reaching the manager.
        if (m_appeared && id != m_currentUserID) {
            m_currentUserID = id;
            m_manager.setCurrentUser(user);
        }
    });
    // The signal reports only later changes, so a user already signed in is picked up here.
    authenticationChanged();
}

DictationView::~DictationView()
{
    disappear();
}

void DictationView::authenticationChanged()
{
    if (m_authViewModel.isAuthenticated()) {
        appear();
    } else {
        disappear();
    }
}

void DictationView::appear()
{
    if (m_appeared) {
        return;
    }
    m_appeared = true;
    const std::optional<User> user = m_authViewModel.currentUser();
    m_currentUserID = user ? std::optional(user->id) : std::nullopt;
    // The user is set before the start, so the manager does not begin with the previous one.
    m_manager.setCurrentUser(user);
    m_manager.start(m_permissionManager.data());
}

void DictationView::disappear()
{
    if (!m_appeared) {
        return;
    }
    m_appeared = false;
    // The state is read after the stop, because stopping may change it.
    m_manager.stop();
    // Stopping cancels a session but leaves a failure as it is: nothing of dictation stays on screen.
    if (m_manager.state() == DictationManager::State::failed) {
        m_manager.dismissFailure();
    }
    if (m_panel) {
        m_panel->hidePanel();
    }
}

void DictationView::makePanel()
{
    // Later requests find the panel already made and leave it alone here.
    if (m_panel) {
        return;
    }
    m_panel = std::make_unique<DictationOverlayPanel>(m_manager);
    // The request that made it reached the panel before it existed.
    m_panel->showPanel();
}

} // namespace kestrelune
