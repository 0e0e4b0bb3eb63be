#include "ui/WarningAlert.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

QMessageBox *makeWarningAlert(QWidget *parent, const QString &title, const QString &message)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, {}, QMessageBox::NoButton, parent);
    alert->setTextFormat(Qt::RichText);
    alert->setText(u"<b>%1</b><p>%2</p>"_s.arg(title.toHtmlEscaped(), message.toHtmlEscaped()));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

} // namespace kestrelune
