/*
 * Draws a segmented tab bar and eases its changes. The bar holds the shared state, namely the tab
 * list, the selected id and the hovered id; its buttons keep no copy of that state but ask the bar
 * and animate two fractions, selection and hover, towards it. A click travels from button to bar
 * and out as tabSelected, and the look changes only when the owner answers with setSelectedTab.
 * Pointer moves go from button to bar through setHovered, after which each button follows.
 * Changing the tab list replaces the buttons.
 */
#include "ui/notes/detail/MacNotesDetailTabs.h"

#include "ui/KeyboardFocus.h"
#include "ui/PaneMotion.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// sizeHint and paintEvent of the button both measure with these, so a change here moves the
// painted label and the reserved room together.
constexpr int tabSymbolFrame = 14;
constexpr int symbolSize = 12;
constexpr int labelSpacing = 8;
constexpr int tabVerticalPadding = 8;
constexpr int tabHorizontalPadding = 16;
constexpr qreal hitRadius = 6;

// The title's colour from unselected (secondary) to selected (label); the ends are the colours themselves.
QColor tabForeground(const SemanticColors &colors, qreal selection)
{
    // The ends return the theme's colours untouched, which spares them the float round trip and
    // also catches fractions outside 0 to 1.
    if (selection <= 0 || selection >= 1) {
        return selection <= 0 ? colors.secondaryLabel : colors.label;
    }
    const QColor &from = colors.secondaryLabel;
    const QColor &to = colors.label;
    // Linear per channel: with selection 0.25, a channel going from 0.4 to 0.8 becomes 0.5.
    const auto channel
        = [selection](float start, float end) { return static_cast<float>(start + (end - start) * selection); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
        channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

// Shared by measuring and painting; a different font in either place would clip the title or leave
// a gap.
QFont tabTitleFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

MacNotesDetailTabs::MacNotesDetailTabs(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    // This stretch stays the last item of the row, and rebuild inserts the buttons before it,
    // which keeps them at the leading edge.
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Down from a tab would otherwise walk into the tab's editor.
    keepArrowsInRow(*this);
}

void MacNotesDetailTabs::setTabs(const QList<Tab> &tabs)
{
    // An equal list keeps the existing buttons, and with them their focus and running animations.
    if (tabs == m_tabs) {
        return;
    }
    m_tabs = tabs;
    // A hover on a tab that has gone is dropped before the rebuild, as new buttons read the
    // hovered id while they are constructed.
    if (m_hoveredTab
        && std::none_of(m_tabs.cbegin(), m_tabs.cend(), [this](const Tab &tab) { return tab.id == *m_hoveredTab; })) {
        m_hoveredTab.reset();
    }
    rebuild();
}

// The id is stored without checking that it is among the tabs. It must be set before the buttons
// follow, since they read it back from the bar; tabSelected is not emitted.
void MacNotesDetailTabs::setSelectedTab(const std::optional<QString> &id)
{
    if (id == m_selectedTab) {
        return;
    }
    m_selectedTab = id;
    for (MacNotesDetailTabButton *button : std::as_const(m_buttons)) {
        button->followBar();
    }
}

// Gives null for an unknown id. The pointer lasts only until setTabs receives a different list, as
// the buttons are then deleted.
QAbstractButton *MacNotesDetailTabs::button(const QString &id) const
{
    for (MacNotesDetailTabButton *button : m_buttons) {
        if (button->tab().id == id) {
            return button;
        }
    }
    return nullptr;
}

// Counts one gap per button: two buttons 100 and 120 wide and 32 high give 4 + 102 + 122 = 228 by
// 32 + 4 = 36.
QSize MacNotesDetailTabs::sizeHint() const
{
    int width = 2 * padding;
    int height = 0;
    for (const MacNotesDetailTabButton *button : m_buttons) {
        width += button->sizeHint().width() + spacing;
        height = std::max(height, button->sizeHint().height());
    }
    return { width, height + 2 * padding };
}

QSize MacNotesDetailTabs::minimumSizeHint() const
{
    // Equal to the full hint, so a layout that respects minimum sizes does not squeeze the titles.
    return sizeHint();
}

void MacNotesDetailTabs::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, 0.055));
    painter.drawRoundedRect(QRectF(rect()), trackRadius, trackRadius);
}

void MacNotesDetailTabs::setHovered(const QString &id, bool hovered)
{
    // Leaving clears the hover whichever tab it named, as the pointer is then over no tab of its own.
    const std::optional<QString> next = hovered ? std::optional<QString>(id) : std::nullopt;
    if (next == m_hoveredTab) {
        return;
    }
    m_hoveredTab = next;
    for (MacNotesDetailTabButton *button : std::as_const(m_buttons)) {
        button->followBar();
    }
}

void MacNotesDetailTabs::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    // Deleting a widget also takes it out of its layout, so only the stretch remains when the new
    // buttons go in.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (const Tab &tab : std::as_const(m_tabs)) {
        auto *button = new MacNotesDetailTabButton(*this, tab);
        // The id is captured by value, since the loop's tab belongs to a list that a later setTabs
        // replaces.
        connect(button, &QAbstractButton::clicked, this, [this, id = tab.id] { Q_EMIT tabSelected(id); });
        // The count so far is the insertion index: the first button goes to 0, the second to 1,
        // each just ahead of the stretch.
        row->insertWidget(static_cast<int>(m_buttons.size()), button);
        m_buttons.append(button);
    }
    updateGeometry();
    update();
}

// A new button starts at the end values of the bar's present state, so a rebuild shows no easing.
// Both fractions are computed from m_bar and m_tab, which therefore have to stay declared before
// them.
MacNotesDetailTabButton::MacNotesDetailTabButton(MacNotesDetailTabs &bar, MacNotesDetailTabs::Tab tab)
    : QAbstractButton(&bar)
    , m_bar(bar)
    , m_tab(std::move(tab))
    , m_selection(isSelectedTab() ? 1 : 0)
    , m_hover(isHoveredTab() ? 1 : 0)
    , m_selectionAnimation(new QVariantAnimation(this))
    , m_hoverAnimation(new QVariantAnimation(this))
{
    for (QVariantAnimation *animation : { m_selectionAnimation, m_hoverAnimation }) {
        animation->setDuration(static_cast<int>(MacNotesDetailTabs::changeDuration.count()));
        animation->setEasingCurve(easeOutCurve());
        // Each animation writes to its own fraction through a reference to the member, which lives
        // as long as the button that owns the animation.
        qreal &value = animation == m_selectionAnimation ? m_selection : m_hover;
        connect(animation, &QVariantAnimation::valueChanged, this, [this, &value](const QVariant &current) {
            value = current.toReal();
            update();
        });
    }
    setText(m_tab.title);
    setAccessibleName(m_tab.title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void MacNotesDetailTabButton::followBar()
{
    ease(m_selectionAnimation, m_selection, isSelectedTab() ? 1 : 0);
    ease(m_hoverAnimation, m_hover, isHoveredTab() ? 1 : 0);
}

// Moves a fraction to its target, eased when the button is visible. A running animation already
// heading there is left alone, as restarting it would stretch the change.
void MacNotesDetailTabButton::ease(QVariantAnimation *animation, qreal &value, qreal target)
{
    if (animation->state() == QAbstractAnimation::Running) {
        if (animation->endValue().toReal() == target) {
            return;
        }
        // A new change sets out from where the running one has brought the chip.
        animation->stop();
    } else if (value == target) {
        return;
    }
    // Nobody sees a hidden button change, so it jumps to the target and is right when next shown.
    if (!isVisible()) {
        value = target;
        update();
        return;
    }
    // Starting from the current value avoids a jump: a hover turned back at 0.4 fades from 0.4 to
    // 0.
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->start();
}

bool MacNotesDetailTabButton::isSelectedTab() const
{
    // With no tab selected the optional is empty and equals no id, so the answer is false.
    return m_bar.selectedTab() == m_tab.id;
}

bool MacNotesDetailTabButton::isHoveredTab() const
{
    return m_bar.hoveredTab() == m_tab.id;
}

QSize MacNotesDetailTabButton::sizeHint() const
{
    const QFontMetrics metrics(tabTitleFont());
    // A title 60 pixels wide gives 14 + 8 + 60 + 32 = 114.
    const int width = tabSymbolFrame + labelSpacing + metrics.horizontalAdvance(m_tab.title) + 2 * tabHorizontalPadding;
    const int height = std::max(tabSymbolFrame, metrics.height()) + 2 * tabVerticalPadding;
    return { width, height };
}

void MacNotesDetailTabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QRectF chip = QRectF(rect());
    painter.setPen(Qt::NoPen);
    // The selected chip covers the hover tint: a selected tab under the pointer shows the chip alone.
    const qreal tint = m_hover * (1 - m_selection);
    // Half selected under the pointer, hover 1 and selection 0.5, the tint is 0.5 and its opacity
    // 0.0275.
    if (tint > 0) {
        painter.setBrush(withOpacity(colors.primary, 0.055 * tint));
        painter.drawRoundedRect(chip, MacNotesDetailTabs::chipRadius, MacNotesDetailTabs::chipRadius);
    }
    if (m_selection > 0) {
        painter.setBrush(withOpacity(colors.windowBackground, m_selection));
        painter.drawRoundedRect(chip, MacNotesDetailTabs::chipRadius, MacNotesDetailTabs::chipRadius);
    }
    const QColor foreground = tabForeground(colors, m_selection);
    const int left = tabHorizontalPadding;
    const QRect symbolBox(left, (height() - tabSymbolFrame) / 2, tabSymbolFrame, tabSymbolFrame);
    // Centres the 12 pixel glyph in the 14 pixel box with integer rounding: a box from 16 to 29
    // has its centre at 22, less 5 gives 17, one pixel in from either side.
    const QRect glyph(
        symbolBox.center() - QPoint(symbolSize / 2 - 1, symbolSize / 2 - 1), QSize(symbolSize, symbolSize));
    painter.drawPixmap(glyph, renderSymbol(m_tab.systemImage, glyph.size(), foreground, devicePixelRatioF()));
    painter.setFont(tabTitleFont());
    painter.setPen(foreground);
    painter.drawText(QRect(symbolBox.right() + 1 + labelSpacing, 0, width(), height()),
        Qt::AlignLeft | Qt::AlignVCenter, m_tab.title);
    if (hasFocus() && m_keyboardFocus) {
        QPen ring(withOpacity(colors.blue, 0.8), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path, so an inset of 1 keeps the ring inside the
        // widget, and the radius shrinks by the same 1.
        painter.drawRoundedRect(
            chip.adjusted(1, 1, -1, -1), MacNotesDetailTabs::chipRadius - 1, MacNotesDetailTabs::chipRadius - 1);
    }
}

// Only focus from the keyboard shows its ring: a click on a tab, or the focus Qt hands on when a click
// hides the focused widget, leaves none.
void MacNotesDetailTabButton::focusInEvent(QFocusEvent *event)
{
    // Needs no reset when focus leaves, as paintEvent reads it only together with hasFocus.
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void MacNotesDetailTabButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_bar.setHovered(m_tab.id, true);
}

void MacNotesDetailTabButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_bar.setHovered(m_tab.id, false);
}

// Presses in the corners outside the rounded shape do not count as hits on the tab.
bool MacNotesDetailTabButton::hitButton(const QPoint &position) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), hitRadius, hitRadius);
    return shape.contains(position);
}

} // namespace kestrelune
