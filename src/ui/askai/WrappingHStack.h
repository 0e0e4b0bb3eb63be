#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace kestrelune {

// Lays its items out in lines at their ideal sizes, in order, starting a new line when the next item
// would end past the right edge; lines are top-aligned and `spacing` apart, items in a line too. The
// first item of a line never breaks, however wide it is.
class WrappingHStack : public QLayout {
    Q_OBJECT

public:
    explicit WrappingHStack(int spacing, QWidget *parent = nullptr);
    ~WrappingHStack() override;

    // The size for an offered width (unbounded when none: everything then stays on one line): that
    // width, and the height the placement fills at it.
    [[nodiscard]] static QSize measure(const QList<QSize> &sizes, std::optional<int> width, int spacing);
    // Each item's frame inside the bounds.
    [[nodiscard]] static QList<QRect> place(const QList<QSize> &sizes, const QRect &bounds, int spacing);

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
    [[nodiscard]] QList<QSize> itemSizes() const;

    int m_spacing;
    QList<QLayoutItem *> m_items;
};

} // namespace kestrelune
