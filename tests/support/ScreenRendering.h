#pragma once

#include "ui/SemanticColors.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace kestrelune::test {

// Shows the screen at the size (by default the size its screenshots have always been taken at) in the
// appearance, renders it and keeps the picture as "screens/<name>-<light|dark>.png" beside the test
// executable, for people to look at.
QImage renderScreen(QWidget &screen, Appearance appearance, const QString &name, QSize size = QSize(960, 640));

// Shows a floating panel at its own size, renders it over the appearance's window background (the
// desktop it floats on) and keeps the picture as "screens/<name>-<light|dark>.png" like renderScreen.
QImage renderPanel(QWidget &panel, Appearance appearance, const QString &name);

// The share of the picture's pixels inside the area that differ clearly from the background: near
// zero for a screen that rendered blank.
[[nodiscard]] double drawnShare(const QImage &image, const QColor &background, const QRect &area);

// The share of the area's pixels that differ between two pictures of the same size.
[[nodiscard]] double changedShare(const QImage &first, const QImage &second, const QRect &area);

// The picture's area where the step column stands: the middle 400 pixels.
[[nodiscard]] QRect stepColumn(const QImage &image);

// The view's descendant of that object name; the test stops when there is none.
template <typename T> T *part(const QWidget &view, const QString &name)
{
    T *found = view.findChild<T *>(name);
    if (found == nullptr) {
        qFatal("no part named %s", qPrintable(name));
    }
    return found;
}

} // namespace kestrelune::test
