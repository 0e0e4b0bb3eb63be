/*
 * Clicks the buttons of the collapsed Ask AI dock and checks which action runs, how the row is
 * sized and how the dock looks. CountingDock wires the three callbacks to counters, so a test can
 * see that a click ran its own action and no other. The layout and rendering tests use a bare dock
 * and read button geometry or pixels instead. Clicks and geometry are read after the window is
 * exposed, because the layout has to have placed the buttons first.
 */
#include "ui/askai/AskAICollapsedDockView.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A dock whose three actions count their runs.
struct CountingDock {
    // The callbacks capture this, so the counters have to stay at the address where they were
    // built. The widget member already rules out copying the struct.
    CountingDock()
    {
        dock.setOnOpen([this] { ++opened; });
        dock.setOnMicTap([this] { ++micTaps; });
        dock.setOnRecordTap([this] { ++recordTaps; });
    }

    AskAICollapsedDockView dock;
    int opened = 0;
    int micTaps = 0;
    int recordTaps = 0;
};

// Gives the point in the widget's own coordinates, as mouseClick expects; geometry() would be
// relative to the parent. For a 38 by 38 button it is (18, 18), since the centre is rounded down.
QPoint centreOf(const QWidget &widget)
{
    return widget.rect().center();
}

} // namespace

class AskAICollapsedDockViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachButtonRunsItsOwnAction()
    {
        CountingDock counting;
        counting.dock.resize(600, counting.dock.sizeHint().height());
        counting.dock.show();
        QVERIFY(QTest::qWaitForWindowExposed(&counting.dock));

        // The field outside the microphone opens; the microphone only starts a spoken question.
        QTest::mouseClick(
            counting.dock.openButton(), Qt::LeftButton, {}, QPoint(40, counting.dock.openButton()->height() / 2));
        QCOMPARE(counting.opened, 1);
        // Both geometries are compared in the same coordinates, which shows that the microphone
        // lies on the field. That is why the open count is checked again after the microphone is
        // clicked: the click must not count for both.
        const QPoint micInDock = counting.dock.micButton()->geometry().center();
        QVERIFY(counting.dock.openButton()->geometry().contains(micInDock));
        QTest::mouseClick(counting.dock.micButton(), Qt::LeftButton, {}, centreOf(*counting.dock.micButton()));
        QCOMPARE(counting.micTaps, 1);
        QCOMPARE(counting.opened, 1);
        QTest::mouseClick(counting.dock.recordButton(), Qt::LeftButton, {}, centreOf(*counting.dock.recordButton()));
        QCOMPARE(counting.recordTaps, 1);
    }

    // Clicks the record button at the same point while disabled and after enabling it again. The
    // second click shows that the first was held back by the flag and did not simply miss.
    void disabledRecordButtonRunsNothing()
    {
        CountingDock counting;
        counting.dock.setRecordDisabled(true);
        counting.dock.resize(600, counting.dock.sizeHint().height());
        counting.dock.show();
        QVERIFY(QTest::qWaitForWindowExposed(&counting.dock));
        QTest::mouseClick(counting.dock.recordButton(), Qt::LeftButton, {}, centreOf(*counting.dock.recordButton()));
        QCOMPARE(counting.recordTaps, 0);
        QVERIFY(counting.dock.openButton()->isEnabled());
        QVERIFY(counting.dock.micButton()->isEnabled());
        counting.dock.setRecordDisabled(false);
        QTest::mouseClick(counting.dock.recordButton(), Qt::LeftButton, {}, centreOf(*counting.dock.recordButton()));
        QCOMPARE(counting.recordTaps, 1);
    }

    // The wide row reaches the cap of 420 and the narrow one falls under it, so both sides of the
    // minimum are covered.
    void rowKeepsItsWidthLimits_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 900;
        QTest::newRow("narrow") << 300;
    }

    void rowKeepsItsWidthLimits()
    {
        QFETCH(int, width);
        AskAICollapsedDockView dock;
        dock.resize(width, dock.sizeHint().height());
        dock.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dock));
        const QRect record = dock.recordButton()->geometry();
        QCOMPARE(record.size(), QSize(38, 38));
        // The field's capsule is the open button less its shadow margin on each side.
        const QRect field = dock.openButton()->geometry().adjusted(8, 8, -8, -8);
        // right() is the last pixel inside, so one is added to get the edge. The row runs from the
        // field's capsule to the record button, without the shadow margin.
        const int rowWidth = record.right() + 1 - field.left();
        // At 900 the minimum of 420 and 884 is 420. At 300 it is 284, which leaves 8 pixels on
        // each side.
        QCOMPARE(rowWidth, std::min(420, width - 16));
        // At width 300 the capsule starts at 8 and the record button covers 254 to 291, so the
        // capsule has to end before 244 to leave the 10 pixels.
        QCOMPARE(record.left() - (field.right() + 1), 10);
        // Centred.
        QVERIFY(std::abs(field.left() - (width - (record.right() + 1))) <= 1);
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void renders()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        struct State {
            QString name;
            bool recording;
            bool disabled;
        };
        for (const State &state : { State { u"idle"_s, false, false }, State { u"recording"_s, true, false },
                 State { u"record-disabled"_s, false, true } }) {
            // A fresh host for each state keeps one state's look out of the next picture. It owns
            // the layout and the dock, and the stretch pushes the dock to the foot.
            QWidget host;
            host.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&host);
            layout->addStretch(1);
            auto *dock = new AskAICollapsedDockView(&host);
            dock->setRecording(state.recording);
            dock->setRecordDisabled(state.disabled);
            layout->addWidget(dock);
            const QImage image = renderScreen(host, appearance, u"askai-dock-"_s + state.name, QSize(640, 160));
            QVERIFY(!image.isNull());
            QVERIFY2(drawnShare(image, colors.windowBackground, dock->geometry()) > 0.05, qPrintable(state.name));
            // The button's geometry is relative to the dock while the picture is of the host, so
            // the centre has to be mapped before its pixel is read.
            const QPoint recordCentre = dock->mapTo(&host, dock->recordButton()->geometry().center());
            const QColor centre = image.pixelColor(recordCentre);
            // The centre pixel tells the states apart: white while recording, otherwise a red that
            // exceeds green by more than 60.
            if (state.recording) {
                QCOMPARE(centre, QColor(Qt::white));
            } else {
                QVERIFY(centre.red() > centre.green() + 60);
            }
            if (state.disabled) {
                // At 55 % the red mixes with the background.
                const QColor enabledRed = withOpacity(colors.red, 0.94);
                QVERIFY(std::abs(centre.red() - enabledRed.red()) + std::abs(centre.green() - enabledRed.green()) > 20);
            }
        }
    }
};

KESTRELUNE_TEST_CLASS(AskAICollapsedDockViewTest)

#include "AskAICollapsedDockViewTest.moc"
