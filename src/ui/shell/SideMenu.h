#pragma once

#include "ui/shell/SideMenuDestination.h"

#include <QWidget>

#include <functional>
#include <map>

class QAbstractButton;

namespace kestrelune {

class AppUpdateManager;
class AuthViewModel;
class NavigationCoordinator;

// The sidebar of a signed-in user: the destinations, top to bottom, and at its foot a gear that opens
// settings. It only reports clicks, also on the row already selected; its owner keeps the selection
// and sets it back here. It sets no width of its own. Main thread only.
class SideMenu : public QWidget {
    Q_OBJECT

public:
    SideMenu(AuthViewModel &authViewModel, NavigationCoordinator &navigationCoordinator,
        AppUpdateManager &updateManager, SideMenuDestination selection,
        std::function<void(SideMenuDestination)> onSelectionChange, std::function<void()> onLoginRequested,
        QWidget *parent = nullptr);

    [[nodiscard]] SideMenuDestination selection() const { return m_selection; }
    void setSelection(SideMenuDestination selection);

    [[nodiscard]] QAbstractButton *row(SideMenuDestination destination) const;
    [[nodiscard]] QAbstractButton *settingsIcon() const { return m_settingsIcon; }

private:
    void openSettings();

    AuthViewModel &m_authViewModel;
    NavigationCoordinator &m_navigationCoordinator;
    SideMenuDestination m_selection;
    std::function<void(SideMenuDestination)> m_onSelectionChange;
    std::function<void()> m_onLoginRequested;
    std::map<SideMenuDestination, QAbstractButton *> m_rows;
    QAbstractButton *m_settingsIcon = nullptr;
};

} // namespace kestrelune
