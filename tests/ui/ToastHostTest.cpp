/*
 * Drives the two toast hosts through a real view model and checks what they draw: how stacked
 * cards are placed, how an expired card leaves, that clicks pass through, and which parts of the
 * window change. The tests that show toasts build a ToastWindow, queue toasts on its model and
 * wait for the host to settle before reading placements or pixels. Toast lifetimes follow the
 * manual clock and end when a test advances it, while the slides run in real time, hence the QTRY
 * macros. The rendering tests compare a picture taken before the toasts with one taken after.
 */
#include "ui/ToastHost.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/ToastCardView.h"
#include "ui/ToastViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A window with ordinary content under both hosts, as the main window has.
struct ToastWindow {
    ToastWindow()
        : clock(std::make_shared<test::ManualClock>())
        , model(clock)
    {
        layout = new QVBoxLayout(&window);
        heading = new QLabel(u"Notes"_s);
        QFont font = heading->font();
        font.setPixelSize(22);
        heading->setFont(font);
        layout->addWidget(heading);
        button = new QPushButton(u"Content beneath"_s);
        // A push button keeps its hint height by default. Expanding both ways makes it fill the
        // space the heading leaves, so there is content under the corners where cards appear.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(button);
        // The hosts are children of the window but not in its layout, so they float over the
        // content and take no space from it.
        top = new TopToastHost(model, &window);
        bottom = new BottomToastHost(model, &window);
    }

    // The order of these members matters. The clock is built before the model that receives it,
    // and on destruction the window goes first, taking its child hosts with it while the model
    // they refer to still exists. The raw pointers below own nothing; the window deletes those
    // widgets.
    std::shared_ptr<test::ManualClock> clock;
    ToastViewModel model;
    QWidget window;
    QVBoxLayout *layout = nullptr;
    QLabel *heading = nullptr;
    QPushButton *button = nullptr;
    TopToastHost *top = nullptr;
    BottomToastHost *bottom = nullptr;
};

// Polled with QTRY_VERIFY, which keeps the event loop running so that animations can finish.
// Placements read earlier could hold in-between values and fail the exact comparisons.
bool settled(const ToastHost &host)
{
    return !host.isAnimating();
}

} // namespace

class ToastHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void olderCardsStandBehindSmallerAndFainter_data()
    {
        QTest::addColumn<bool>("top");
        QTest::newRow("top host, downward") << true;
        QTest::newRow("bottom host, upward") << false;
    }

    void olderCardsStandBehindSmallerAndFainter()
    {
        // Four toasts go into a queue that keeps three, so "one" is dropped and index 0 is "two",
        // the oldest left. Placements run from the rearmost card to the front one. Each step back
        // costs 0.035 of scale and 7 of offset: two steps give 1 - 0.07 = 0.93 and 14. The bottom
        // host mirrors the offsets, so the same card stands at -14.
        QFETCH(bool, top);
        ToastWindow fixture;
        fixture.window.resize(960, 640);
        fixture.window.show();
        for (const QString &title : { u"one"_s, u"two"_s, u"three"_s, u"four"_s }) {
            top ? fixture.model.showTopToast(title, std::nullopt, 2500ms)
                : fixture.model.showBottomToast(title, std::nullopt, 2500ms);
        }
        // The cast gives both branches the common type ToastHost &; the two host classes alone
        // would not combine in a conditional expression.
        ToastHost &host = top ? static_cast<ToastHost &>(*fixture.top) : *fixture.bottom;
        QTRY_VERIFY(settled(host));
        const QList<ToastCardPlacement> placements = host.placements();
        const QList<ToastPayload> &queue = top ? fixture.model.topToasts() : fixture.model.bottomToasts();
        QCOMPARE(placements.size(), 3);
        const double direction = top ? 1 : -1;
        const struct {
            double scale;
            double offset;
            double opacity;
        } expected[] = { { 0.93, 14, 0.50 }, { 0.965, 7, 0.72 }, { 1.0, 0, 1.0 } };
        // The tolerance is absolute because the front card's expected offset is 0, where a
        // relative one would shrink to nothing.
        for (int index = 0; index < 3; ++index) {
            QCOMPARE(placements[index].id, queue[index].id);
            QVERIFY(qAbs(placements[index].scale - expected[index].scale) < 1e-9);
            QVERIFY(qAbs(placements[index].verticalOffset - direction * expected[index].offset) < 1e-9);
            QVERIFY(qAbs(placements[index].opacity - expected[index].opacity) < 1e-9);
        }
        // The other corner's host draws nothing.
        QVERIFY((top ? static_cast<ToastHost &>(*fixture.bottom) : *fixture.top).placements().isEmpty());
    }

    void expiredCardSlidesOutAndTheRestMoveUp()
    {
        ToastWindow fixture;
        fixture.window.resize(960, 640);
        fixture.window.show();
        fixture.model.showTopToast(u"older"_s, std::nullopt, 1000ms);
        fixture.model.showTopToast(u"newer"_s, std::nullopt, 2500ms);
        QTRY_VERIFY(settled(*fixture.top));
        QCOMPARE(fixture.top->placements().first().depth, 1.0);

        // The older toast's 1000 ms are now up, while the newer has 1500 ms left. The model drops
        // the expired one at once, but the host keeps its card until the slide ends, so the two
        // counts differ for a while.
        fixture.clock->advance(1000ms);
        QCOMPARE(fixture.model.topToasts().size(), 1);
        // Still drawn while it slides out, then gone.
        QCOMPARE(fixture.top->placements().size(), 2);
        // The clock stands still from here on, so the second card disappears through the animation
        // alone. The remaining card then moves from depth 1 to 0 and becomes fully opaque.
        QTRY_COMPARE(fixture.top->placements().size(), 1);
        QCOMPARE(fixture.top->placements().first().id, fixture.model.topToasts().first().id);
        QTRY_VERIFY(settled(*fixture.top));
        QCOMPARE(fixture.top->placements().first().depth, 0.0);
        QCOMPARE(fixture.top->placements().first().opacity, 1.0);
    }

    void clicksReachTheContentBeneath()
    {
        ToastWindow fixture;
        // The content fills the window, so whatever lies under the card is the button.
        fixture.heading->hide();
        fixture.layout->setContentsMargins(0, 0, 0, 0);
        fixture.window.resize(960, 640);
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.model.showTopToast(u"Link copied to clipboard"_s, std::nullopt, 2500ms);
        QTRY_VERIFY(settled(*fixture.top));
        // Inside the card's area in the top-trailing corner.
        const QPoint onCard(fixture.window.width() - 120, 40);
        // At a width of 960 the point is (840, 40). childAt() passes over widgets that are
        // transparent to the mouse, so it finds the button although a card is drawn there.
        QCOMPARE(fixture.window.childAt(onCard), fixture.button);
        QSignalSpy clicked(fixture.button, &QPushButton::clicked);
        // Sent to the native window rather than to the button, so that Qt chooses the receiver by
        // position. A click aimed at the button itself would succeed even if the host blocked the
        // mouse.
        QTest::mouseClick(fixture.window.windowHandle(), Qt::LeftButton, {}, onCard);
        QCOMPARE(clicked.size(), 1);
    }

    void aFailureToastLeavesTheToolbarUncovered_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // A note's toolbar in the top-trailing corner: a red toast, and the stack behind it, stand below
    // its buttons, which stay as they were while the toasts show.
    void aFailureToastLeavesTheToolbarUncovered()
    {
        QFETCH(Appearance, appearance);
        ToastWindow fixture;
        fixture.heading->hide();
        fixture.button->hide();
        fixture.layout->setContentsMargins(0, 0, 0, 0);
        auto *toolbar = new QWidget(&fixture.window);
        // Without window margins the toolbar spans y 0 to 52, and the check for the cards further
        // down starts at that same 52.
        toolbar->setFixedHeight(52);
        auto *row = new QHBoxLayout(toolbar);
        row->setContentsMargins(16, 10, 16, 10);
        // The stretch pushes the buttons to the trailing edge, into the corner the toasts use.
        row->addStretch(1);
        QList<QPushButton *> buttons;
        for (const QString &title : { u"Share"_s, u"Link"_s, u"…"_s }) {
            buttons.append(new QPushButton(title, toolbar));
            row->addWidget(buttons.constLast());
        }
        fixture.layout->addWidget(toolbar);
        auto *body = new QLabel(u"The note's summary"_s, &fixture.window);
        body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fixture.layout->addWidget(body, 1);
        fixture.window.resize(960, 640);
        const QImage empty = test::renderScreen(fixture.window, appearance, u"toasts-toolbar-none"_s);
        fixture.model.showTopFailureToast(u"Couldn’t copy the link"_s, u"Check your connection"_s, 2500ms);
        fixture.model.showTopFailureToast(u"Couldn’t share the note"_s, std::nullopt, 2500ms);
        QTRY_VERIFY(settled(*fixture.top));
        const QImage shown = test::renderScreen(fixture.window, appearance, u"toasts-toolbar"_s);
        QVERIFY(!empty.isNull() && !shown.isNull());
        const qreal ratio = shown.devicePixelRatio();
        for (const QPushButton *button : std::as_const(buttons)) {
            // Widget geometry is in logical pixels and the image in device pixels. At a ratio of
            // 2, a button at (800, 10) is looked up at (1600, 20).
            const QRect at(button->mapTo(&fixture.window, QPoint()) * ratio, button->size() * ratio);
            QVERIFY2(changedShare(empty, shown, at) == 0.0, qPrintable(u"a toast covers \"%1\""_s.arg(button->text())));
        }
        // The cards are drawn, in the corner under the toolbar.
        const int corner = static_cast<int>(240 * ratio);
        // At ratio 1 and a width of 960 this is the 240 by 80 area at (720, 52). Without this
        // check the one on the buttons would also pass if no toast were drawn at all.
        const QRect belowToolbar(shown.width() - corner, static_cast<int>(52 * ratio), corner, corner / 3);
        QVERIFY2(changedShare(empty, shown, belowToolbar) > 0.1, "no toast shows under the toolbar");
    }

    void hostsStayAboveContentAddedLater()
    {
        ToastWindow fixture;
        auto *late = new QLabel(u"late"_s, &fixture.window);
        late->setGeometry(fixture.window.rect());
        // Sibling widgets are stacked in the order of this list, the last on top. The label was
        // created after the hosts, so they must have raised themselves again. The reference
        // follows the live list, and no event loop runs before the checks.
        const QObjectList &children = fixture.window.children();
        const auto position = [&children](QObject *child) { return children.indexOf(child); };
        QVERIFY(position(fixture.top) > position(late));
        QVERIFY(position(fixture.bottom) > position(late));
    }

    void cardWithoutSubtitleShowsOneLine()
    {
        ToastPayload titleOnly;
        titleOnly.title = u"Link copied to clipboard"_s;
        ToastPayload withSubtitle = titleOnly;
        withSubtitle.subtitle = u"Anyone with this link can view"_s;
        QVERIFY(ToastCardView::cardHeight(titleOnly) < ToastCardView::cardHeight(withSubtitle));
        // Heights must rise from a bare title to a title with subtitle to a title of several
        // lines, so the height has to follow the wrapped text and not just the presence of a
        // subtitle.
        ToastPayload longTitle = titleOnly;
        longTitle.title = QString(u"A title long enough to wrap onto further lines "_s).repeated(3);
        QVERIFY(ToastCardView::cardHeight(longTitle) > ToastCardView::cardHeight(withSubtitle));
        // The widget is wider than the card by one shadow margin on each side, which leaves room
        // to paint the shadow.
        QCOMPARE(
            ToastCardView(titleOnly).sizeHint().width(), ToastCardView::cardWidth + 2 * ToastCardView::shadowMargin);
    }

    void rendersStacksInBothCorners_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersStacksInBothCorners()
    {
        QFETCH(Appearance, appearance);
        ToastWindow fixture;
        const QImage empty = test::renderScreen(fixture.window, appearance, u"toasts-none"_s);
        fixture.model.showTopToast(u"Link copied to clipboard"_s, u"Anyone with this link can view"_s, 2500ms);
        fixture.model.showTopToast(u"Invitation sent"_s, std::nullopt, 2500ms);
        fixture.model.showTopToast(u"Link copied to clipboard"_s, u"Only invited people can access"_s, 2500ms);
        fixture.model.showBottomToast(u"Link copied to clipboard"_s, std::nullopt, 2500ms);
        fixture.model.showBottomToast(u"Sharing settings saved for this note, which has a rather long title"_s,
            u"Anyone with this link can view"_s, 2500ms);
        QTRY_VERIFY(settled(*fixture.top) && settled(*fixture.bottom));
        const QImage shown = test::renderScreen(fixture.window, appearance, u"toasts"_s);
        QVERIFY(!empty.isNull() && !shown.isNull());
        QCOMPARE(shown.size(), empty.size());
        const int corner = static_cast<int>(240 * shown.devicePixelRatio());
        // At ratio 1 these are the top 80 and the bottom 120 pixels of the 240 wide trailing edge.
        // More than a tenth of each must change, so a host that draws nothing fails.
        const QRect topCorner(shown.width() - corner, 0, corner, corner / 3);
        const QRect bottomCorner(shown.width() - corner, shown.height() - corner / 2, corner, corner / 2);
        QVERIFY(changedShare(empty, shown, topCorner) > 0.1);
        QVERIFY(changedShare(empty, shown, bottomCorner) > 0.1);
        // The heading away from the corners is untouched.
        QCOMPARE(changedShare(empty, shown, QRect(0, 0, shown.width() / 3, corner / 6)), 0.0);
    }
};

KESTRELUNE_TEST_CLASS(ToastHostTest)
#include "ToastHostTest.moc"
