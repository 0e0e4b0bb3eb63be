#include "ui/RevealFolder.h"

#include "platform/desktop/FileManager.h"
#include "ui/WarningAlert.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace kestrelune {

void revealFolderOrShowPath(const FileManager &files, const QString &folder)
{
    files.revealFolder(folder, [folder] {
        QMessageBox *alert = makeFolderNotOpenedAlert(folder);
        alert->show();
        alert->raise();
        alert->activateWindow();
    });
}

QMessageBox *makeFolderNotOpenedAlert(const QString &folder)
{
    QMessageBox *alert = makeWarningAlert(
        nullptr, u"Couldn’t open the folder"_s, u"No file manager could open it. The folder is here:"_s);
    // A paragraph of its own, whatever characters the path holds. A path longer than the alert's
    // measure breaks only after a separator, never inside a folder's name, so that every line ends
    // with a whole name and the path reads whole.
    QString breakable = folder.toHtmlEscaped();
    breakable.replace(u' ', QChar(0x00A0));
    breakable.replace(u'/', u"/\u200B"_s);
    alert->setInformativeText(u"<p>%1</p>"_s.arg(breakable));
    styleAlert(*alert);
    QPushButton *copy = alert->addButton(u"Copy Path"_s, QMessageBox::ActionRole);
    QPushButton *ok = alert->addButton(u"OK"_s, QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    // A message box closes on any of its buttons; this one stays, so the user sees that the path was
    // copied and can still read it.
    QObject::disconnect(copy, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(copy, &QAbstractButton::clicked, alert, [folder, copy] {
        QGuiApplication::clipboard()->setText(folder);
        copy->setText(u"Copied"_s);
    });
    return alert;
}

} // namespace kestrelune
