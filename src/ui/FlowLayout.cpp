#include "ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace kestrelune {

FlowLayout::FlowLayout(QWidget *parent, int spacing, int lineSpacing, RowAlignment rowAlignment)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
    , m_rowAlignment(rowAlignment)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    qDeleteAll(m_items);
}

QList<FlowLayoutRow> FlowLayout::computeRows(const QList<QSize> &sizes, int maxWidth, int spacing)
{
    QList<FlowLayoutRow> rows;
    FlowLayoutRow open;
    for (int index = 0; index < sizes.size(); ++index) {
        const QSize size = sizes.at(index);
        // 64-bit, so a proposal without a width (the largest int) never overflows the candidate.
        const qint64 candidate = open.indices.isEmpty() ? size.width() : qint64(open.width) + spacing + size.width();
        if (!open.indices.isEmpty() && candidate > maxWidth) {
            rows.append(std::move(open));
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

QSize FlowLayout::measure(const QList<QSize> &sizes, std::optional<int> width, int spacing, int lineSpacing)
{
    const int maxWidth = width.value_or(std::numeric_limits<int>::max());
    const QList<FlowLayoutRow> rows = computeRows(sizes, maxWidth, spacing);
    int widest = 0;
    int height = 0;
    for (const FlowLayoutRow &row : rows) {
        widest = std::max(widest, row.width);
        height += row.height;
    }
    height += lineSpacing * (std::max<int>(static_cast<int>(rows.size()), 1) - 1);
    return { std::min(maxWidth, widest), height };
}

QList<QRect> FlowLayout::place(
    const QList<QSize> &sizes, const QRect &bounds, int spacing, int lineSpacing, RowAlignment rowAlignment)
{
    QList<QRect> frames(sizes.size());
    int y = bounds.top();
    for (const FlowLayoutRow &row : computeRows(sizes, bounds.width(), spacing)) {
        int x = bounds.left();
        for (const int index : row.indices) {
            const QSize size = sizes.at(index);
            const int drop = rowAlignment == RowAlignment::centre ? (row.height - size.height()) / 2 : 0;
            frames[index] = QRect(QPoint(x, y + drop), size);
            x += size.width() + spacing;
        }
        y += row.height + lineSpacing;
    }
    return frames;
}

QSize FlowLayout::sizeThatFits(std::optional<int> width) const
{
    return measure(idealSizes(), width, m_spacing, m_lineSpacing);
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItem(widget));
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(0, width - margins.left() - margins.right());
    return sizeThatFits(inner).height() + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return sizeThatFits(std::nullopt).grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    // Items too wide for the room extend past the edge instead of widening the container, so only the
    // margins are required; the height follows from heightForWidth.
    const QMargins margins = contentsMargins();
    return { margins.left() + margins.right(), margins.top() + margins.bottom() };
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    QList<QLayoutItem *> items;
    const QList<QRect> frames
        = place(idealSizes(&items), rect.marginsRemoved(contentsMargins()), m_spacing, m_lineSpacing, m_rowAlignment);
    for (qsizetype index = 0; index < frames.size(); ++index) {
        items.at(index)->setGeometry(frames.at(index));
    }
}

QList<QSize> FlowLayout::idealSizes(QList<QLayoutItem *> *items) const
{
    QList<QSize> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem *item : m_items) {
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
