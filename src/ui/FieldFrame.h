#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

#include <optional>

class QPainter;

namespace kestrelune {

// The rounded frame of the sign-in fields: an optional fill and a one-pixel border.
void paintFieldFrame(QPainter &painter, const QRectF &bounds, const std::optional<QColor> &fill, const QColor &border);

// The text font of the fields: 13 pixels, regular.
[[nodiscard]] QFont fieldFont(QFont base);

} // namespace kestrelune
