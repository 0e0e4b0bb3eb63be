#include "ui/WarningAlert.h"

#include "ui/SymbolImage.h"

#include <QStyle>

using namespace Qt::StringLiterals;

namespace kestrelune {

QMessageBox *makeWarningAlert(QWidget *parent, const QString &title, const QString &message)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, {}, QMessageBox::NoButton, parent);
    alert->setTextFormat(Qt::RichText);
    setWarningAlertText(*alert, title, message);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

void setWarningAlertText(QMessageBox &alert, const QString &title, const QString &message)
{
    alert.setText(u"<b>%1</b><p>%2</p>"_s.arg(title.toHtmlEscaped(), message.toHtmlEscaped()));
}

QPushButton *addConfirmationButtons(QMessageBox &alert, const QString &destructiveTitle, const QString &safeTitle)
{
    QPushButton *safe = alert.addButton(safeTitle, QMessageBox::RejectRole);
    QPushButton *destructive = alert.addButton(destructiveTitle, QMessageBox::DestructiveRole);
    alert.setDefaultButton(safe);
    alert.setEscapeButton(safe);
    const int side = alert.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &alert);
    alert.setIconPixmap(renderSymbol(u"ic_app_logo"_s, QSize(side, side), std::nullopt, alert.devicePixelRatioF()));
    return destructive;
}

} // namespace kestrelune
