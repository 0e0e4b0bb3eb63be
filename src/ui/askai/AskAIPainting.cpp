#include "ui/askai/AskAIPainting.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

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

bool showsFocusRing(const QWidget &widget)
{
    return widget.hasFocus() && widget.focusPolicy() == Qt::TabFocus;
}

} // namespace kestrelune::askai
