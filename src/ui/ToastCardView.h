#pragma once

#include "ui/SemanticColors.h"
#include "ui/ToastViewModel.h"

#include <QWidget>

class QPainter;

namespace kestrelune {

// The card of one toast: the badge (a green check mark, or a red cross for a failure), the title and
// the optional subtitle on the regular material, 240 pixels wide and as tall as its texts. The widget
// keeps `shadowMargin` of room on every side for the card's shadow. It takes no input.
class ToastCardView : public QWidget {
    Q_OBJECT

public:
    explicit ToastCardView(ToastPayload payload, QWidget *parent = nullptr);

    static constexpr int cardWidth = 240;
    static constexpr int shadowMargin = 16;
    static constexpr qreal cornerRadius = 20;

    [[nodiscard]] const ToastPayload &payload() const { return m_payload; }
    [[nodiscard]] static int cardHeight(const ToastPayload &payload);
    // Draws the card with its top-left corner at `topLeft`; the shadow reaches beyond it.
    static void paintCard(QPainter &painter, QPointF topLeft, const ToastPayload &payload, Appearance appearance);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ToastPayload m_payload;
};

// What the top corner shows for a toast: the same card.
class TopToastView : public QWidget {
    Q_OBJECT

public:
    explicit TopToastView(ToastPayload payload, QWidget *parent = nullptr);

    [[nodiscard]] ToastCardView *card() const { return m_card; }

private:
    ToastCardView *m_card;
};

} // namespace kestrelune
