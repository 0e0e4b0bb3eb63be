#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <optional>

namespace kestrelune {

// One row of the flow: the positions of its items in the layout, their widths with the spacing between
// them, and the tallest item's height.
struct SettingsFlowLayoutRow {
    QList<int> indices;
    int width = 0;
    int height = 0;

    bool operator==(const SettingsFlowLayoutRow &) const = default;
};

// Lays its items out left to right at their ideal sizes, wrapping to a new row the way words wrap in a
// paragraph. Rows are left-aligned, items are centred vertically in their row, and an item wider than
// the room keeps its width on a row of its own. Nothing is cached: every request measures every item
// again.
class SettingsFlowLayout : public QLayout {
public:
    explicit SettingsFlowLayout(QWidget *parent = nullptr, int spacing = 8, int lineSpacing = 10);
    ~SettingsFlowLayout() override;
    SettingsFlowLayout(const SettingsFlowLayout &) = delete;
    SettingsFlowLayout &operator=(const SettingsFlowLayout &) = delete;

    // The row breaking both requests share, over the items' ideal sizes. A candidate exactly as wide as
    // maxWidth still fits; only a strictly wider one opens a new row.
    [[nodiscard]] static QList<SettingsFlowLayoutRow> computeRows(const QList<QSize> &sizes, int maxWidth, int spacing);
    // The content's size without the margins; without a width every item goes on one row.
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
};

} // namespace kestrelune
