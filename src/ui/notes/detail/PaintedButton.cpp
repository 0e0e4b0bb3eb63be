/*
 * Runs a button whose look is a stored callable. Each paint event prepares the painter, dims it
 * when the button is disabled, hands it to the callable, then draws the focus ring on top. The
 * stored size is what layouts see as the size hint, and links recompute it from their text.
 */
#include "ui/notes/detail/PaintedButton.h"

#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace kestrelune {

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget *parent)
    : QAbstractButton(parent)
    , m_size(size)
    , m_painter(std::move(painter))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint when the pointer enters or leaves; painters that read isHovered, such as
    // the link's underline, depend on it.
    setAttribute(Qt::WA_Hover);
}

PaintedButton *PaintedButton::link(const QFont &font, QWidget *parent)
{
    // The size hint stays invalid until setLinkText measures a text.
    auto *button = new PaintedButton(
        QSize(),
        [](QPainter &painter, const PaintedButton &button) {
            QFont underlined = button.font();
            underlined.setUnderline(button.isHovered());
            painter.setFont(underlined);
            painter.setPen(SemanticColors::of(button).blue);
            painter.drawText(button.rect(), Qt::AlignLeft | Qt::AlignVCenter, button.text());
        },
        parent);
    button->setFont(font);
    return button;
}

void PaintedButton::setLinkText(const QString &text)
{
    setText(text);
    setAccessibleName(text);
    setPreferredSize(QFontMetrics(font()).size(Qt::TextSingleLine, text));
}

void PaintedButton::setPreferredSize(QSize size)
{
    m_size = size;
    updateGeometry();
}

void PaintedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    if (!isEnabled()) {
        painter.setOpacity(0.72);
    }
    m_painter(painter, *this);
    if (hasFocus() && m_keyboardFocus) {
        // Undoes the dimming or any opacity the callable left. Nothing else is restored, so a
        // callable must put back a transform or clip it changes.
        painter.setOpacity(1);
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        drawFocusRing(painter, ring, SemanticColors::of(*this));
    }
}

// Only focus from the keyboard shows its ring; a screen's first control gets focus unasked.
void PaintedButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, const QWidget &widget)
{
    // Rounds to whole logical pixels: a box 15.6 wide asks for an icon 16 wide.
    const QSize size(qRound(box.width()), qRound(box.height()));
    painter.drawPixmap(box.topLeft(), renderSymbol(name, size, color, widget.devicePixelRatioF()));
}

} // namespace kestrelune
