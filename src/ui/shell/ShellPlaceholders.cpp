/*
 * Styles a message box through the object names Qt gives its title and message labels.
 */
#include "ui/shell/ShellPlaceholders.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

void styleAlert(QMessageBox &alert)
{
    alert.setStyleSheet(u"QLabel#qt_msgbox_label { font-weight: bold; }"
                        u" QLabel#qt_msgbox_informativelabel { min-width: 260px; }"_s);
}

} // namespace kestrelune
