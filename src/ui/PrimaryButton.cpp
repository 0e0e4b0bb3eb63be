#include "ui/PrimaryButton.h"

#include "ui/SemanticColors.h"
#include "ui/Spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelune {

PrimaryButton::PrimaryButton(const QString &title, std::function<void()> action, QWidget *parent)
    : CapsuleButton(title, std::move(action), std::chrono::milliseconds(180), 0.14, parent)
{
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    setFont(titleFont);
    stateChanged();
}

QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 2 * horizontalPadding(), metrics.height() + 2 * 12 };
}

QSize PrimaryButton::minimumSizeHint() const
{
    return fullWidth() ? QSize(2 * horizontalPadding(), sizeHint().height()) : sizeHint();
}

void PrimaryButton::stateChanged()
{
    setSizePolicy(fullWidth() ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());

    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, withOpacity(colors.label, 1.0 - 0.1 * highlight()));
    if (highlight() > 0) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(0.16 * highlight())), 1));
        painter.drawPath(capsule);
    }

    if (isLoading()) {
        QRectF spinnerBounds(0, 0, 16, 16);
        spinnerBounds.moveCenter(bounds.center());
        spinner().paint(painter, spinnerBounds, colors.windowBackground);
        return;
    }
    painter.setPen(colors.windowBackground);
    painter.setFont(font());
    painter.drawText(rect().adjusted(horizontalPadding(), 0, -horizontalPadding(), 0), Qt::AlignCenter, text());
}

} // namespace kestrelune
