#pragma once

#include "dictation/DictationManager.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kestrelune {

class DictationFinalizingDotView;

// The content of the dictation overlay panel, drawn from the manager's published state and nothing
// else: empty while idle; a dark pill with the level meter while listening, joined by a spinner while
// finalizing; a dark card with the failure message and a close button when the session failed. The
// close button is the only thing it does: it dismisses the failure. A change of state cross-fades
// from what was shown to the new content within a tenth of a second.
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
    // Whether the desktop shows through the window's transparent parts, as it does where a compositor
    // runs. Without it the pill and the card appear and go at once; only a change between the two, or
    // within the pill, cross-fades, inside the new shape.
    void setDesktopShowsThrough(bool showsThrough) { m_desktopShowsThrough = showsThrough; }
    // The cross-fade after a change of state, running from 0 to 1 on an ease-out curve.
    [[nodiscard]] QVariantAnimation *stateFade() const { return m_stateFade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void stateChanged();
    void samplesChanged();
    void layoutChildren();
    // A session going on without its microphone shows the card with the words for it.
    [[nodiscard]] bool saysMicrophoneLost() const;
    void followFade(double shown);
    void endFade();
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
    // The card's text as shown, which stays while the card fades out after the message is cleared.
    QString m_cardText;
    bool m_desktopShowsThrough = false;
    QVariantAnimation *m_stateFade;
    double m_fadeShown = 1;
    // What the view showed when its state changed, while the fade to the new state runs.
    QPixmap m_fadeFrom;
    QList<QGraphicsOpacityEffect *> m_fadingParts;
};

} // namespace kestrelune
