#pragma once

#include "dictation/DictationManager.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QVariantAnimation;

namespace kestrelune {

class DictationFinalizingDotView;

// The content of the dictation overlay panel, drawn from the manager's published state and nothing
// else: empty while idle; a dark pill with the level meter while listening, joined by a spinner while
// finalizing; a dark card with the failure message and a close button when the session failed. The
// close button is the only thing it does: it dismisses the failure.
class DictationRuntimeContentView : public QWidget {
    Q_OBJECT

public:
    explicit DictationRuntimeContentView(DictationManager &manager, QWidget *parent = nullptr);

    // Where the pill or the card is drawn; empty while idle.
    [[nodiscard]] QRectF contentRect() const;
    // The outline of the pill or the card, for a window that cannot show transparency.
    [[nodiscard]] QRegion shapeRegion() const;
    [[nodiscard]] QAbstractButton *closeButton() const;
    [[nodiscard]] DictationFinalizingDotView *finalizingDot() const { return m_finalizingDot; }
    // The failure card's text: the manager's message, or a general one when it gave none.
    [[nodiscard]] QString failureText() const;
    // The bar heights drawn now; they reach the meter's heights within its short animation.
    [[nodiscard]] const QList<double> &displayedBarHeights() const { return m_displayedHeights; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void stateChanged();
    void samplesChanged();
    void layoutChildren();
    [[nodiscard]] QRectF pillRect() const;
    [[nodiscard]] QRectF cardRect() const;
    [[nodiscard]] static QRectF messageRect(const QRectF &card);
    void paintPill(QPainter &painter) const;
    void paintCard(QPainter &painter) const;

    QPointer<DictationManager> m_manager;
    DictationManager::State m_state;
    DictationFinalizingDotView *m_finalizingDot;
    QAbstractButton *m_closeButton;
    QVariantAnimation *m_barAnimation;
    QList<double> m_fromHeights;
    QList<double> m_displayedHeights;
};

} // namespace kestrelune
