#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QRect;

namespace kestrelune::test {

// How a popover's frame reaches out of the area it has to stay in, the area named in the words given
// ("the window") and both in numbers, on the screen: empty when the area holds the popover whole.
[[nodiscard]] QString popoverOutside(const QRect &popover, const QRect &area, const QString &areaName);

// Waits until the popover shows on the display or has gone: a popover closes, and goes, when another
// window takes the display's focus, and a wait for its exposure alone would then read a deleted
// widget. True when it shows.
[[nodiscard]] bool waitUntilShownOrGone(const QPointer<QWidget> &popover);

} // namespace kestrelune::test
