#include "ui/shell/SignOutGuard.h"

#include "accounts/AuthViewModel.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WarningAlert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

void showSignOutBlockedAlert(QWidget *parent)
{
    if (QWidget *window = parent != nullptr ? parent->window() : nullptr) {
        window->raise();
        window->activateWindow();
    }
    QMessageBox alert(
        QMessageBox::Warning, u"Recording in Progress"_s, u"Recording in Progress"_s, QMessageBox::NoButton, parent);
    alert.setInformativeText(u"Please stop the recording before signing out."_s);
    styleAlert(alert);
    alert.setDefaultButton(alert.addButton(u"OK"_s, QMessageBox::AcceptRole));
    alert.exec();
}

void logoutIfIdle(AuthViewModel &authViewModel, const RecordingViewModel &recordingViewModel, QWidget *alertParent,
    const std::function<void()> &closeSheet)
{
    if (recordingViewModel.recordingState() != RecordingViewState::idle) {
        showSignOutBlockedAlert(alertParent);
        return;
    }
    // The sign-out replaces the screen the alert's parent belongs to; the window stays.
    const QPointer<QWidget> window = alertParent != nullptr ? alertParent->window() : nullptr;
    authViewModel.logout();
    closeSheet();
    // A closing sheet leaves the next active window to the window manager, which may hand the keyboard
    // to another program; the user goes on in this window, on its sign-in screen.
    if (window) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace kestrelune
