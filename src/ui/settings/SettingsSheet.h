#pragma once

#include "ui/settings/SettingsScreen.h"

#include <QDialog>

namespace kestrelune {

// The main window's settings sheet: a window-modal dialog of exactly the screen's size holding one
// SettingsScreen. Escape and the window's own close control close it as the screen's close button
// does; what closing and signing out do is the owner's.
class SettingsSheet : public QDialog {
    Q_OBJECT

public:
    SettingsSheet(SettingsScreen::Dependencies dependencies, const User &user, SettingsScreenTab initialTab,
        std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent);

    [[nodiscard]] SettingsScreen &screen() const { return *m_screen; }

private:
    SettingsScreen *m_screen = nullptr;
};

} // namespace kestrelune
