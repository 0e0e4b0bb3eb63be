/*
 * Runs the shared state of a capsule-shaped button. The setters and the hover events each change
 * one flag and, if it really changed, call applyState, which derives the enabled state, the
 * spinner and the highlight target from all flags together. The highlight then moves by animation,
 * and each of its steps updates the shadow and repaints.
 */
#include "ui/CapsuleButton.h"

#include "ui/Spinner.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainterPath>
#include <QVariantAnimation>

namespace kestrelune {

CapsuleButton::CapsuleButton(const QString &title, std::function<void()> action,
    std::chrono::milliseconds hoverDuration, double shadowOpacity, QWidget *parent)
    : QAbstractButton(parent)
    , m_action(std::move(action))
    , m_shadowOpacity(shadowOpacity)
    , m_highlightAnimation(new QVariantAnimation(this))
    , m_shadow(new QGraphicsDropShadowEffect(this))
    , m_spinner(new Spinner(this))
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);

    m_highlightAnimation->setDuration(static_cast<int>(hoverDuration.count()));
    // A critically damped spring settles much like an ease-out curve of the same length.
    m_highlightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Shadow strength follows the highlight: an opacity of 0.2 at highlight 0.5 gives alpha 0.1.
    // At 0 the effect is switched off, so a plain button is drawn without it.
    connect(m_highlightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toReal();
        m_shadow->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(m_shadowOpacity * m_highlight)));
        m_shadow->setEnabled(m_highlight > 0);
        update();
    });
    m_shadow->setBlurRadius(18);
    m_shadow->setOffset(0, 8);
    m_shadow->setEnabled(false);
    setGraphicsEffect(m_shadow);

    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    // The flags are checked here as well because a loading button that keeps its focus stays
    // enabled, so Qt still emits clicked for it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action && !m_isDisabled && !m_isLoading) {
            m_action();
        }
    });
}

void CapsuleButton::setIsLoading(bool loading)
{
    if (m_isLoading != loading) {
        m_isLoading = loading;
        applyState();
    }
}

void CapsuleButton::setIsDisabled(bool disabled)
{
    if (m_isDisabled != disabled) {
        m_isDisabled = disabled;
        applyState();
    }
}

void CapsuleButton::setFullWidth(bool fullWidth)
{
    if (m_fullWidth != fullWidth) {
        m_fullWidth = fullWidth;
        applyState();
    }
}

void CapsuleButton::setKeepsFocusWhileLoading(bool keeps)
{
    if (m_keepsFocusWhileLoading != keeps) {
        m_keepsFocusWhileLoading = keeps;
        applyState();
    }
}

void CapsuleButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void CapsuleButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void CapsuleButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
}

bool CapsuleButton::hitButton(const QPoint &position) const
{
    // With a radius of half the height the ends are semicircles, and presses in the corners
    // outside them miss: at height 40, the point (1, 1) lies about 27 from the arc's centre (20,
    // 20), beyond the radius of 20.
    const qreal radius = height() / 2.0;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    return capsule.contains(position);
}

void CapsuleButton::setHovered(bool hovered)
{
    if (m_isHovered != hovered) {
        m_isHovered = hovered;
        applyState();
    }
}

void CapsuleButton::applyState()
{
    setEnabled(!m_isDisabled && (!m_isLoading || m_keepsFocusWhileLoading));
    m_spinner->setRunning(m_isLoading);
    const qreal target = isHighlighted() ? 1.0 : 0.0;
    // Both sides are shifted by 1 because qFuzzyCompare is unreliable against 0. The animation
    // restarts from the current value, so a pointer leaving at 0.4 fades from 0.4 to 0 without a
    // jump.
    if (!qFuzzyCompare(m_highlight + 1, target + 1)) {
        m_highlightAnimation->stop();
        m_highlightAnimation->setStartValue(m_highlight);
        m_highlightAnimation->setEndValue(target);
        m_highlightAnimation->start();
    }
    stateChanged();
    updateGeometry();
    update();
}

} // namespace kestrelune
