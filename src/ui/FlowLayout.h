#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace kestrelune {

// One row of the flow: the positions of its items in the layout, their widths with the spacing between
// them, and the tallest item's height.
struct FlowLayoutRow {
    QList<int> indices;
    int width = 0;
    int height = 0;

    bool operator==(const FlowLayoutRow &) const = default;
};

// Lays its items out left to right at their ideal sizes, wrapping to a new row the way words wrap in a
// paragraph: the chips of a filter list or of an address field. Rows are left-aligned and `lineSpacing`
// apart; items sit at the top of their row or centred in it, and an item wider than the room keeps its
// width on a row of its own. Hidden widgets take no place. Nothing is cached: every request measures
// every item again.
class FlowLayout : public QLayout {
public:
    enum class RowAlignment { top, centre };

    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 8, int lineSpacing = 10,
        RowAlignment rowAlignment = RowAlignment::centre);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout &) = delete;
    FlowLayout &operator=(const FlowLayout &) = delete;

    // The row breaking every request shares, over the items' ideal sizes. A candidate exactly as wide as
    // maxWidth still fits; only a strictly wider one opens a new row.
    [[nodiscard]] static QList<FlowLayoutRow> computeRows(const QList<QSize> &sizes, int maxWidth, int spacing);
    // The content's size for an offered width; without one every item goes on one row.
    [[nodiscard]] static QSize measure(
        const QList<QSize> &sizes, std::optional<int> width, int spacing, int lineSpacing);
    // Each item's frame inside the bounds.
    [[nodiscard]] static QList<QRect> place(
        const QList<QSize> &sizes, const QRect &bounds, int spacing, int lineSpacing, RowAlignment rowAlignment);
    // The content's size without the margins.
    [[nodiscard]] QSize sizeThatFits(std::optional<int> width) const;

    [[nodiscard]] int horizontalSpacing() const { return m_spacing; }
    [[nodiscard]] int lineSpacing() const { return m_lineSpacing; }
    // Puts the widget at a position of the item list, 0 being the first.
    void insertWidget(int index, QWidget *widget);

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The ideal sizes of the items that take part: hidden widgets take none.
    [[nodiscard]] QList<QSize> idealSizes(QList<QLayoutItem *> *items = nullptr) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_lineSpacing;
    RowAlignment m_rowAlignment;
};

} // namespace kestrelune
