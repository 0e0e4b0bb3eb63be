#pragma once

#include "ui/SemanticColors.h"

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

namespace kestrelune::askai {

// A capsule (a rounded rectangle whose corners take half the shorter side).
[[nodiscard]] QPainterPath capsulePath(const QRectF &rect);

// The keyboard focus ring around a shape: the system blue, two wide, just outside it.
void drawFocusRing(QPainter &painter, const QPainterPath &shape, const SemanticColors &colors);

// Whether a control shows its focus ring: it has the focus and takes it only from the keyboard.
[[nodiscard]] bool showsFocusRing(const QWidget &widget);

} // namespace kestrelune::askai
