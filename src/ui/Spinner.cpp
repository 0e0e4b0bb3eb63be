#include "ui/Spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kestrelune {

Spinner::Spinner(QObject *parent)
    : Spinner(std::chrono::milliseconds(900), parent)
{
}

Spinner::Spinner(std::chrono::milliseconds period, QObject *parent)
    : QObject(parent)
    , m_rotation(new QVariantAnimation(this))
{
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(static_cast<int>(period.count()));
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, &Spinner::turned);
}

bool Spinner::isRunning() const
{
    return m_rotation->state() == QAbstractAnimation::Running;
}

void Spinner::setRunning(bool running)
{
    if (running && !isRunning()) {
        m_rotation->start();
    } else if (!running) {
        m_rotation->stop();
    }
}

double Spinner::angle() const
{
    return isRunning() ? m_rotation->currentValue().toDouble() : 0.0;
}

void Spinner::paint(QPainter &painter, const QRectF &bounds, const QColor &color) const
{
    const qreal side = std::min(bounds.width(), bounds.height());
    const qreal lineWidth = std::max(1.5, side / 8);
    QRectF circle(0, 0, side - lineWidth, side - lineWidth);
    circle.moveCenter(bounds.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = color;
    track.setAlphaF(color.alphaF() * 0.25F);
    painter.setPen(QPen(track, lineWidth));
    painter.drawEllipse(circle);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise in sixteenths of a degree; a negative start turns it clockwise.
    painter.drawArc(circle, static_cast<int>(-angle() * 16) + 90 * 16, -100 * 16);
    painter.restore();
}

} // namespace kestrelune
