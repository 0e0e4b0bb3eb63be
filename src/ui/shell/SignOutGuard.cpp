#include "ui/shell/SignOutGuard.h"

#include "accounts/AuthViewModel.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/WarningAlert.h"

#include <QMessageBox>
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

bool logoutIfIdle(AuthViewModel &authViewModel, const RecordingViewModel &recordingViewModel, QWidget *alertParent)
{
    if (recordingViewModel.recordingState() != RecordingViewState::idle) {
        showSignOutBlockedAlert(alertParent);
        return false;
    }
    authViewModel.logout();
    return true;
}

} // namespace kestrelune
