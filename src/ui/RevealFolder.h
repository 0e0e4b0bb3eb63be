#pragma once

#include <QMessageBox>
#include <QString>

namespace kestrelune {

class FileManager;

// Has the desktop's file viewer open the folder. Where nothing can open it, the folder would be out of
// the user's reach with no word why, so an alert names its path instead and offers to copy it. Main
// thread.
void revealFolderOrShowPath(const FileManager &files, const QString &folder);

// That alert, over no window: the folder's path, "Copy Path", which puts the path on the clipboard
// and then reads "Copied" while the alert stays, and "OK", the default that Escape answers too. It
// deletes itself when closed.
[[nodiscard]] QMessageBox *makeFolderNotOpenedAlert(const QString &folder);

} // namespace kestrelune
