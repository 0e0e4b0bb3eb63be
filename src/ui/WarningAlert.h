#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace kestrelune {

// A warning alert over a parent with no buttons yet; it deletes itself when closed. The title stands
// in the alert as well as on its frame, which some desktops do not draw, and both texts are escaped,
// so a message from the service is never read as markup.
[[nodiscard]] QMessageBox *makeWarningAlert(QWidget *parent, const QString &title, const QString &message);
// Puts new texts into an alert made by makeWarningAlert, in the same form; the frame keeps its title.
void setWarningAlertText(QMessageBox &alert, const QString &title, const QString &message);

// Makes the alert a question asked before something that cannot be undone: adds the safe button and
// the destructive one, and returns the destructive one. The safe button is the default and Escape's,
// so neither key does the harm; the alert shows the application's icon instead of the toolkit's sign.
QPushButton *addConfirmationButtons(
    QMessageBox &alert, const QString &destructiveTitle, const QString &safeTitle = QStringLiteral("Cancel"));

} // namespace kestrelune
