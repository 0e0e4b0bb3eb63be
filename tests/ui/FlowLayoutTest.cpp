#include "ui/FlowLayout.h"
#include "support/TestMain.h"

#include <QTest>
#include <QWidget>

#include <limits>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

using Rows = QList<QList<int>>;

Rows indicesOf(const QList<FlowLayoutRow> &rows)
{
    Rows indices;
    for (const FlowLayoutRow &row : rows) {
        indices.append(row.indices);
    }
    return indices;
}

// A widget whose ideal size is fixed, standing in for a chip or the text field.
QWidget *item(QWidget *parent, QSize size)
{
    auto *widget = new QWidget(parent);
    widget->setFixedSize(size);
    return widget;
}

} // namespace

class FlowLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsBreakOnlyWhenTheNextItemDoesNotFit_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("no items") << QList<QSize> {} << 300 << Rows {} << QList<int> {};
        QTest::newRow("no width: one row")
            << QList<QSize> { { 200, 28 }, { 300, 28 }, { 400, 28 } } << std::numeric_limits<int>::max()
            << Rows { { 0, 1, 2 } } << QList<int> { 916 };
        QTest::newRow("exactly as wide stays")
            << QList<QSize> { { 100, 28 }, { 92, 28 } } << 200 << Rows { { 0, 1 } } << QList<int> { 200 };
        QTest::newRow("one point wider wraps")
            << QList<QSize> { { 100, 28 }, { 93, 28 } } << 200 << Rows { { 0 }, { 1 } } << QList<int> { 100, 93 };
        QTest::newRow("wider than the room keeps a row of its own") << QList<QSize> { { 50, 28 }, { 500, 28 },
            { 50, 28 } } << 200 << Rows { { 0 }, { 1 }, { 2 } } << QList<int> { 50, 500, 50 };
        QTest::newRow("a zero-wide first item adds no spacing")
            << QList<QSize> { { 0, 28 }, { 100, 28 } } << 200 << Rows { { 0, 1 } } << QList<int> { 100 };
    }

    void rowsBreakOnlyWhenTheNextItemDoesNotFit()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, maxWidth);
        QFETCH(Rows, rows);
        QFETCH(QList<int>, widths);
        const QList<FlowLayoutRow> computed = FlowLayout::computeRows(sizes, maxWidth, 8);
        QCOMPARE(indicesOf(computed), rows);
        QList<int> computedWidths;
        for (const FlowLayoutRow &row : computed) {
            computedWidths.append(row.width);
        }
        QCOMPARE(computedWidths, widths);
    }

    void sizeSumsRowHeightsWithLineSpacing_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("size");
        QTest::newRow("nothing") << QList<QSize> {} << 300 << QSize(0, 0);
        QTest::newRow("three rows of 28, 28 and 24")
            << QList<QSize> { { 120, 28 }, { 120, 20 }, { 250, 28 }, { 250, 24 } } << 300 << QSize(250, 100);
        QTest::newRow("an item wider than the room reports the room")
            << QList<QSize> { { 500, 28 } } << 300 << QSize(300, 28);
    }

    void sizeSumsRowHeightsWithLineSpacing()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, width);
        QFETCH(QSize, size);
        QWidget host;
        auto *layout = new FlowLayout(&host, 8, 10);
        layout->setContentsMargins(0, 0, 0, 0);
        for (const QSize itemSize : sizes) {
            layout->addWidget(item(&host, itemSize));
        }
        QCOMPARE(layout->sizeThatFits(width), size);
        QCOMPARE(layout->heightForWidth(width), size.height());
    }

    void proposalWithoutWidthReportsTheOneRowsWidth()
    {
        QWidget host;
        auto *layout = new FlowLayout(&host, 8, 10);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->addWidget(item(&host, { 120, 28 }));
        layout->addWidget(item(&host, { 80, 20 }));
        QCOMPARE(layout->sizeThatFits(std::nullopt), QSize(208, 28));
        QCOMPARE(layout->sizeHint(), QSize(220, 40));
    }

    void placesRowsLeftAlignedWithItemsCentredInTheirRow()
    {
        QWidget host;
        auto *layout = new FlowLayout(&host, 8, 10);
        layout->setContentsMargins(6, 6, 6, 6);
        QWidget *first = item(&host, { 120, 28 });
        QWidget *lower = item(&host, { 80, 20 });
        QWidget *wrapped = item(&host, { 150, 24 });
        QWidget *hidden = item(&host, { 400, 40 });
        hidden->hide();
        for (QWidget *widget : { first, lower, hidden, wrapped }) {
            layout->addWidget(widget);
        }
        // 6 + 120 + 8 + 80 = 214 fits in 250; adding 8 + 150 does not.
        layout->setGeometry(QRect(0, 0, 262, 200));
        QCOMPARE(first->geometry(), QRect(6, 6, 120, 28));
        QCOMPARE(lower->geometry(), QRect(134, 10, 80, 20));
        QCOMPARE(wrapped->geometry(), QRect(6, 44, 150, 24));
        QCOMPARE(layout->heightForWidth(262), 6 + 28 + 10 + 24 + 6);
    }

    void insertedWidgetTakesItsPlaceInTheOrder()
    {
        QWidget host;
        auto *layout = new FlowLayout(&host, 8, 10);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget *field = item(&host, { 100, 28 });
        layout->addWidget(field);
        QWidget *chip = item(&host, { 60, 28 });
        layout->insertWidget(0, chip);
        layout->setGeometry(QRect(0, 0, 400, 100));
        QCOMPARE(chip->pos(), QPoint(0, 0));
        QCOMPARE(field->pos(), QPoint(68, 0));
    }

    void topAlignedLinesBreak_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QRect>>("frames");
        QTest::addColumn<int>("height");
        const QSize pill(100, 30);
        QTest::newRow("fits one line") << QList { pill, pill, pill } << 316
                                       << QList { QRect(0, 0, 100, 30), QRect(108, 0, 100, 30), QRect(216, 0, 100, 30) }
                                       << 30;
        // The third would end one point past the edge.
        QTest::newRow("breaks") << QList { pill, pill, pill } << 315
                                << QList { QRect(0, 0, 100, 30), QRect(108, 0, 100, 30), QRect(0, 38, 100, 30) } << 68;
        // Lines are top-aligned and one spacing below the tallest of the line above.
        QTest::newRow("mixed heights") << QList { QSize(100, 40), QSize(100, 20), QSize(100, 30) } << 220
                                       << QList { QRect(0, 0, 100, 40), QRect(108, 0, 100, 20), QRect(0, 48, 100, 30) }
                                       << 78;
        QTest::newRow("wider than the width")
            << QList { QSize(400, 30), pill } << 300 << QList { QRect(0, 0, 400, 30), QRect(0, 38, 100, 30) } << 68;
        QTest::newRow("nothing") << QList<QSize> {} << 300 << QList<QRect> {} << 0;
    }

    void topAlignedLinesBreak()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, width);
        QFETCH(QList<QRect>, frames);
        QFETCH(int, height);
        QCOMPARE(FlowLayout::place(sizes, QRect(0, 0, width, 1000), 8, 8, FlowLayout::RowAlignment::top), frames);
        QCOMPARE(FlowLayout::measure(sizes, width, 8, 8).height(), height);
        // Placed elsewhere, the same walk starts at the bounds' corner.
        const auto moved = FlowLayout::place(sizes, QRect(20, 10, width, 1000), 8, 8, FlowLayout::RowAlignment::top);
        for (qsizetype index = 0; index < frames.size(); ++index) {
            QCOMPARE(moved.at(index), frames.at(index).translated(20, 10));
        }
    }
};

KESTRELUNE_TEST_CLASS(FlowLayoutTest)

#include "FlowLayoutTest.moc"
