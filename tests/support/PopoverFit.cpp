/*
 * Checks for tests of popovers: one describes in numbers how a frame leaves its area, the other
 * waits on a popover that may be deleted meanwhile.
 */
#include "support/PopoverFit.h"

#include <QRect>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

QString popoverOutside(const QRect &popover, const QRect &area, const QString &areaName)
{
    if (area.contains(popover)) {
        return {};
    }
    return u"popover %1,%2 %3x%4 outside %5 %6,%7 %8x%9"_s.arg(popover.x())
        .arg(popover.y())
        .arg(popover.width())
        .arg(popover.height())
        .arg(areaName)
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

bool waitUntilShownOrGone(const QPointer<QWidget> &popover)
{
    const bool settled = QTest::qWaitFor([&popover] {
        // The null test comes first because the widget can go between two polls; the native window
        // may also not exist yet.
        return popover.isNull() || (popover->windowHandle() != nullptr && popover->windowHandle()->isExposed());
    });
    return settled && !popover.isNull();
}

} // namespace kestrelune::test
