/*
 * Drives the Ask AI options popover and the active chips against a plain struct that stands in for
 * a chat. Each test fills a Choices value, hands its bindings to a widget or to askAIActiveChips,
 * acts on it, and compares the struct with what the widgets report. Data flows both ways through
 * the bindings: a press writes the struct through a setter, and pills and chips show what the
 * getters return. The rendering test draws the widgets and samples pixels.
 */
#include "ui/askai/AskAIFiltersPopover.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/askai/AskAISelectedChip.h"

#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Qt Test keeps column values in QVariant, so addColumn and QFETCH need this type declared as a
// metatype. The macro specialises a template and has to stand outside any namespace.
Q_DECLARE_METATYPE(kestrelune::AskAIFilter)

namespace {

// The three published choices of a chat, with bindings to them.
struct Choices {
    // The tests fill this struct by position, so the order range, web search, deep think matters.
    // Swapping the two bool fields would still compile and quietly exchange their meaning.
    AskAIFilter selectedFilter = AskAIFilter::allNotes;
    bool worldlyKnowledge = false;
    bool deepThink = false;

    // The lambdas capture this, so the struct must stay in place and outlive whatever holds the
    // bindings. The tests declare Choices before the widget, which makes the widget go first at
    // scope exit.
    [[nodiscard]] AskAIChoiceBindings bindings()
    {
        // The second and third pairs have the same shape, so the compiler would not notice if they
        // were exchanged.
        return {
            { [this] { return selectedFilter; }, [this](const AskAIFilter &value) { selectedFilter = value; } },
            { [this] { return worldlyKnowledge; }, [this](const bool &value) { worldlyKnowledge = value; } },
            { [this] { return deepThink; }, [this](const bool &value) { deepThink = value; } },
        };
    }
};

// Keeps the order of the chips, so one list comparison checks ids, count and order together.
QStringList idsOf(const QList<AskAIActiveChip> &chips)
{
    QStringList ids;
    for (const AskAIActiveChip &chip : chips) {
        ids.append(chip.id());
    }
    return ids;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs a slot once per row of the
// function with the same name plus _data. Because Q_OBJECT sits in a .cpp file, the .moc include
// at the end is needed.
class AskAIFiltersPopoverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modesExcludeEachOther_data()
    {
        QTest::addColumn<bool>("webSearchBefore");
        QTest::addColumn<bool>("deepThinkBefore");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<bool>("webSearchAfter");
        QTest::addColumn<bool>("deepThinkAfter");
        QTest::newRow("web search on") << false << false << u"web"_s << true << false;
        // Starts with web search on and presses deep think: the one press has to write both
        // values, giving false and true.
        QTest::newRow("deep think replaces web search") << true << false << u"deep"_s << false << true;
        QTest::newRow("web search replaces deep think") << false << true << u"web"_s << true << false;
        QTest::newRow("deep think off leaves web search off") << false << true << u"deep"_s << false << false;
        QTest::newRow("web search off") << true << false << u"web"_s << false << false;
    }

    void modesExcludeEachOther()
    {
        QFETCH(bool, webSearchBefore);
        QFETCH(bool, deepThinkBefore);
        QFETCH(QString, pressed);
        QFETCH(bool, webSearchAfter);
        QFETCH(bool, deepThinkAfter);
        // Last week is not the default range, so the later check would notice if a press reset the
        // range to allNotes.
        Choices choices { AskAIFilter::lastWeek, webSearchBefore, deepThinkBefore };
        AskAIFiltersPopover popover(choices.bindings());
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        // Any text other than "web" picks deep think, so a new row must use one of the two known
        // words.
        AskAIOptionPill *option = pressed == u"web"_s ? popover.webSearchOption() : popover.deepThinkOption();
        // Sends a mouse press and release to the pill, so its mouse handling is tested as well,
        // unlike the click() calls of the range test.
        QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
        QCOMPARE(choices.worldlyKnowledge, webSearchAfter);
        QCOMPARE(choices.deepThink, deepThinkAfter);
        QCOMPARE(choices.selectedFilter, AskAIFilter::lastWeek);
        // The pills must follow the new values with no refresh call from the test, including the
        // pill that was not pressed.
        QCOMPARE(popover.webSearchOption()->isSelected(), webSearchAfter);
        QCOMPARE(popover.deepThinkOption()->isSelected(), deepThinkAfter);
    }

    void rangeOptionsSelectTheirRange()
    {
        Choices choices;
        AskAIFiltersPopover popover(choices.bindings());
        // A failed comparison leaves the test here, which protects the at(3) calls below from a
        // list that is too short.
        QCOMPARE(popover.rangeOptions().size(), 4);
        // Index 0 is the allNotes option, the default of Choices; index 3 is yesterday.
        QVERIFY(popover.rangeOptions().at(0)->isSelected());
        popover.rangeOptions().at(3)->click();
        QCOMPARE(choices.selectedFilter, AskAIFilter::yesterday);
        // Pressing the selected range again keeps it.
        popover.rangeOptions().at(3)->click();
        QCOMPARE(choices.selectedFilter, AskAIFilter::yesterday);
        QVERIFY(popover.rangeOptions().at(3)->isSelected());
        QVERIFY(!popover.rangeOptions().at(0)->isSelected());
        QCOMPARE(popover.rangeOptions().at(1)->text(), u"Last 30 days"_s);
    }

    void chipIds_data()
    {
        QTest::addColumn<bool>("webSearch");
        QTest::addColumn<bool>("deepThink");
        QTest::addColumn<AskAIFilter>("range");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("defaults") << false << false << AskAIFilter::allNotes << QStringList {} << QStringList {};
        QTest::newRow("web search") << true << false << AskAIFilter::allNotes << QStringList { u"web-search"_s }
                                    << QStringList { u"Web Search"_s };
        // Fixes the order as well: the mode chip comes before the range chip.
        QTest::newRow("deep think and last week")
            << false << true << AskAIFilter::lastWeek << QStringList { u"deep-think"_s, u"filter-last_7_days"_s }
            << QStringList { u"Deep Think"_s, u"Last week"_s };
        QTest::newRow("30 days") << false << false << AskAIFilter::days30 << QStringList { u"filter-last_30_days"_s }
                                 << QStringList { u"Last 30 days"_s };
        QTest::newRow("yesterday") << false << false << AskAIFilter::yesterday << QStringList { u"filter-yesterday"_s }
                                   << QStringList { u"Yesterday"_s };
    }

    void chipIds()
    {
        QFETCH(bool, webSearch);
        QFETCH(bool, deepThink);
        QFETCH(AskAIFilter, range);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, titles);
        // The columns run web search, deep think, range, while the struct begins with the range.
        Choices choices { range, webSearch, deepThink };
        const QList<AskAIActiveChip> chips = askAIActiveChips(choices.bindings());
        QCOMPARE(idsOf(chips), ids);
        QStringList shown;
        for (const AskAIActiveChip &chip : chips) {
            shown.append(chip.title());
            // The table has no icon column; an icon name just has to exist for each chip shown.
            QVERIFY(!chip.iconName().isEmpty());
        }
        QCOMPARE(shown, titles);
    }

    void closingAChipResetsItsChoice()
    {
        Choices choices { AskAIFilter::yesterday, false, true };
        AskAIActiveChipRow row(choices.bindings());
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
        // The one-element list further down needs none.
        QCOMPARE(idsOf(row.chips()), (QStringList { u"deep-think"_s, u"filter-yesterday"_s }));
        // findChild matches the object name, so a chip widget must carry its chip id as its object
        // name.
        auto *rangeChip = row.findChild<AskAISelectedChip *>(u"filter-yesterday"_s);
        QVERIFY(rangeChip != nullptr);
        QCOMPARE(rangeChip->iconName(), std::optional<QString>(u"calendar"_s));
        // The row no longer lists this chip afterwards, so the pointer is not used again and the
        // next chip is looked up afresh.
        rangeChip->closeButton()->click();
        QCOMPARE(choices.selectedFilter, AskAIFilter::allNotes);
        // Closing the range chip must leave the other choice alone.
        QCOMPARE(choices.deepThink, true);
        QCOMPARE(idsOf(row.chips()), QStringList { u"deep-think"_s });
        row.findChild<AskAISelectedChip *>(u"deep-think"_s)->closeButton()->click();
        QCOMPARE(choices.deepThink, false);
        QVERIFY(row.chips().isEmpty());
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Each block has its own scope, so the first widget is destroyed before the second is built.
    void renders()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        {
            // One mode on and one off puts a filled and an unfilled pill into the same picture.
            Choices choices { AskAIFilter::lastWeek, false, true };
            AskAIFiltersPopover popover(choices.bindings());
            const QImage image = renderScreen(
                popover, appearance, u"askai-options-popover"_s, QSize(popover.width(), popover.sizeHint().height()));
            QVERIFY(!image.isNull());
            QVERIFY(drawnShare(image, colors.windowBackground, image.rect()) > 0.05);
            // The selected option is filled with the primary colour.
            const QPoint inDeepThink = popover.deepThinkOption()->geometry().topLeft() + QPoint(12, 20);
            // The point lies 12 pixels right of and 20 below the pill's corner. geometry() is
            // relative to the parent, so the pill's parent must share the popover's origin. The
            // comparison is exact, so the point has to miss text and rounded edges.
            QCOMPARE(image.pixelColor(inDeepThink), colors.primary);
            const QPoint inWebSearch = popover.webSearchOption()->geometry().topLeft() + QPoint(12, 20);
            QVERIFY(image.pixelColor(inWebSearch) != colors.primary);
        }
        {
            Choices choices { AskAIFilter::days30, true, false };
            QWidget host;
            host.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&host);
            // The host owns the row and is declared after choices, so the row is gone before the
            // struct its bindings point to.
            auto *row = new AskAIActiveChipRow(choices.bindings(), &host);
            layout->addWidget(row);
            // Takes up the spare height below the row.
            layout->addStretch(1);
            const QImage image = renderScreen(host, appearance, u"askai-chip-row"_s, QSize(420, 80));
            QVERIFY(!image.isNull());
            // The row's geometry is read after rendering, once the layout has placed it in the 420
            // by 80 host.
            QVERIFY(drawnShare(image, colors.windowBackground, row->geometry()) > 0.05);
        }
    }
};

KESTRELUNE_TEST_CLASS(AskAIFiltersPopoverTest)

#include "AskAIFiltersPopoverTest.moc"
