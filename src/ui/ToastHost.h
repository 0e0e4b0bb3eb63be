#pragma once

#include "ui/ToastViewModel.h"

#include <QImage>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <vector>

class QVariantAnimation;

namespace kestrelune {

// Where one card of a host stands at this moment; `depth` 0 is the newest toast, and `presence`
// runs from 0 (off the trailing edge, transparent) to 1 while a card slides in or out.
struct ToastCardPlacement {
    QUuid id;
    qreal depth = 0;
    qreal scale = 1;
    qreal verticalOffset = 0;
    qreal opacity = 1;
    qreal presence = 1;

    bool operator==(const ToastCardPlacement &) const = default;
};

// What the two hosts share: an overlay over the whole of its parent that draws one queue of the
// shared view model as a stack of cards in one corner. Newer cards lie above older ones, each older
// card a little smaller, further out and fainter; every change of the queue moves the cards with a
// spring. Clicks and the pointer pass through to the content beneath, and the top stack keeps clear
// of the buttons in its corner. Main thread only.
class ToastHost : public QWidget {
    Q_OBJECT

public:
    ~ToastHost() override;

    // The cards drawn, back to front, including those still sliding out.
    [[nodiscard]] QList<ToastCardPlacement> placements() const;
    // True while any card is still moving.
    [[nodiscard]] bool isAnimating() const;

protected:
    enum class Corner { topTrailing, bottomTrailing };

    ToastHost(ToastViewModel &toastViewModel, Corner corner, QWidget *parent);

    // The view of one card; the top host wraps the card, the bottom host shows it bare.
    [[nodiscard]] virtual QWidget *makeView(const ToastPayload &payload) = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Card;

    void sync();
    [[nodiscard]] const QList<ToastPayload> &queue() const;
    void animate(Card &card, QVariantAnimation *&animation, qreal Card::*value, qreal target, bool removeWhenDone);
    [[nodiscard]] ToastCardPlacement placementOf(const Card &card) const;
    [[nodiscard]] const QImage &imageOf(Card &card);
    // The top of the top stack: the corner's inset, or where that would put a card over a button
    // (the note's toolbar lies in that corner), the first place below it where the stack covers none.
    [[nodiscard]] qreal clearTop(int inset, int trailing);
    void fitToParent();

    ToastViewModel &m_toastViewModel;
    Corner m_corner;
    std::vector<std::unique_ptr<Card>> m_cards;
};

class TopToastHost final : public ToastHost {
    Q_OBJECT

public:
    // Covers `parent` and keeps covering it as it resizes.
    TopToastHost(ToastViewModel &toastViewModel, QWidget *parent);

protected:
    [[nodiscard]] QWidget *makeView(const ToastPayload &payload) override;
};

class BottomToastHost final : public ToastHost {
    Q_OBJECT

public:
    BottomToastHost(ToastViewModel &toastViewModel, QWidget *parent);

protected:
    [[nodiscard]] QWidget *makeView(const ToastPayload &payload) override;
};

} // namespace kestrelune
