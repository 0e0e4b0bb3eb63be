#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace kestrelune {

// A warning alert over a parent with no buttons yet; it deletes itself when closed. The title stands
// in the alert as well as on its frame, which some desktops do not draw, and both texts are escaped,
// so a message from the service is never read as markup.
[[nodiscard]] QMessageBox *makeWarningAlert(QWidget *parent, const QString &title, const QString &message);

} // namespace kestrelune
