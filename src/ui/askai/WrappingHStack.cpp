/*
 * Breaks a row of items into lines and gives them their frames. One helper, walk, decides where
 * lines break; measure runs it for the height alone and place runs it to collect frames, so the
 * height promised to the parent layout matches what setGeometry fills. Both take plain sizes,
 * which itemSizes gathers from the layout items in their stored order.
 */
#include "ui/askai/WrappingHStack.h"

#include <QWidget>

#include <limits>

namespace kestrelune {

namespace {

// The one line-breaking walk of measuring and placing: calls `visit` with each item's top-left.
template <typename Visit>
int walk(const QList<QSize> &sizes, int left, int top, std::optional<int> width, int spacing, Visit visit)
{
    // With widths 60, 50 and 40, spacing 10 and an offered width of 120, the second item ends
    // exactly at 120 and stays, while the third would end at 170 and starts a new line.
    int x = left;
    int y = top;
    int lineHeight = 0;
    for (const QSize &size : sizes) {
        // The sums are made in 64 bits so that a huge offered width or item cannot overflow int
        // and break the line wrongly.
        if (width && x > left && static_cast<qint64>(x) + size.width() > static_cast<qint64>(left) + *width) {
            x = left;
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        visit(QPoint(x, y), size);
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return sizes.isEmpty() ? 0 : y - top + lineHeight;
}

} // namespace

WrappingHStack::WrappingHStack(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingHStack::~WrappingHStack()
{
    qDeleteAll(m_items);
}

QSize WrappingHStack::measure(const QList<QSize> &sizes, std::optional<int> width, int spacing)
{
    const int height = walk(sizes, 0, 0, width, spacing, [](QPoint, QSize) {});
    if (width) {
        return { *width, height };
    }
    // An open proposal keeps everything on one line; its extent stands for the unbounded width.
    int lineWidth = 0;
    for (const QSize &size : sizes) {
        lineWidth += size.width();
    }
    return { lineWidth + spacing * std::max<int>(0, static_cast<int>(sizes.size()) - 1), height };
}

QList<QRect> WrappingHStack::place(const QList<QSize> &sizes, const QRect &bounds, int spacing)
{
    QList<QRect> frames;
    walk(sizes, bounds.left(), bounds.top(), bounds.width(), spacing,
        [&frames](QPoint topLeft, QSize size) { frames.append(QRect(topLeft, size)); });
    return frames;
}

void WrappingHStack::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

int WrappingHStack::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem *WrappingHStack::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *WrappingHStack::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    // Ownership passes to the caller here; items still in the list are deleted by the destructor.
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations WrappingHStack::expandingDirections() const
{
    return {};
}

bool WrappingHStack::hasHeightForWidth() const
{
    return true;
}

int WrappingHStack::heightForWidth(int width) const
{
    return measure(itemSizes(), width, m_spacing).height();
}

QSize WrappingHStack::sizeHint() const
{
    return measure(itemSizes(), std::nullopt, m_spacing);
}

// Any width will do: items that do not fit go to the next line.
QSize WrappingHStack::minimumSize() const
{
    int widest = 0;
    for (const QSize &size : itemSizes()) {
        widest = std::max(widest, size.width());
    }
    return { std::min(widest, sizeHint().width()), 0 };
}

void WrappingHStack::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // Uses the whole rect, which agrees with heightForWidth only because the constructor sets the
    // margins to zero.
    const QList<QRect> frames = place(itemSizes(), rect, m_spacing);
    for (qsizetype index = 0; index < frames.size(); ++index) {
        m_items.at(index)->setGeometry(frames.at(index));
    }
}

QList<QSize> WrappingHStack::itemSizes() const
{
    QList<QSize> sizes;
    sizes.reserve(m_items.size());
    for (QLayoutItem *item : m_items) {
        // Empty items keep a zero-sized entry, so that frame and item indices stay in step.
        sizes.append(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    }
    return sizes;
}

} // namespace kestrelune
