/*
 * Draws a panel of capsule buttons and ties them to the caller's choice bindings. A click writes
 * through the bindings, by way of the toggle functions for the two modes and directly for a range,
 * and then calls `refresh`, which reads the bindings back and sets the selected state of each
 * pill. A pill keeps that state only for painting and never changes it on a click, so the bindings
 * decide what shows as selected.
 */
#include "ui/askai/AskAIFiltersPopover.h"

#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/FlowLayout.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIPainting.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int filterPillHorizontalPadding = 18;
constexpr int filterPillVerticalPadding = 10;
constexpr int filterPillSpacing = 8;
constexpr int pillSymbolHeight = 13;
constexpr int stackSpacing = 8;
constexpr int modeSpacing = 10;
constexpr int rangeSpacing = 8;
// The platform's default padding: above and below the stack and below the modes.
constexpr int defaultPadding = 8;

// Shared by `sizeHint` and `paintEvent`: measuring with one font and drawing with another would
// clip or elide titles that should fit.
QFont filterPillFont()
{
    return systemFont(13, QFont::DemiBold);
}

// "Modes" and "Filters".
class SectionTitle final : public QWidget {
public:
    SectionTitle(QString text, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text))
    {
        setAccessibleName(m_text);
        // Rounded up, so that a fractional line height doesn't cut off the foot of the text.
        setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(filterPillFont()).height())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(filterPillFont());
        painter.setPen(withOpacity(SemanticColors::of(*this).primary, 0.6));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

AskAIOptionPill::AskAIOptionPill(std::optional<QString> iconName, const QString &title, QWidget *parent)
    : askai::PlainButton(parent)
    , m_iconName(std::move(iconName))
{
    setText(title);
    setAccessibleName(title);
    // A click must not flip any state in the button itself; selection comes in through
    // `setSelected` alone.
    setCheckable(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AskAIOptionPill::setSelected(bool isSelected)
{
    // Selection changes colours but not the size, so a repaint is enough and the layout needn't
    // run again.
    if (m_isSelected != isSelected) {
        m_isSelected = isSelected;
        update();
    }
}

// Rounds the content up before adding the padding. With an icon and a title 70.4 wide, the width
// is 70.4 + 13 + 8 = 91.4, so 92 + 36 = 128.
QSize AskAIOptionPill::sizeHint() const
{
    const QFontMetricsF metrics(filterPillFont());
    double width = metrics.horizontalAdvance(text());
    if (m_iconName) {
        width += pillSymbolHeight + filterPillSpacing;
    }
    const double height = std::max<double>(metrics.height(), pillSymbolHeight);
    return { static_cast<int>(std::ceil(width)) + 2 * filterPillHorizontalPadding,
        static_cast<int>(std::ceil(height)) + 2 * filterPillVerticalPadding };
}

QSize AskAIOptionPill::minimumSizeHint() const
{
    return sizeHint();
}

void AskAIOptionPill::paintEvent(QPaintEvent *)
{
    const SemanticColors colors = SemanticColors::of(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity stays set on the painter, so it dims all that follows: fill, focus ring, symbol
    // and title.
    if (isDown()) {
        painter.setOpacity(0.75);
    }
    const QPainterPath shape = askai::capsulePath(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.fillPath(shape, withOpacity(colors.primary, m_isSelected ? 1.0 : 0.06));
    if (showsFocusRing()) {
        askai::drawFocusRing(painter, shape, colors);
    }
    // A selected pill is filled with the full primary colour, on which a title in that same colour
    // would vanish.
    const QColor foreground = m_isSelected ? assetcolors::gray100().color(appearanceOf(palette())) : colors.primary;
    double x = filterPillHorizontalPadding;
    if (m_iconName) {
        const QPixmap symbol
            = renderSymbol(*m_iconName, { pillSymbolHeight, pillSymbolHeight }, foreground, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (height() - pillSymbolHeight) / 2.0), symbol);
        x += pillSymbolHeight + filterPillSpacing;
    }
    painter.setFont(filterPillFont());
    painter.setPen(foreground);
    // The extra pixel is slack against rounding, so a pill at its size hint doesn't elide its
    // title. In the example of `sizeHint`, x is 39 and the room 128 - 39 - 18 + 1 = 72 for a title
    // of 70.4.
    painter.drawText(QRectF(x, 0, width() - x - filterPillHorizontalPadding + 1, height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(filterPillFont())
            .elidedText(text(), Qt::ElideRight, width() - x - filterPillHorizontalPadding + 1));
}

// Clicks in the corners outside the capsule don't count. The area is the full widget rectangle, a
// pixel larger on each side than the painted shape.
bool AskAIOptionPill::hitButton(const QPoint &position) const
{
    return askai::capsulePath(QRectF(rect())).contains(position);
}

AskAIFiltersPopover::AskAIFiltersPopover(AskAIChoiceBindings choices, QWidget *parent)
    : QWidget(parent)
    , m_choices(std::move(choices))
    , m_webSearch(new AskAIOptionPill(u"globe"_s, u"Web Search"_s, this))
    , m_deepThink(new AskAIOptionPill(u"lightbulb.max.fill"_s, u"Deep Think"_s, this))
{
    setAccessibleName(tr("Ask AI options"));
    setFixedWidth(contentWidth + 2 * outerPadding);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(outerPadding, outerPadding + defaultPadding, outerPadding, outerPadding + defaultPadding);
    stack->setSpacing(stackSpacing);

    stack->addWidget(new SectionTitle(tr("Modes"), this));
    auto *modes = new QHBoxLayout;
    modes->setSpacing(modeSpacing);
    modes->addWidget(m_webSearch);
    modes->addWidget(m_deepThink);
    modes->addStretch(1);
    stack->addLayout(modes);
    stack->addSpacing(defaultPadding);

    stack->addWidget(new SectionTitle(tr("Filters"), this));
    auto *rangeRow = new QWidget(this);
    auto *ranges = new FlowLayout(rangeRow, rangeSpacing, rangeSpacing, FlowLayout::RowAlignment::top);
    for (const AskAIFilter filter : allAskAIFilters()) {
        auto *option = new AskAIOptionPill(std::nullopt, askAIFilterTitle(filter), rangeRow);
        ranges->addWidget(option);
        // The filter is captured by value because the loop variable is gone by the time of the
        // click. Clicking the selected range writes the same value again; it doesn't clear the
        // choice.
        connect(option, &QAbstractButton::clicked, this, [this, filter] {
            m_choices.selectedFilter.set(filter);
            refresh();
        });
        m_ranges.append(option);
    }
    // The pills wrap into lines, so the row's height depends on the width it gets.
    QSizePolicy rangePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    rangePolicy.setHeightForWidth(true);
    rangeRow->setSizePolicy(rangePolicy);
    stack->addWidget(rangeRow);

    connect(m_webSearch, &QAbstractButton::clicked, this, &AskAIFiltersPopover::toggleWebSearch);
    connect(m_deepThink, &QAbstractButton::clicked, this, &AskAIFiltersPopover::toggleDeepThink);
    refresh();
}

// One toggle can change both modes, as they exclude each other, hence the full `refresh` rather
// than an update of this pill.
void AskAIFiltersPopover::toggleWebSearch()
{
    toggleAskAIWebSearch(m_choices);
    refresh();
}

void AskAIFiltersPopover::toggleDeepThink()
{
    toggleAskAIDeepThink(m_choices);
    refresh();
}

// Only reads the bindings, so it can be called at any time after construction. Pill and filter are
// paired by index, which holds as long as `allAskAIFilters` returns the same order here as in the
// constructor that filled `m_ranges`.
void AskAIFiltersPopover::refresh()
{
    m_webSearch->setSelected(m_choices.worldlyKnowledge.get());
    m_deepThink->setSelected(m_choices.deepThink.get());
    const QList<AskAIFilter> filters = allAskAIFilters();
    const AskAIFilter selected = m_choices.selectedFilter.get();
    for (qsizetype index = 0; index < m_ranges.size(); ++index) {
        m_ranges.at(index)->setSelected(filters.at(index) == selected);
    }
}

QSize AskAIFiltersPopover::sizeHint() const
{
    const int width = contentWidth + 2 * outerPadding;
    return { width, heightForWidth(width) };
}

void AskAIFiltersPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::of(*this).windowBackground);
}

} // namespace kestrelune
