/*
 * Shows an update alert in a message box that deletes itself, and calls back once the user has
 * closed it.
 */
#include "ui/update/UpdateAlertPresenter.h"

#include "ui/WarningAlert.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace kestrelune {

UpdateAlertPresenter::UpdateAlertPresenter(QWidget *window)
    : m_window(window)
{
}

void UpdateAlertPresenter::showAlert(
    const QString &message, const QString &informativeText, std::function<void()> closed)
{
    auto *alert = new QMessageBox(QMessageBox::Information, u"Kestrelune"_s, message, QMessageBox::NoButton, m_window);
    alert->setInformativeText(informativeText);
    styleAlert(*alert);
    alert->addButton(u"OK"_s, QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::ApplicationModal);
    // show() returns at once, so no caller is left to delete the box.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::finished, alert, [closed = std::move(closed)] {
        // Calling an empty function would throw std::bad_function_call.
        if (closed) {
            closed();
        }
    });
    alert->show();
}

} // namespace kestrelune
