/*
 * Lays out items from left to right in their preferred sizes and starts a new row when the next
 * one would not fit. Measuring and placing both go through idealSizes and computeRows, so the
 * height reported for a width matches the rows that setGeometry builds. The layout owns its items
 * and skips those that report themselves empty.
 */
#include "ui/settings/team/SettingsFlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace kestrelune {

SettingsFlowLayout::SettingsFlowLayout(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
}

SettingsFlowLayout::~SettingsFlowLayout()
{
    // QLayout leaves its items to the subclass. Deleting an item does not delete its widget, which
    // belongs to the parent widget.
    while (QLayoutItem *item = SettingsFlowLayout::takeAt(0)) {
        delete item;
    }
}

// With a width of 200 and spacing 8, widths 100, 80 and 60 give two rows: 100 + 8 + 80 = 188 fits,
// but 188 + 8 + 60 = 256 does not. An item wider than the limit gets a row to itself, because only
// a row that holds something is closed.
QList<SettingsFlowLayoutRow> SettingsFlowLayout::computeRows(const QList<QSize> &sizes, int maxWidth, int spacing)
{
    QList<SettingsFlowLayoutRow> rows;
    SettingsFlowLayoutRow open;
    for (int index = 0; index < sizes.size(); ++index) {
        const QSize size = sizes.at(index);
        // 64-bit, so a proposal without a width (the largest int) never overflows the candidate.
        const qint64 candidate = open.indices.isEmpty() ? size.width() : qint64(open.width) + spacing + size.width();
        if (!open.indices.isEmpty() && candidate > maxWidth) {
            rows.append(std::move(open));
            // A moved-from row has no guaranteed contents, so the next one starts from a fresh
            // value.
            open = {};
        }
        open.indices.append(index);
        open.width = open.width == 0 ? size.width() : open.width + spacing + size.width();
        open.height = std::max(open.height, size.height());
    }
    if (!open.indices.isEmpty()) {
        rows.append(std::move(open));
    }
    return rows;
}

// No width means no limit, which puts everything on one row.
QSize SettingsFlowLayout::sizeThatFits(std::optional<int> width) const
{
    const int maxWidth = width.value_or(std::numeric_limits<int>::max());
    const QList<SettingsFlowLayoutRow> rows = computeRows(idealSizes(), maxWidth, m_spacing);
    int widest = 0;
    int height = 0;
    for (const SettingsFlowLayoutRow &row : rows) {
        widest = std::max(widest, row.width);
        height += row.height;
    }
    // Gaps lie between rows: three rows of 28 with line spacing 10 take 84 + 20 = 104. The lower
    // bound of 1 keeps an empty layout at height 0.
    height += m_lineSpacing * (std::max<int>(static_cast<int>(rows.size()), 1) - 1);
    return { std::min(maxWidth, widest), height };
}

void SettingsFlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    // An index past the end appends, and a negative one inserts at the front.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItem(widget));
    invalidate();
}

void SettingsFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int SettingsFlowLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem *SettingsFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// The caller takes over the returned item; out of range gives null, which ends the destructor's
// loop.
QLayoutItem *SettingsFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations SettingsFlowLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool SettingsFlowLayout::hasHeightForWidth() const
{
    return true;
}

int SettingsFlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Clamped to 0 when the margins alone exceed the width.
    const int inner = std::max(0, width - margins.left() - margins.right());
    return sizeThatFits(inner).height() + margins.top() + margins.bottom();
}

QSize SettingsFlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return sizeThatFits(std::nullopt).grownBy(margins);
}

QSize SettingsFlowLayout::minimumSize() const
{
    // Items too wide for the room extend past the edge instead of widening the container, so only the
    // margins are required; the height follows from heightForWidth.
    const QMargins margins = contentsMargins();
    return { margins.left() + margins.right(), margins.top() + margins.bottom() };
}

void SettingsFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect bounds = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem *> items;
    const QList<QSize> sizes = idealSizes(&items);
    const QList<SettingsFlowLayoutRow> rows = computeRows(sizes, bounds.width(), m_spacing);
    int y = bounds.top();
    for (const SettingsFlowLayoutRow &row : rows) {
        int x = bounds.left();
        for (const int index : row.indices) {
            const QSize size = sizes.at(index);
            // Centres each item in its row: a height of 20 in a row of 28 is moved down by 4.
            items.at(index)->setGeometry(QRect(QPoint(x, y + (row.height - size.height()) / 2), size));
            x += size.width() + m_spacing;
        }
        y += row.height + m_lineSpacing;
    }
}

// The optional list receives the items in step with the sizes, so a row's index is valid for both.
// It is appended to, so it has to be passed in empty.
QList<QSize> SettingsFlowLayout::idealSizes(QList<QLayoutItem *> *items) const
{
    QList<QSize> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem *item : m_items) {
        // Items of hidden widgets count as empty; keeping them would leave stray spacing in the
        // row.
        if (item->isEmpty()) {
            continue;
        }
        sizes.append(item->sizeHint());
        if (items != nullptr) {
            items->append(item);
        }
    }
    return sizes;
}

} // namespace kestrelune
