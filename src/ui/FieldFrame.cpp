#include "ui/FieldFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelune {

void paintFieldFrame(QPainter &painter, const QRectF &bounds, const std::optional<QColor> &fill, const QColor &border)
{
    constexpr qreal radius = 12;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel line lies on whole pixels instead of blurring over two.
    const QRectF outline = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(outline, radius, radius);
    if (fill) {
        painter.fillPath(path, *fill);
    }
    QPen pen(border, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

QFont fieldFont(QFont base)
{
    base.setPixelSize(13);
    base.setWeight(QFont::Normal);
    return base;
}

} // namespace kestrelune
