/*
 * Adds size and painting to QAbstractButton, with the widget's own font, set up once in the
 * constructor, read by both sizeHint() and paintEvent(), so the measured box fits the drawn text.
 */
#include "ui/accounts/AuthLinkButton.h"

#include "ui/SemanticColors.h"

#include <QPainter>

namespace kestrelune {

AuthLinkButton::AuthLinkButton(const QString &text, int pixelSize, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    QFont linkFont = font();
    linkFont.setPixelSize(pixelSize);
    linkFont.setWeight(QFont::Normal);
    linkFont.setUnderline(true);
    setFont(linkFont);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the link, but a click does not take the focus from the field in use.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AuthLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()), metrics.height() };
}

void AuthLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A disabled link fades like the system's plain buttons do.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    painter.setPen(SemanticColors::of(*this).secondaryLabel);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace kestrelune
