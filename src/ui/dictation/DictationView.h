#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace kestrelune {

class AuthViewModel;
class DictationManager;
class DictationOverlayPanel;
class PermissionManagerV2;

// The invisible host of dictation behind the menu-bar item: while a user is signed in it keeps the
// manager started with that user, and it shows the manager's overlay panel (made on the first session
// and kept). Signing out stops the manager, which cancels a running session, and hides the panel.
// Main thread; the three objects outlive it.
class DictationView : public QObject {
    Q_OBJECT

public:
    DictationView(DictationManager &manager, AuthViewModel &authViewModel, PermissionManagerV2 &permissionManager,
        QObject *parent = nullptr);
    ~DictationView() override;
    DictationView(const DictationView &) = delete;
    DictationView &operator=(const DictationView &) = delete;

    // Absent until the first session asks for it.
    [[nodiscard]] DictationOverlayPanel *panel() const { return m_panel.get(); }

private:
    void authenticationChanged();
    void appear();
    void disappear();
    void makePanel();

    DictationManager &m_manager;
    AuthViewModel &m_authViewModel;
    QPointer<PermissionManagerV2> m_permissionManager;
    std::unique_ptr<DictationOverlayPanel> m_panel;
    bool m_appeared = false;
    std::optional<qint64> m_currentUserID;
};

} // namespace kestrelune
