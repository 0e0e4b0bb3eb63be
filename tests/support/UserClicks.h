#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrelune::test {

// A click of the pointer through the X server at the point of the widget, as the user makes it: the
// window manager and the application see what they see of a real click. False when xdotool failed.
inline bool clickAsUser(QWidget &widget, QPoint point)
{
    const QPoint target = widget.mapToGlobal(point);
    return QProcess::execute(QStringLiteral("xdotool"),
               { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(target.x()),
                   QString::number(target.y()), QStringLiteral("click"), QStringLiteral("1") })
        == 0;
}

} // namespace kestrelune::test
