/*
 * Turns an angle with a looping animation and paints an arc at that angle. Two conditions are kept
 * apart: whether the owner wants it to run, and whether the parent widget is shown. A change of
 * either goes through updateRotation, which runs the animation only while both hold.
 */
#include "ui/Spinner.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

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
    // With a parent that is no widget, or none at all, m_isShown keeps its initial true and
    // setRunning alone decides.
    if (auto *widget = qobject_cast<QWidget *>(parent)) {
        m_isShown = widget->isVisible();
        widget->installEventFilter(this);
    }
}

bool Spinner::isRunning() const
{
    return m_isRunning;
}

void Spinner::setRunning(bool running)
{
    // Remembers the wish even while the widget is hidden, so the next show event starts the turn
    // and isRunning reports true meanwhile.
    m_isRunning = running;
    updateRotation();
}

double Spinner::angle() const
{
    // A stopped animation still holds its last value, so the state is checked to return to 0.
    return m_rotation->state() == QAbstractAnimation::Running ? m_rotation->currentValue().toDouble() : 0.0;
}

// Minimizing the window sends its widgets hide events too, though they stay visible.
bool Spinner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        m_isShown = event->type() == QEvent::Show;
        updateRotation();
    }
    return QObject::eventFilter(watched, event);
}

void Spinner::updateRotation()
{
    if (m_isRunning && m_isShown) {
        if (m_rotation->state() != QAbstractAnimation::Running) {
            m_rotation->start();
        }
    } else {
        m_rotation->stop();
    }
}

void Spinner::paint(QPainter &painter, const QRectF &bounds, const QColor &color) const
{
    const qreal side = std::min(bounds.width(), bounds.height());
    // An eighth of the side, but at least 1.5: a side of 14 gives 1.75. The circle is smaller by
    // one line width, so the stroke's outer edge just touches the bounds.
    const qreal lineWidth = std::max(1.5, side / 8);
    QRectF circle(0, 0, side - lineWidth, side - lineWidth);
    circle.moveCenter(bounds.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = color;
    track.setAlphaF(color.alphaF() * 0.25F);
    painter.setPen(QPen(track, lineWidth));
    painter.drawEllipse(circle);
    // The arc spans 100 degrees clockwise from the top. At an angle of 90 the start is −1440 +
    // 1440 = 0, Qt's three o'clock, a quarter turn on.
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise in sixteenths of a degree; a negative start turns it clockwise.
    painter.drawArc(circle, static_cast<int>(-angle() * 16) + 90 * 16, -100 * 16);
    painter.restore();
}

} // namespace kestrelune
