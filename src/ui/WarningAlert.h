#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace kestrelune {

// The measure of an alert's message: a message that fits it on one line reads on one line, a longer
// one wraps into lines this wide. About sixty characters of the interface font.
inline constexpr int alertMessageMeasure = 360;

// Gives a question or an alert the application's form, once its texts are set and again whenever one
// changes: a title over a message in bold, and a width that fits the title on one line (in the alert
// and on its frame) and the message on one line up to the measure. Without a style sheet, so the
// alert follows a change of theme while it is up.
void styleAlert(QMessageBox &alert);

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
