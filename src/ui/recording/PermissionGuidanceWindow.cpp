/*
 * Turns each guidance request from the manager into a message box, rewriting the one already open
 * if there is one.
 */
#include "ui/recording/PermissionGuidanceWindow.h"

#include "ui/WarningAlert.h"

#include <QMessageBox>

namespace kestrelune {

PermissionGuidanceWindow::PermissionGuidanceWindow(PermissionManagerV2 &manager)
    : QObject(&manager)
{
    connect(&manager, &PermissionManagerV2::systemSettingsGuidanceRequested, this, &PermissionGuidanceWindow::show);
}

PermissionGuidanceWindow::~PermissionGuidanceWindow()
{
    // The box has no parent to delete it. If the user has closed it, the pointer is null and this
    // does nothing.
    delete m_box.data();
}

void PermissionGuidanceWindow::show(PermissionManagerV2::PermissionKind kind)
{
    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::Ok);
        // Closing deletes the box and nulls the QPointer, so the next request builds a new one.
        m_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_box->setWindowTitle(PermissionManagerV2::settingsTitle(kind));
    m_box->setText(PermissionManagerV2::settingsGuidance(kind));
    styleAlert(*m_box);
    m_box->show();
    m_box->raise();
    m_box->activateWindow();
}

} // namespace kestrelune
