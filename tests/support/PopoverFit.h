#pragma once

#include <QString>

class QRect;

namespace kestrelune::test {

// How a popover's frame reaches out of the area it has to stay in, the area named in the words given
// ("the window") and both in numbers, on the screen: empty when the area holds the popover whole.
[[nodiscard]] QString popoverOutside(const QRect &popover, const QRect &area, const QString &areaName);

} // namespace kestrelune::test
