#include "ui/askai/AskAIPainting.h"

#include "ui/KeyboardFocus.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPen>

namespace kestrelune::askai {

QPainterPath capsulePath(const QRectF &rect)
{
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void drawFocusRing(QPainter &painter, const QPainterPath &shape, const SemanticColors &colors)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(colors.blue, 0.7), 2));
    painter.drawPath(shape);
    painter.restore();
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
