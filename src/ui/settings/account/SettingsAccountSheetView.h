#pragma once

#include "model/User.h"

#include <QDialog>

#include <functional>

class QAbstractButton;
class QLabel;

namespace kestrelune {

// The small sheet of the sidebar's account button: "Account", the account's name and e-mail, and
// "Logout". It keeps no state and calls no service; closing and signing out are the presenter's.
// Window-modal; Escape and the window's close control run `onClose` like the close button.
class SettingsAccountSheetView : public QDialog {
    Q_OBJECT

public:
    SettingsAccountSheetView(
        User user, std::function<void()> onClose, std::function<void()> onLogout, QWidget *parent = nullptr);

    [[nodiscard]] const User &user() const { return m_user; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }
    [[nodiscard]] QAbstractButton *logoutButton() const { return m_logoutButton; }
    // The name (or the e-mail when the record has no name) and the e-mail under it.
    [[nodiscard]] QLabel *nameLabel() const { return m_nameLabel; }
    [[nodiscard]] QLabel *emailLabel() const { return m_emailLabel; }

    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    User m_user;
    std::function<void()> m_onClose;
    QAbstractButton *m_closeButton;
    QAbstractButton *m_logoutButton;
    QLabel *m_nameLabel;
    QLabel *m_emailLabel;
};

} // namespace kestrelune
