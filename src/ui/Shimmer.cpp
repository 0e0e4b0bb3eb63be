/*
 * Drives a looping animation whose value, the phase, places a gradient over a widget's content.
 * Show and hide events of the widget start and stop it, and a step of the sweep stores the phase
 * and asks for a repaint, in which the widget fetches the brush for that phase.
 */
#include "ui/Shimmer.h"

#include "ui/SemanticColors.h"

#include <QEvent>
#include <QLinearGradient>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

namespace kestrelune {

Shimmer::Shimmer(QWidget *content)
    : QObject(content)
    , m_content(content)
    , m_sweeps(new QSequentialAnimationGroup(this))
{
    // The pause is part of the looping group, so it comes before every sweep and a full cycle
    // takes 1.5 s.
    m_sweeps->addPause(250);
    auto *sweep = new QVariantAnimation(m_sweeps);
    sweep->setStartValue(0.0);
    sweep->setEndValue(1.0);
    sweep->setDuration(1250);
    m_sweeps->addAnimation(sweep);
    m_sweeps->setLoopCount(-1);
    connect(sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_phase = value.toReal();
        m_content->update();
    });
    content->installEventFilter(this);
    // Content already on screen sends no further show event to start the sweeps.
    if (content->isVisible()) {
        m_isInitialState = false;
        m_sweeps->start();
    }
}

bool Shimmer::isRunning() const
{
    return m_sweeps->state() == QAbstractAnimation::Running;
}

QBrush Shimmer::brush(const QColor &color, const QRectF &content) const
{
    // With content at x = 32, 100 wide, and a phase of 0.25, start is −0.5: the gradient runs from
    // −18 to 82, and its faintest point lies at 32, the content's left edge.
    const qreal start = -1 + 2 * m_phase;
    QLinearGradient gradient(QPointF(content.left() + start * content.width(), content.center().y()),
        QPointF(content.left() + (start + 1) * content.width(), content.center().y()));
    gradient.setColorAt(0, color);
    gradient.setColorAt(0.5, withOpacity(color, 0.5));
    gradient.setColorAt(1, color);
    // Beyond its ends the gradient keeps its end colours, so the content outside the band is whole.
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

bool Shimmer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content) {
        if (event->type() == QEvent::Show && !isRunning()) {
            m_isInitialState = false;
            m_sweeps->start();
        } else if (event->type() == QEvent::Hide) {
            m_sweeps->stop();
            // Otherwise the next showing would paint its first frame with the band where it
            // stopped.
            m_phase = 0;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrelune
