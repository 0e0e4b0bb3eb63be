/*
 * Shows an OverlayScrollerScrollView around a column of labels and checks what the axes and
 * indicator settings do to scroll bar policies, scroll ranges, content size and pixels. The first
 * class reads widget state and rendered pictures; the second looks at the window as it stands on
 * the screen and moves the real pointer. Tests that show the view themselves wait until it is
 * exposed before they read sizes or ranges, which come from a finished layout. The fade is not
 * timed by the clock: its animation is held at the start, its time is set by hand, and then the
 * screen is looked at.
 */
#include "ui/OverlayScrollerScrollView.h"
#include "support/HeldAnimation.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// A column of rows taller than the view and, unless squeezed, wider than it.
QWidget *longColumn(int rows = 40, int width = 900)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    for (int row = 0; row < rows; ++row) {
        auto *label = new QLabel(u"Row %1 of the list of notes"_s.arg(row + 1));
        // With the default 900 a label asks for at least 450, so the rows alone are wider than a
        // 300 pixel view. A width of 0 sets no minimum of its own on label or column, and the
        // column can shrink until its text stops it.
        label->setMinimumWidth(width / 2);
        layout->addWidget(label);
    }
    column->setMinimumWidth(width);
    return column;
}

// The view as the X server shows it.
QImage onScreen(QWidget &view)
{
    // Grabbing the window from the screen picks up what is really displayed, whereas
    // QWidget::grab() would paint the widget anew and prove nothing about the display. The picture
    // is in device pixels.
    return view.screen()->grabWindow(view.winId()).toImage();
}

// The strip of the picture along the trailing edge where the vertical indicator lies, clear of the
// rows' text.
QRect trailingEdge(const QImage &image)
{
    // 16 is also the column's right margin, which keeps label text out of the strip. The picture
    // counts device pixels, so a ratio of 2 makes the strip 32 wide.
    const int strip = qRound(16 * image.devicePixelRatio());
    return { image.width() - strip, 0, strip, image.height() };
}

// One notch of the wheel over the middle of the view, where a row that does not take it hands it on.
void wheelDown(OverlayScrollerScrollView &view)
{
    const QPoint middle = view.viewport()->rect().center();
    // 120 is one notch in Qt's angle units, and a negative y scrolls down. The pixel delta stays
    // empty, as with a plain mouse wheel. sendEvent() delivers before it returns, so a caller can
    // read the new scroll value straight away.
    QWheelEvent wheel(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
}

} // namespace

class OverlayScrollerScrollViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scrollersOnlyOnScrollingAxesWhenAskedFor_data()
    {
        QTest::addColumn<Qt::Orientations>("axes");
        QTest::addColumn<bool>("showsIndicators");
        QTest::addColumn<Qt::ScrollBarPolicy>("vertical");
        QTest::addColumn<Qt::ScrollBarPolicy>("horizontal");
        QTest::newRow("vertical with indicators")
            << Qt::Orientations(Qt::Vertical) << true << Qt::ScrollBarAsNeeded << Qt::ScrollBarAlwaysOff;
        QTest::newRow("horizontal with indicators")
            << Qt::Orientations(Qt::Horizontal) << true << Qt::ScrollBarAlwaysOff << Qt::ScrollBarAsNeeded;
        QTest::newRow("both with indicators")
            << (Qt::Vertical | Qt::Horizontal) << true << Qt::ScrollBarAsNeeded << Qt::ScrollBarAsNeeded;
        // Tells the two settings apart: no bar may show, so both policies are off, yet the
        // vertical axis must still have a range above 0.
        QTest::newRow("vertical without indicators")
            << Qt::Orientations(Qt::Vertical) << false << Qt::ScrollBarAlwaysOff << Qt::ScrollBarAlwaysOff;
    }

    void scrollersOnlyOnScrollingAxesWhenAskedFor()
    {
        QFETCH(Qt::Orientations, axes);
        QFETCH(bool, showsIndicators);
        QFETCH(Qt::ScrollBarPolicy, vertical);
        QFETCH(Qt::ScrollBarPolicy, horizontal);
        OverlayScrollerScrollView view(axes, showsIndicators, longColumn());
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.verticalScrollBarPolicy(), vertical);
        QCOMPARE(view.horizontalScrollBarPolicy(), horizontal);
        // Scrolling follows the axes alone, whether or not indicators show.
        QCOMPARE(view.verticalScrollBar()->maximum() > 0, axes.testFlag(Qt::Vertical));
        // The column's minimum width of 900 would give a 300 wide view a horizontal range. A
        // vertical-only view must still report 0, so the content's minimum may not win over the
        // axes.
        QCOMPARE(view.horizontalScrollBar()->maximum() > 0, axes.testFlag(Qt::Horizontal));
    }

    void axisThatDoesNotScrollGivesTheContentTheViewsExtent()
    {
        OverlayScrollerScrollView view(Qt::Vertical, true, longColumn(40, 0));
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.widget()->width(), view.viewport()->width());
        view.resize(420, 200);
        // The comparison is retried with both widths read anew, so the content may follow the
        // viewport a little later than the resize.
        QTRY_COMPARE(view.widget()->width(), view.viewport()->width());
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    }

    void scrollBarsLieOverTheContent()
    {
        OverlayScrollerScrollView view(Qt::Vertical, true, longColumn());
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Without a range there would be no bar to make room for, and the size check that follows
        // would hold for the wrong reason.
        QVERIFY(view.verticalScrollBar()->maximum() > 0);
        // The bar takes no width from the content.
        QCOMPARE(view.viewport()->size(), view.size());
        // Qt's scroll areas ask the style for this hint, and lay the bars over the viewport
        // instead of beside it when it is set.
        QVERIFY(view.verticalScrollBar()->style()->styleHint(
            QStyle::SH_ScrollBar_Transient, nullptr, view.verticalScrollBar()));
    }

    void changingTheAxesAppliesAgain()
    {
        OverlayScrollerScrollView view(Qt::Vertical, true, longColumn());
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setAxes(Qt::Horizontal);
        // Policies and content height are compared without running the event loop, so setAxes()
        // must have applied them before it returns. Only the horizontal range may settle later.
        QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(view.widget()->height(), view.viewport()->height());
        QTRY_VERIFY(view.horizontalScrollBar()->maximum() > 0);
        // Hiding the indicators must reach the axis that scrolls now, not the one the view was
        // built with.
        view.setShowsIndicators(false);
        QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void rendersTheScrolledContent_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheScrolledContent()
    {
        QFETCH(Appearance, appearance);
        OverlayScrollerScrollView view(Qt::Vertical, true, longColumn(60, 300));
        const QImage image = test::renderScreen(view, appearance, u"overlay-scroller"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY(test::drawnShare(image, background, image.rect()) > 0.01);
        // Scrolling shows the bar over the content at the trailing edge.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        // Gives the bar time to appear and be painted before the picture is taken.
        QTest::qWait(100);
        const QImage scrolled = view.grab().toImage();
        QVERIFY(scrolled != image);
        // The appearance in the file name keeps the dark row from overwriting the light row's
        // picture.
        scrolled.save(QCoreApplication::applicationDirPath()
            + u"/screens/overlay-scroller-scrolled-%1.png"_s.arg(
                appearance == Appearance::dark ? u"dark"_s : u"light"_s));
    }
};

// The indicator as the X server shows it, and the pointer, on a display of the class's own.
class OverlayScrollerIndicatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row. A pointer left over the view's edge by an earlier
    // row would keep the indicator up and stop it from fading.
    void init() { QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight()); }

    void indicatorShowsWhileScrollingAndAtTheEdgeThenFades_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Appearing with more than it holds, scrolling and the pointer at the trailing edge show the
    // indicator over the content; left alone, it stays a moment and fades out. None of it moves the
    // content or narrows it.
    void indicatorShowsWhileScrollingAndAtTheEdgeThenFades()
    {
        QFETCH(Appearance, appearance);
        OverlayScrollerScrollView view(Qt::Vertical, true, longColumn(60, 300));
        QVariantAnimation *fade = OverlayScrollerScrollView::indicatorFade(*view.verticalScrollBar());
        QVERIFY(fade != nullptr);
        // Has to come before show(), since appearing already starts the fade. From here on the
        // animation moves only when the test sets its time.
        holdAtEachStart(*fade);
        view.setPalette(paletteFor(appearance));
        view.resize(300, 240);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const QRect viewport = view.viewport()->geometry();
        const QRect content = view.widget()->geometry();
        // Grabs the screen afresh at each call, so the retrying checks can poll it. At ratio 1 the
        // strip is 16 by 240, or 3840 pixels, and 0.02 of it is about 77.
        const auto shown = [&] {
            const QImage image = onScreen(view);
            return drawnShare(image, background, trailingEdge(image)) > 0.02;
        };
        // Leaves out the content's y, which scrolling is meant to change; x and width must stay as
        // they were.
        const auto nothingMoved = [&] {
            return view.viewport()->geometry() == viewport && view.widget()->width() == content.width()
                && view.widget()->x() == content.x();
        };
        const QString mode = appearance == Appearance::dark ? u"dark"_s : u"light"_s;
        QTRY_VERIFY(shown());
        QCOMPARE(fade->state(), QAbstractAnimation::Paused);
        // Jumping to the end of a forward animation also stops it in Qt, so a later Paused state
        // shows that something started it again.
        fade->setCurrentTime(fade->duration());
        QTRY_VERIFY(!shown());
        QVERIFY(nothingMoved());

        wheelDown(view);
        QVERIFY(view.verticalScrollBar()->value() > 0);
        QTRY_VERIFY(shown());
        QVERIFY(nothingMoved());
        onScreen(view).save(
            QCoreApplication::applicationDirPath() + u"/screens/overlay-scroller-scrolling-%1.png"_s.arg(mode));
        QCOMPARE(fade->state(), QAbstractAnimation::Paused);
        // The animation's time covers the hold as well as the fade, so at the end of the hold the
        // indicator must still be there. The short wait lets a repaint reach the screen before it
        // is judged.
        fade->setCurrentTime(OverlayScrollerScrollView::indicatorHoldMs);
        QTest::qWait(50);
        QVERIFY(shown());
        fade->setCurrentTime(fade->duration());
        QTRY_VERIFY(!shown());
        QVERIFY(nothingMoved());

        // The pointer over the edge shows the indicator, wider, for as long as it stays there.
        QCursor::setPos(view.mapToGlobal(QPoint(view.width() / 2, view.height() / 2)));
        // A fixed wait, because a retried check for absence would pass at once, before the
        // pointer's move had any effect.
        QTest::qWait(100);
        QVERIFY(!shown());
        // At a width of 300 this is x = 296, inside the 16 pixel strip at the edge.
        QCursor::setPos(view.mapToGlobal(QPoint(view.width() - 4, view.height() / 2)));
        QTRY_VERIFY(shown());
        QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
        onScreen(view).save(
            QCoreApplication::applicationDirPath() + u"/screens/overlay-scroller-edge-%1.png"_s.arg(mode));
        QCursor::setPos(view.mapToGlobal(QPoint(view.width() / 2, view.height() / 2)));
        // Leaving the edge starts the fade, which is held at its first moment, so the indicator
        // still shows until the time is set to the end.
        QTRY_COMPARE(fade->state(), QAbstractAnimation::Paused);
        QVERIFY(shown());
        fade->setCurrentTime(fade->duration());
        QTRY_VERIFY(!shown());
        QVERIFY(nothingMoved());
    }
};

// The indicator class gets its own display because the pointer is shared by everything on a
// display, and another window could cover the pixels it grabs.
KESTRELUNE_TEST_CLASS(OverlayScrollerScrollViewTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(OverlayScrollerIndicatorTest)
#include "OverlayScrollerScrollViewTest.moc"
