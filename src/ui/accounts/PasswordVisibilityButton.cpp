/*
 * Keeps the visibility in the button's checked state, from which the icon and, on each toggle, the
 * accessible name are derived.
 */
#include "ui/accounts/PasswordVisibilityButton.h"

#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace kestrelune {

PasswordVisibilityButton::PasswordVisibilityButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(false);
    setCursor(Qt::PointingHandCursor);
    // Tab can focus the button but a click cannot, so pressing it with the mouse leaves the focus
    // in the password field.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    setAccessibleName(tr("Show password"));
    connect(this, &QAbstractButton::toggled, this,
        [this](bool visible) { setAccessibleName(visible ? tr("Hide password") : tr("Show password")); });
}

QString PasswordVisibilityButton::symbolName() const
{
    return isPasswordVisible() ? u"eye.slash"_s : u"eye"_s;
}

void PasswordVisibilityButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    constexpr int side = 16;
    const QPixmap icon
        = renderSymbol(symbolName(), QSize(side, side), SemanticColors::of(*this).secondaryLabel, devicePixelRatioF());
    // Centred: in the 20 wide button the 16 wide icon starts at 2.
    painter.drawPixmap((width() - side) / 2, (height() - side) / 2, icon);
    if (hasFocus() && m_keyboardFocus) {
        // Undoes the fading a disabled button gets, so the ring is drawn at full strength.
        painter.setOpacity(1);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ring;
        // Pulled in by 1 on each side, to leave room for the ring's stroke inside the widget.
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        drawFocusRing(painter, ring, SemanticColors::of(*this));
    }
}

// A click or the form's own focus moves show no ring; only the keyboard's do.
void PasswordVisibilityButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace kestrelune
