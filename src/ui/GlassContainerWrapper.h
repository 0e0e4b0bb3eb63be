#pragma once

#include "ui/SemanticColors.h"

#include <QWidget>

class QPainter;
class QRectF;

namespace kestrelune {

// Groups content whose glass shapes should blend together. The desktop has no glass material, so the
// content is shown exactly as it would be without the wrapper and the spacing is only kept.
class GlassContainerWrapper : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of the content.
    GlassContainerWrapper(qreal spacing, QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    [[nodiscard]] QWidget *content() const { return m_content; }

private:
    qreal m_spacing;
    QWidget *m_content;
};

// The surface that stands where a view would carry the glass effect: the regular material, which here
// is a nearly opaque card with a hairline edge and a soft shadow that reaches about 12 pixels beyond
// the rectangle, so the caller leaves that much room around it.
void paintRegularMaterial(QPainter &painter, const QRectF &rect, qreal cornerRadius, Appearance appearance);

} // namespace kestrelune
