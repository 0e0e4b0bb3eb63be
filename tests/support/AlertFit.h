#pragma once

#include <QStringList>

class QMessageBox;

namespace kestrelune::test {

// How an alert on screen falls short of showing its title and message whole, each fault in words: a
// frame too narrow for its title between the frame's icon and buttons, a title broken over lines, a
// text cut off (a line wider than its column among them) or running past the alert's edge, or a
// message broken though it fits the kit's measure, or, under a title, broken short of it. Empty when
// the alert shows both whole.
[[nodiscard]] QStringList alertTextFaults(const QMessageBox &alert);

} // namespace kestrelune::test
