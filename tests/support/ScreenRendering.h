#pragma once

#include "ui/SemanticColors.h"

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kestrelune::test {

// Shows the screen at the size (by default the size its screenshots have always been taken at) in the
// appearance, renders it and keeps the picture as "screens/<name>-<light|dark>.png" beside the test
// executable, for people to look at.
QImage renderScreen(QWidget &screen, Appearance appearance, const QString &name, QSize size = QSize(960, 640));

// Shows a floating panel at its own size, renders it over the appearance's window background (the
// desktop it floats on) and keeps the picture as "screens/<name>-<light|dark>.png" like renderScreen.
QImage renderPanel(QWidget &panel, Appearance appearance, const QString &name);

// What the primary screen shows, as the X server shows it, whole; its part around the area is kept as
// "screens/<name>-<light|dark>.png" like renderScreen, for people to look at.
QImage keepDisplayPicture(const QRect &area, Appearance appearance, const QString &name);

// The contrast of two colours as the accessibility guidelines measure it: 1 for the same, 21 at most.
[[nodiscard]] double contrast(QColor first, QColor second);

// The strongest contrast any pixel of the second picture has with the same pixel of the first, of the same
// size: how far what was drawn in between stands out from what it covers.
[[nodiscard]] double strongestChange(const QImage &before, const QImage &after);

// The share of the picture's pixels inside the area that differ clearly from the background: near
// zero for a screen that rendered blank.
[[nodiscard]] double drawnShare(const QImage &image, const QColor &background, const QRect &area);

// The share of the area's pixels that differ between two pictures of the same size.
[[nodiscard]] double changedShare(const QImage &first, const QImage &second, const QRect &area);

// How many pixels two pictures of the same size differ by outside the area: where a ring drawn round a
// control shows, when the control's inside may change meanwhile (a caret blinks).
[[nodiscard]] int pixelsChangedOutside(const QImage &first, const QImage &second, const QRect &area);

// The widgets of the window under the pixels where two pictures of it differ, each named once with
// its class, its accessible or object name and how many pixels it differs by: empty when the pictures
// are the same.
[[nodiscard]] QStringList differingParts(const QWidget &window, const QImage &first, const QImage &second);

// Makes a screen, shows it and returns the window to picture, which keeps alive what the screen
// needs; null when the screen could not be shown.
using ScreenOpener = std::function<std::shared_ptr<QWidget>()>;

// The parts of a screen that, open while the application's palette changes from one appearance to the
// other, then draw otherwise than the same screen opened in the second appearance (as differingParts
// names them): empty when every part follows the change at once. Both pictures are kept as
// "screens/<name>-<light|dark>-switched.png" and "-opened.png"; the application's palette is left in
// the second appearance.
[[nodiscard]] QStringList partsLeftBehindByThemeSwitch(
    const ScreenOpener &open, Appearance from, Appearance to, const QString &name);

// The picture's area where the step column stands: the middle 400 pixels.
[[nodiscard]] QRect stepColumn(const QImage &image);

// A window of one colour over almost all the screen, standing for the desktop that floating panels
// show over: what the X server shows there is that colour or a panel's own.
class DesktopBackdrop : public QWidget {
public:
    explicit DesktopBackdrop(const QColor &colour);
};

// The share of the pixels in the area of the primary screen, as the X server shows them, that are
// black or nearly so, outside the part left out.
[[nodiscard]] double blackShareOnScreen(const QRect &area, const QRegion &leftOut = {});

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
