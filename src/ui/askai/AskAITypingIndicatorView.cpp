/*
 * Draws a single dot that waits, grows in and then pulses while the widget is shown. Showing
 * starts the delay timer; its timeout runs appear, which starts the growth and a second timer of
 * the same length, and that timer starts the endless pulse. The animations only write two progress
 * values and ask for a repaint, and paintEvent works out size and opacity from both. Hiding stops
 * timers and animations alike.
 */
#include "ui/askai/AskAITypingIndicatorView.h"

#include "ui/SemanticColors.h"

#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>

namespace kestrelune {

namespace {

constexpr double pulsedScale = 0.625;
constexpr double pulsedOpacity = 0.8;

QVariantAnimation *progressAnimation(
    QObject *parent, double from, double to, std::chrono::milliseconds duration, QEasingCurve::Type curve)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

AskAITypingIndicatorView::AskAITypingIndicatorView(bool appeared, bool pulsing, QWidget *parent)
    : QWidget(parent)
    , m_appeared(appeared)
    , m_pulsing(pulsing)
    , m_appearProgress(appeared ? 1.0 : 0.0)
    , m_pulseProgress(pulsing ? 0.0 : 1.0)
    , m_appearTimer(new QTimer(this))
    , m_pulseTimer(new QTimer(this))
    , m_appearAnimation(progressAnimation(this, 0, 1, appearDuration, QEasingCurve::OutQuad))
    , m_pulseAnimation(new QSequentialAnimationGroup(this))
{
    setAccessibleName(tr("Answering"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(dotDiameter);
    m_appearTimer->setSingleShot(true);
    m_appearTimer->setInterval(appearDelay);
    m_pulseTimer->setSingleShot(true);
    // As long as the growth itself, and appear starts both together, so the first shrink begins
    // when the growth is over, 850 ms after showing (500 + 350).
    m_pulseTimer->setInterval(appearDuration);
    connect(m_appearTimer, &QTimer::timeout, this, &AskAITypingIndicatorView::appear);
    connect(m_appearAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_appearProgress = value.toDouble();
        update();
    });
    // Shrinking eases out, and growing back runs the same curve reversed, again and again.
    auto *shrink = progressAnimation(m_pulseAnimation, 0, 1, pulseDuration, QEasingCurve::OutQuad);
    auto *grow = progressAnimation(m_pulseAnimation, 1, 0, pulseDuration, QEasingCurve::InQuad);
    for (auto *step : { shrink, grow }) {
        connect(step, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_pulseProgress = value.toDouble();
            update();
        });
        m_pulseAnimation->addAnimation(step);
    }
    // One turn takes 1500 ms, 750 to shrink and 750 to grow back, and the loop does not end by
    // itself; hideEvent has to stop it.
    m_pulseAnimation->setLoopCount(-1);
    connect(m_pulseTimer, &QTimer::timeout, this, [this] {
        m_pulsing = false;
        m_pulseAnimation->start();
    });
}

double AskAITypingIndicatorView::dotScale() const
{
    // With the growth complete, the pulse takes the scale from 1 down to 1 - 0.375 * 1 = 0.625, a
    // dot 10 wide instead of 16.
    return m_appearProgress * (1.0 - (1.0 - pulsedScale) * m_pulseProgress);
}

double AskAITypingIndicatorView::dotOpacity() const
{
    return m_appearProgress * (1.0 - (1.0 - pulsedOpacity) * m_pulseProgress);
}

QSize AskAITypingIndicatorView::sizeHint() const
{
    return { dotDiameter, dotDiameter };
}

void AskAITypingIndicatorView::paintEvent(QPaintEvent *)
{
    const double scale = dotScale();
    if (scale <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(dotOpacity());
    painter.setBrush(withOpacity(SemanticColors::of(*this).primary, 0.8));
    const double diameter = dotDiameter * scale;
    // The widget expands across the row, so the dot is centred half a diameter from the left edge,
    // not in the middle.
    const QPointF centre(dotDiameter / 2.0, height() / 2.0);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

// Each showing runs the appearance anew: nothing for half a second, then the dot grows in.
void AskAITypingIndicatorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_appearTimer->start();
}

void AskAITypingIndicatorView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_appearTimer->stop();
    // Without this, a dot hidden while it grows would start its endless pulse out of sight.
    m_pulseTimer->stop();
    m_appearAnimation->stop();
    m_pulseAnimation->stop();
}

void AskAITypingIndicatorView::appear()
{
    m_appeared = true;
    m_appearAnimation->start();
    m_pulseTimer->start();
}

} // namespace kestrelune
