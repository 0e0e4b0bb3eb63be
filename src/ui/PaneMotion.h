#pragma once

#include "ui/MotionCurves.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;

namespace kestrelune {

// How a pane comes and goes: its opacity follows its presence from 0 to 1 while it rises by `travel`
// points into its place and grows from `startScale` about its centre.
struct PaneTransition {
    std::chrono::milliseconds duration;
    int travel = 0;
    qreal startScale = 1.0;
};

// Draws a pane at a presence between 0 and 1 as its transition says, leaving its geometry, and with
// it where clicks land, where the layout put it. Only the part of the pane its window shows is drawn.
class PresenceEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    PresenceEffect(const PaneTransition &transition, QWidget &pane);

    [[nodiscard]] qreal presence() const { return m_presence; }
    void setPresence(qreal presence);

protected:
    [[nodiscard]] QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    PaneTransition m_transition;
    QPointer<QWidget> m_pane;
    qreal m_presence = 1.0;
};

// Shows and hides the panes of a screen with their transitions. A pane takes its place, and input, at
// once: one coming in is drawn at its rising presence in its final place; one going is hidden at once
// and a picture of it fades away on the host, where clicks pass through it. A change while a pane
// moves starts from the presence it has reached. Panes at rest carry no effect and draw as they are.
class PaneMotion final : public QObject {
    Q_OBJECT

public:
    // Pictures of leaving panes are drawn on `host`, which should hold the panes' whole area.
    explicit PaneMotion(QWidget &host);

    // Shows or hides the pane, at once without a transition. The first call for a pane that was never
    // explicitly shown or hidden always decides.
    void setShown(QWidget *pane, bool shown, const std::optional<PaneTransition> &transition);
    // The pane is about to change what it shows in place: a picture of what it shows now fades away
    // while the pane fades in anew with its new content.
    void crossFade(QWidget *pane, const PaneTransition &transition);

    // The running animation of the pane coming in, else of its picture going, else none.
    [[nodiscard]] QVariantAnimation *animation(const QWidget *pane) const;
    // The pictures of leaving panes still on the host.
    [[nodiscard]] QList<QWidget *> leavingPictures() const;

private:
    class LeavingPicture;

    void appear(QWidget *pane, const PaneTransition &transition, qreal from);
    void leave(QWidget *pane, const PaneTransition &transition, bool resumable);
    [[nodiscard]] LeavingPicture *pictureOf(const QWidget *pane) const;
    void settle(QWidget *pane);

    QPointer<QWidget> m_host;
    QList<QPointer<LeavingPicture>> m_pictures;
};

} // namespace kestrelune
