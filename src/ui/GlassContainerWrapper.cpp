#include "ui/GlassContainerWrapper.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrelune {

GlassContainerWrapper::GlassContainerWrapper(qreal spacing, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_spacing(spacing)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    // The wrapper takes the size its content asks for, no more and no less.
    setSizePolicy(content->sizePolicy());
}

void paintRegularMaterial(QPainter &painter, const QRectF &rect, qreal cornerRadius, Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A blurred shadow without an offscreen pass: rings of falling strength, a little lower than the card.
    const double shadowStrength = appearance == Appearance::dark ? 0.05 : 0.022;
    constexpr int shadowRings = 12;
    for (int ring = shadowRings; ring >= 1; --ring) {
        const qreal grow = ring;
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * shadowStrength * (1.0 - ring / (shadowRings + 1.0)))));
        painter.drawRoundedRect(
            rect.adjusted(-grow, -grow + 3, grow, grow + 3), cornerRadius + grow, cornerRadius + grow);
    }
    painter.setBrush(colors.regularMaterial);
    painter.setPen(QPen(withOpacity(colors.primary, appearance == Appearance::dark ? 0.16 : 0.08), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.restore();
}

} // namespace kestrelune
