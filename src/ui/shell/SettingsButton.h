#pragma once

#include <QAbstractButton>

#include <functional>

namespace kestrelune {

class AuthViewModel;
class RecordingViewModel;
class SettingsAccountSheetView;
class Spinner;

// The account button at the foot of the signed-out sidebar. Without a current user it offers "Login"
// (its action, the sign-in request) and, while a sign-in runs, shows "Logging in..." and cannot be
// clicked; with a current user it shows the user's name, or the e-mail address when there is no name,
// and opens the account sheet, whose sign-out is refused while a recording is under way. As wide as
// the space it is given. Main thread only.
class SettingsButton : public QAbstractButton {
    Q_OBJECT

public:
    SettingsButton(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel, std::function<void()> action,
        QWidget *parent = nullptr);
    ~SettingsButton() override;

    // The line the button shows.
    [[nodiscard]] QString labelText() const;
    [[nodiscard]] bool isHovered() const { return m_isHovered; }
    // The account sheet while it is open.
    [[nodiscard]] SettingsAccountSheetView *accountSheet() const { return m_accountSheet; }
    // The account sheet's sign-out: signs out and closes the sheet only while nothing is recording.
    void logoutIfIdle();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void sync();
    void showAccountSheet();
    void closeAccountSheet();
    [[nodiscard]] bool isSignedIn() const;

    AuthViewModel &m_authViewModel;
    RecordingViewModel &m_recordingViewModel;
    std::function<void()> m_action;
    Spinner *m_spinner;
    SettingsAccountSheetView *m_accountSheet = nullptr;
    bool m_isHovered = false;
    bool m_keyboardFocus = false;
};

} // namespace kestrelune
