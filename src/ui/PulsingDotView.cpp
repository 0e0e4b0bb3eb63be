#include "ui/PulsingDotView.h"

#include "ui/SemanticColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace kestrelune {
namespace {

constexpr int halfCycle = 600;

// From one value to another and back, in straight lines, without end.
QVariantAnimation *pulse(QObject *parent, qreal from, qreal to)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setDuration(2 * halfCycle);
    animation->setKeyValueAt(0, from);
    animation->setKeyValueAt(0.5, to);
    animation->setKeyValueAt(1, from);
    animation->setLoopCount(-1);
    return animation;
}

} // namespace

PulsingDotView::PulsingDotView(std::optional<QColor> color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    startPulse();
}

QColor PulsingDotView::dotColor() const
{
    return m_color.value_or(SemanticColors::of(*this).label);
}

void PulsingDotView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

qreal PulsingDotView::cornerRadius() const
{
    return std::min(width(), height()) / 2.0;
}

QStringList PulsingDotView::animationKeys() const
{
    QStringList keys;
    if (m_pulseScale != nullptr) {
        keys.append(QStringLiteral("pulseScale"));
    }
    if (m_pulseOpacity != nullptr) {
        keys.append(QStringLiteral("pulseOpacity"));
    }
    return keys;
}

void PulsingDotView::startPulse()
{
    removeAnimations();
    m_pulseScale = pulse(this, 1.0, 0.7);
    connect(m_pulseScale, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toReal();
        update();
    });
    m_pulseOpacity = pulse(this, 1.0, 0.6);
    connect(m_pulseOpacity, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        update();
    });
    // Made before it is shown, the dot holds still until it is: a hidden dot costs no timer.
    if (isVisible()) {
        m_pulseScale->start();
        m_pulseOpacity->start();
    }
}

void PulsingDotView::removeAnimations()
{
    delete m_pulseScale;
    delete m_pulseOpacity;
    m_pulseScale = nullptr;
    m_pulseOpacity = nullptr;
    m_scale = 1.0;
    m_opacity = 1.0;
}

void PulsingDotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_pulseScale == nullptr) {
        startPulse();
    } else {
        m_pulseScale->start();
        m_pulseOpacity->start();
    }
}

void PulsingDotView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    removeAnimations();
}

void PulsingDotView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    painter.setOpacity(m_opacity);
    const QRectF bounds = rect();
    painter.translate(bounds.center());
    painter.scale(m_scale, m_scale);
    painter.translate(-bounds.center());
    painter.drawRoundedRect(bounds, cornerRadius(), cornerRadius());
}

LoadingContentView::LoadingContentView(QWidget *parent)
    : QWidget(parent)
    , m_dot(new PulsingDotView(std::nullopt, this))
{
    m_dot->setFixedSize(14, 14);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dot, 0, Qt::AlignCenter);
    applyColor();
}

void LoadingContentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
}

void LoadingContentView::applyColor()
{
    const Appearance appearance = appearanceOf(palette());
    m_dot->setColor(
        appearance == Appearance::dark ? QColor(Qt::white) : SemanticColors::forAppearance(appearance).label);
}

} // namespace kestrelune
