#pragma once

#include <QBrush>
#include <QObject>
#include <QRectF>

class QSequentialAnimationGroup;
class QVariantAnimation;
class QWidget;

namespace kestrelune {

// A half-transparent band that sweeps across a widget's content from left to right, over and over:
// 1.25 s per sweep after a pause of 0.25 s. The content paints itself with `brush` in place of its
// colour. It starts when the content is first shown and runs while the content stays on screen.
class Shimmer : public QObject {
    Q_OBJECT

public:
    // Attaches to `content`, which it repaints on every step; owned by the content.
    explicit Shimmer(QWidget *content);

    // True before the first sweep has begun.
    [[nodiscard]] bool isInitialState() const { return m_isInitialState; }
    [[nodiscard]] bool isRunning() const;
    // 0 with the band just left of the content, 1 with it just right of it.
    [[nodiscard]] qreal phase() const { return m_phase; }
    // The colour under the mask: full strength at both ends of the gradient, half strength under its
    // middle. The gradient runs over `content` from x = −1 + 2·phase to x = 2·phase in its units.
    [[nodiscard]] QBrush brush(const QColor &color, const QRectF &content) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_content;
    bool m_isInitialState = true;
    qreal m_phase = 0;
    QSequentialAnimationGroup *m_sweeps;
};

} // namespace kestrelune
