/*
 * Draws one address as a rounded chip with a remove button at its trailing end. The width follows
 * the text: measure() stores the text's advance, and the size hint, the painting and the button's
 * position all build on that number, so a change of address or font has to go through measure().
 * Highlighting affects only the painting. A click on the button is just reported through the
 * action; the chip does not remove itself.
 */
#include "ui/settings/team/SettingsEmailTokenChip.h"

#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int tokenChipHeight = 28;
constexpr int tokenLeadingPadding = 12;
constexpr int tokenTrailingPadding = 8;
constexpr int tokenItemSpacing = 8;
constexpr int removeSize = 12;

// The chip's remove control: a plain "xmark" that brightens under the pointer. It never takes the
// focus, so a click leaves the typing caret in the address field.
class ChipRemoveButton : public QAbstractButton {
public:
    explicit ChipRemoveButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(removeSize, removeSize);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Brings the repaint on entering and leaving, since the tint is picked from underMouse()
        // while painting.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QColor tint = underMouse() ? colors.label : colors.secondaryLabel;
        // Pressing overrides the hover tint, so the symbol fades while the button is held down.
        if (isDown()) {
            tint = withOpacity(colors.label, 0.6);
        }
        // The symbol at 11 points inside its 12-point frame.
        constexpr int glyph = 9;
        QPainter painter(this);
        const QPoint origin((width() - glyph) / 2, (height() - glyph) / 2);
        painter.drawPixmap(origin, renderSymbol(u"xmark"_s, QSize(glyph, glyph), tint, devicePixelRatioF()));
    }
};

} // namespace

SettingsEmailTokenChip::SettingsEmailTokenChip(QString email, QWidget *parent)
    : QWidget(parent)
    , m_email(std::move(email))
    , m_removeButton(new ChipRemoveButton(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_removeButton, &QAbstractButton::clicked, this, [this] {
        if (m_onRemove) {
            m_onRemove();
        }
    });
    // Has to run after the button exists, because measure() also names and moves it.
    measure();
}

void SettingsEmailTokenChip::setEmail(const QString &email)
{
    if (m_email != email) {
        m_email = email;
        measure();
        // A new address can have the same width as the old one, and then no resize would bring the
        // repaint.
        update();
    }
}

void SettingsEmailTokenChip::setHighlighted(bool highlighted)
{
    if (m_isHighlighted != highlighted) {
        m_isHighlighted = highlighted;
        update();
    }
}

void SettingsEmailTokenChip::setOnRemove(RemoveAction action)
{
    m_onRemove = std::move(action);
}

QColor SettingsEmailTokenChip::fillColor() const
{
    const Appearance appearance = appearanceOf(palette());
    // The tertiary fill: the label colour faintly, a little stronger on the dark background.
    return withOpacity(SemanticColors::forAppearance(appearance).primary, appearance == Appearance::dark ? 0.10 : 0.05);
}

QColor SettingsEmailTokenChip::outlineColor() const
{
    return m_isHighlighted ? SemanticColors::of(*this).blue : QColor(Qt::transparent);
}

QSize SettingsEmailTokenChip::sizeHint() const
{
    // The fixed parts add up to 40, so an address 150 wide gives a chip 190 wide.
    return { tokenLeadingPadding + m_emailWidth + tokenItemSpacing + removeSize + tokenTrailingPadding,
        tokenChipHeight };
}

QSize SettingsEmailTokenChip::minimumSizeHint() const
{
    // Equal to the size hint, so a layout has no smaller size to shrink the chip to; the address
    // is painted without eliding.
    return sizeHint();
}

void SettingsEmailTokenChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the outline, so the 1.5-point stroke stays inside the chip's own size.
    const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(shape, 6, 6);
    painter.fillPath(path, fillColor());
    if (m_isHighlighted) {
        painter.setPen(QPen(outlineColor(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.setFont(emailFont());
    painter.setPen(SemanticColors::of(*this).label);
    // The rectangle is exactly the measured advance. A glyph may reach slightly past its advance,
    // so clipping is turned off to keep the last letter whole.
    painter.drawText(QRect(tokenLeadingPadding, 0, m_emailWidth, height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, m_email);
}

void SettingsEmailTokenChip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The x is the one measure() uses; only the y differs, following the actual height rather than
    // the nominal 28.
    m_removeButton->move(tokenLeadingPadding + m_emailWidth + tokenItemSpacing, (height() - removeSize) / 2);
}

void SettingsEmailTokenChip::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // emailFont() fixes size and weight but takes the family from the widget's font, so a font
    // change can still alter the advance.
    if (event->type() == QEvent::FontChange) {
        measure();
    }
}

QFont SettingsEmailTokenChip::emailFont() const
{
    QFont chipFont = font();
    chipFont.setPixelSize(13);
    chipFont.setWeight(QFont::Medium);
    return chipFont;
}

void SettingsEmailTokenChip::measure()
{
    m_emailWidth = QFontMetrics(emailFont()).horizontalAdvance(m_email);
    setAccessibleName(m_email);
    m_removeButton->setAccessibleName(tr("Remove %1").arg(m_email));
    // With an advance of 150 the button goes to x 170 and y 8. It is moved here because
    // updateGeometry() only notifies the layout, and a resize event need not follow.
    m_removeButton->move(tokenLeadingPadding + m_emailWidth + tokenItemSpacing, (tokenChipHeight - removeSize) / 2);
    updateGeometry();
}

} // namespace kestrelune
