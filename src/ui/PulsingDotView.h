#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace kestrelune {

// A round dot (a capsule in a view that is not square) that shrinks to 70 % and fades to 60 % and
// comes back, once every 1.2 s, from its creation on. Its two animations, "pulseScale" and
// "pulseOpacity", are removed when it leaves its window and added again when it returns.
class PulsingDotView : public QWidget {
    Q_OBJECT

public:
    explicit PulsingDotView(std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

    // The label colour of the current appearance until a colour is set.
    [[nodiscard]] QColor dotColor() const;
    void setColor(const QColor &color);
    [[nodiscard]] qreal cornerRadius() const;
    // The keys of the animations on the dot.
    [[nodiscard]] QStringList animationKeys() const;
    [[nodiscard]] qreal pulseScale() const { return m_scale; }
    [[nodiscard]] qreal pulseOpacity() const { return m_opacity; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startPulse();
    void removeAnimations();

    std::optional<QColor> m_color;
    qreal m_scale = 1.0;
    qreal m_opacity = 1.0;
    QVariantAnimation *m_pulseScale = nullptr;
    QVariantAnimation *m_pulseOpacity = nullptr;
};

// The 14-pixel pulsing dot of rows whose content is still loading: white in the dark appearance, the
// label colour in the light one.
class LoadingContentView : public QWidget {
    Q_OBJECT

public:
    explicit LoadingContentView(QWidget *parent = nullptr);

    [[nodiscard]] PulsingDotView *dot() const { return m_dot; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    PulsingDotView *m_dot;
};

} // namespace kestrelune
