#include "ui/FlowerShape.h"

#include "ui/SemanticColors.h"
#include "ui/Spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <array>

namespace kestrelune {
namespace {

// Centres in units of a 13-unit square, y downward; every circle has the same radius.
constexpr qreal units = 13;
constexpr qreal radiusInUnits = 3.35773;
constexpr std::array<std::pair<qreal, qreal>, 6> centresInUnits { {
    { 6.74152, 5.99787 },
    { 6.74152, 3.35773 },
    { 8.6756, 9.6424 },
    { 4.32453, 9.6424 },
    { 3.35773, 5.77521 },
    { 9.6424, 5.77521 },
} };

constexpr auto rotationPeriod = std::chrono::milliseconds(2500);
constexpr int pulseHalfCycle = 600;

} // namespace

FlowerShape::FlowerShape(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QList<FlowerShape::Circle> FlowerShape::circles(const QRectF &bounds)
{
    const qreal side = std::min(bounds.width(), bounds.height());
    const qreal unit = side / units;
    const QPointF origin(bounds.center().x() - side / 2, bounds.center().y() - side / 2);
    QList<Circle> result;
    for (const auto &[x, y] : centresInUnits) {
        result.append(Circle { origin + QPointF(x * unit, y * unit), radiusInUnits * unit });
    }
    return result;
}

QPainterPath FlowerShape::path(const QRectF &bounds)
{
    QPainterPath flower;
    flower.setFillRule(Qt::WindingFill);
    for (const Circle &circle : circles(bounds)) {
        flower.addEllipse(circle.center, circle.radius, circle.radius);
    }
    return flower.simplified();
}

void FlowerShape::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void FlowerShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path(rect()), m_color.value_or(SemanticColors::of(*this).label));
}

PulsatingSVGView::PulsatingSVGView(qreal size, AnimationStyle animationStyle, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_animationStyle(animationStyle)
    , m_spinner(new Spinner(rotationPeriod, this))
    , m_pulse(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Down to 0.6 and back up in equal straight halves; the opacity stays full throughout.
    m_pulse->setDuration(2 * pulseHalfCycle);
    m_pulse->setKeyValueAt(0, 1.0);
    m_pulse->setKeyValueAt(0.5, 0.6);
    m_pulse->setKeyValueAt(1, 1.0);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toReal();
        update();
    });
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

double PulsatingSVGView::rotation() const
{
    return m_animationStyle == AnimationStyle::rotate ? m_spinner->angle() : 0.0;
}

void PulsatingSVGView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize PulsatingSVGView::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_size));
    return { side, side };
}

void PulsatingSVGView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startAnimation();
}

void PulsatingSVGView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_isAnimating = false;
    m_spinner->setRunning(false);
    m_pulse->stop();
    m_scale = 1.0;
}

void PulsatingSVGView::startAnimation()
{
    m_isAnimating = true;
    if (m_animationStyle == AnimationStyle::rotate) {
        m_spinner->setRunning(true);
    } else {
        m_pulse->start();
    }
}

void PulsatingSVGView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(rotation());
    painter.scale(m_scale, m_scale);
    painter.setOpacity(m_opacity);
    const QRectF flower(-m_size / 2, -m_size / 2, m_size, m_size);
    painter.fillPath(FlowerShape::path(flower), m_color.value_or(SemanticColors::of(*this).label));
}

} // namespace kestrelune
