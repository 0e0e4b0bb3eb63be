/*
 * Paints the custom controls of the general settings page: an on/off switch, a theme card with a
 * small drawn window, and a saving spinner. Each widget fixes its size in its constructor and
 * draws itself in paintEvent from its current state, looking up its palette colours at each paint.
 * State setters only store a value and ask for a repaint or change visibility; nothing here saves
 * a setting. The card's constructor, pictureRect and paintEvent share the same measurements, so a
 * change to the picture size or the caption gap has to keep them in step.
 */
#include "ui/settings/general/SettingsGeneralViews.h"

#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/settings/SettingsComponents.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Fixes both the card's height and the place of its picture; the offsets in paintWindowPreview are
// absolute and tuned to this size, so they do not scale with it.
constexpr QSize previewSize { 96, 62 };
constexpr qreal previewRadius = 7;
// The middle of the ring, outside the picture: its inner edge stands three clear of the chosen outline.
constexpr qreal ringOutset = 4;
// Measured in from the picture's lower right corner: in a 96 by 62 picture the disc covers 74 to
// 90 across and 40 to 56 down.
constexpr qreal checkDisc = 16;
constexpr qreal checkDiscInset = 6;

// A window in one look as a theme preview shows it: a sidebar with two rows and a page with lines.
void paintWindowPreview(QPainter &painter, const QRectF &area, Appearance look)
{
    const bool dark = look == Appearance::dark;
    const QColor desktop = dark ? QColor(0x2b, 0x2f, 0x3a) : QColor(0xc9, 0xd6, 0xe8);
    const QColor window = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xff, 0xff, 0xff);
    const QColor sidebar = dark ? QColor(0x2a, 0x2a, 0x2c) : QColor(0xf2, 0xf2, 0xf4);
    // Translucent, so one ink gives a fitting grey over both the sidebar and the page.
    const QColor ink = dark ? QColor(255, 255, 255, 70) : QColor(0, 0, 0, 45);
    painter.fillRect(area, desktop);
    // Shrunk, then pushed right and down so more desktop shows at the top left: in a 96 by 62 area
    // the window runs from 16 to 92 across and from 13 to 57 down.
    const QRectF frame = area.adjusted(10, 9, -10, -9).translated(6, 4);
    QPainterPath windowPath;
    windowPath.addRoundedRect(frame, 4, 4);
    painter.fillPath(windowPath, window);
    painter.save();
    painter.setClipPath(windowPath);
    const QRectF side(frame.left(), frame.top(), frame.width() * 0.3, frame.height());
    painter.fillRect(side, sidebar);
    painter.restore();
    painter.setPen(Qt::NoPen);
    // The blue row stands for the selected sidebar item; the rows below it use the ink.
    painter.setBrush(QColor(0x0a, 0x84, 0xff));
    painter.drawRoundedRect(QRectF(side.left() + 4, side.top() + 9, side.width() - 8, 4), 2, 2);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(side.left() + 4, side.top() + 16, side.width() - 10, 4), 2, 2);
    painter.drawRoundedRect(QRectF(side.left() + 4, side.top() + 23, side.width() - 12, 4), 2, 2);
    // Page lines start 6 past the sidebar and end at uneven distances from the window's right
    // edge, 10, 18 and 14, so they read as text.
    const qreal pageLeft = side.right() + 6;
    painter.drawRoundedRect(QRectF(pageLeft, frame.top() + 8, frame.right() - pageLeft - 10, 5), 2.5, 2.5);
    painter.drawRoundedRect(QRectF(pageLeft, frame.top() + 17, frame.right() - pageLeft - 18, 4), 2, 2);
    painter.drawRoundedRect(QRectF(pageLeft, frame.top() + 24, frame.right() - pageLeft - 14, 4), 2, 2);
    // The outline comes last so that the fills cannot cover its inner half. The brush must be
    // empty here, or drawPath would fill the window over with ink.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 0.75));
    painter.drawPath(windowPath);
}

} // namespace

SettingsSwitch::SettingsSwitch(const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
{
    // The checked state of QAbstractButton is the switch's only state: a click toggles it and
    // paintEvent reads it back.
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key only; a click toggles the switch without taking focus from another
    // field.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(SettingsSwitch::sizeHint());
}

void SettingsSwitch::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    if (!isEnabled()) {
        // Applies to everything drawn after it, so the track and the knob fade together.
        painter.setOpacity(0.45);
    }
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? colors.blue : withOpacity(colors.primary, 0.14));
    painter.drawRoundedRect(track, radius, radius);
    // Leaves 1.5 of track around the knob. With a track 21 high the knob is 18 wide, and it rests
    // 1.5 from the left end when off or from the right end when on.
    const qreal knob = track.height() - 3;
    const qreal knobX = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(QColor(255, 255, 255));
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.drawEllipse(QRectF(knobX, track.top() + 1.5, knob, knob));
}

SettingsThemeCard::SettingsThemeCard(GeneralThemeOption option, QWidget *parent)
    : QAbstractButton(parent)
    , m_option(option)
{
    // paintEvent draws the caption from text(), so it has to be set here.
    setText(caption(option));
    setAccessibleName(caption(option) + u" theme"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    trackKeyboardFocus(this);
    // The caption is measured in the medium weight that a selected card uses, so selecting a card
    // never needs a new size. The 7 is the gap paintEvent leaves between picture and caption.
    setFixedSize(110, ringRoom + previewSize.height() + 7 + QFontMetrics(systemFont(12, QFont::Medium)).height() + 2);
}

QString SettingsThemeCard::caption(GeneralThemeOption option)
{
    switch (option) {
    case GeneralThemeOption::automatic:
        return u"Auto"_s;
    case GeneralThemeOption::light:
        return u"Light"_s;
    case GeneralThemeOption::dark:
        return u"Dark"_s;
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new option lacks a caption.
    return {};
}

void SettingsThemeCard::setSelected(bool selected)
{
    // Kept apart from the button's checked state: a click alone does not mark the card, the owner
    // has to call this. The description gives screen readers what the outline and check show.
    m_isSelected = selected;
    setAccessibleDescription(selected ? u"Selected"_s : QString());
    update();
}

QRectF SettingsThemeCard::pictureRect() const
{
    // Centred across the card, 7 from either side at a width of 110, and lowered by ringRoom so
    // the focus ring above the picture is not cut off.
    return { QPointF((width() - previewSize.width()) / 2.0, ringRoom), QSizeF(previewSize) };
}

void SettingsThemeCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF preview = pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(preview, previewRadius, previewRadius);
    painter.save();
    painter.setClipPath(clip);
    switch (m_option) {
    case GeneralThemeOption::light:
        paintWindowPreview(painter, preview, Appearance::light);
        break;
    case GeneralThemeOption::dark:
        paintWindowPreview(painter, preview, Appearance::dark);
        break;
    case GeneralThemeOption::automatic: {
        // Half of each look, split on the diagonal, as the desktop may show either.
        paintWindowPreview(painter, preview, Appearance::light);
        // The triangle below the diagonal from top right to bottom left; closing the path draws
        // that diagonal.
        QPainterPath darkHalf;
        darkHalf.moveTo(preview.topRight());
        darkHalf.lineTo(preview.bottomRight());
        darkHalf.lineTo(preview.bottomLeft());
        darkHalf.closeSubpath();
        painter.setClipPath(clip.intersected(darkHalf));
        paintWindowPreview(painter, preview, Appearance::dark);
        break;
    }
    }
    // Drops the picture's clip, which would otherwise cut off the focus ring and the caption, both
    // outside the picture.
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    if (m_isSelected) {
        painter.setPen(QPen(colors.blue, 3));
        // Inset by half the pen's width, so the whole outline lies inside the picture with its
        // outer edge on the picture's edge.
        painter.drawRoundedRect(preview.adjusted(1.5, 1.5, -1.5, -1.5), previewRadius - 1, previewRadius - 1);
        // The check in the picture's corner tells the chosen look from the focused one where an outline
        // alone would not: a white rim keeps the disc apart from either look's picture.
        const QRectF disc(preview.right() - checkDiscInset - checkDisc, preview.bottom() - checkDiscInset - checkDisc,
            checkDisc, checkDisc);
        painter.setPen(QPen(QColor(Qt::white), 1.5));
        painter.setBrush(colors.blue);
        painter.drawEllipse(disc);
        // The inset of 4 on each side leaves 8 by 8 of the 16 wide disc, the size the symbol is
        // rendered at; the pixel ratio keeps it sharp on dense screens.
        painter.drawPixmap(disc.adjusted(4, 4, -4, -4).toRect(),
            renderSymbol(u"checkmark"_s, QSize(8, 8), QColor(Qt::white), devicePixelRatioF()));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(QPen(withOpacity(colors.primary, 0.1), 1));
        painter.drawRoundedRect(preview.adjusted(0.5, 0.5, -0.5, -0.5), previewRadius, previewRadius);
    }
    if (showsFocusRing(*this)) {
        QPainterPath ring;
        // Growing the radius along with the rectangle, 7 to 11, keeps the ring's corners
        // concentric with the picture's.
        ring.addRoundedRect(preview.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset),
            previewRadius + ringOutset, previewRadius + ringOutset);
        drawFocusRing(painter, ring, colors);
    }
    painter.setFont(systemFont(12, m_isSelected ? QFont::Medium : QFont::Normal));
    painter.setPen(m_isSelected ? colors.label : colors.secondaryLabel);
    painter.drawText(QRectF(0, preview.bottom() + 7, width(), height() - preview.bottom() - 7),
        Qt::AlignHCenter | Qt::AlignTop, text());
}

SettingsProgressView::SettingsProgressView(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    setFixedSize(14, 14);
    // Clicks pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(u"Saving"_s);
    // The spinner only keeps the animation's state; each turn schedules a repaint, and paintEvent
    // has it draw itself here.
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    // An explicit hide keeps the view hidden when its parent is shown, until setRunning(true).
    hide();
}

void SettingsProgressView::setRunning(bool running)
{
    // Animation and visibility change together, so a stopped spinner is not left on screen.
    m_spinner->setRunning(running);
    setVisible(running);
}

void SettingsProgressView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_spinner->paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), SemanticColors::of(*this).secondaryLabel);
}

} // namespace kestrelune
