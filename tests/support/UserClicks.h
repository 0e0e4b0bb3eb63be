#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kestrelune::test {

// A click of the pointer through the X server at the point of the widget, as the user makes it: the
// window manager and the application see what they see of a real click. More than one click comes as an
// impatient user presses again, 60 ms apart. False when xdotool failed.
inline bool clickAsUser(QWidget &widget, QPoint point, int clicks = 1)
{
    const QPoint target = widget.mapToGlobal(point);
    QStringList arguments { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(target.x()),
        QString::number(target.y()), QStringLiteral("click") };
    if (clicks > 1) {
        arguments << QStringLiteral("--repeat") << QString::number(clicks) << QStringLiteral("--delay")
                  << QStringLiteral("60");
    }
    arguments << QStringLiteral("1");
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace kestrelune::test
