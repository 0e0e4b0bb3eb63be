#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace kestrelune {

class Spinner;

// The flower figure of the loading indicators: six overlapping filled circles in the largest square
// that fits, centred. The colour is the caller's (the label colour until it sets one).
class FlowerShape : public QWidget {
    Q_OBJECT

public:
    struct Circle {
        QPointF center;
        qreal radius = 0;
    };

    explicit FlowerShape(QWidget *parent = nullptr);

    // The circles for a given area, in its coordinates; the outer ones touch the square's edges.
    [[nodiscard]] static QList<Circle> circles(const QRectF &bounds);
    // Their union, so a translucent flower shows no darker overlaps.
    [[nodiscard]] static QPainterPath path(const QRectF &bounds);

    [[nodiscard]] std::optional<QColor> color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> m_color;
};

// The flower at a fixed size, turning or pulsing while it is on screen. Leaving the screen stops the
// motion; showing it again starts it over.
class PulsatingSVGView : public QWidget {
    Q_OBJECT

public:
    enum class AnimationStyle { rotate, pulse };

    PulsatingSVGView(qreal size, AnimationStyle animationStyle, QWidget *parent = nullptr);

    [[nodiscard]] qreal flowerSize() const { return m_size; }
    [[nodiscard]] AnimationStyle animationStyle() const { return m_animationStyle; }
    [[nodiscard]] bool isAnimating() const { return m_isAnimating; }
    // Degrees clockwise (turning only).
    [[nodiscard]] double rotation() const;
    // Size factor (pulsing only).
    [[nodiscard]] qreal scale() const { return m_scale; }
    [[nodiscard]] qreal opacity() const { return m_opacity; }

    [[nodiscard]] std::optional<QColor> color() const { return m_color; }
    void setColor(const QColor &color);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startAnimation();

    qreal m_size;
    AnimationStyle m_animationStyle;
    qreal m_scale = 1.0;
    qreal m_opacity = 1.0;
    bool m_isAnimating = false;
    std::optional<QColor> m_color;
    Spinner *m_spinner;
    QVariantAnimation *m_pulse;
};

} // namespace kestrelune
