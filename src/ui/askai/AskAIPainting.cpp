/*
 * Builds the capsule outline and keeps, for buttons painted by their subclasses, a flag of how the
 * focus arrived, set on focus in and cleared on focus out.
 */
#include "ui/askai/AskAIPainting.h"

#include "ui/KeyboardFocus.h"

#include <QFocusEvent>
#include <QPainter>

namespace kestrelune::askai {

QPainterPath capsulePath(const QRectF &rect)
{
    QPainterPath path;
    // For a 94 × 30 rectangle the radius is 15, which turns the short ends into half circles.
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

PlainButton::PlainButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void PlainButton::focusInEvent(QFocusEvent *event)
{
    m_focusFromTab = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void PlainButton::focusOutEvent(QFocusEvent *event)
{
    m_focusFromTab = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace kestrelune::askai
