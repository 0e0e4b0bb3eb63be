/*
 * Runs the Ask AI container around a plain page and checks where the chat sits, what insets the
 * content is told, how the chat opens and closes, and which clicks reach the page. Host plays the
 * caller: the container reads and writes its two flags through bindings and reports insets to it.
 * init() builds a new conversation rig, model and host for each test, and makeContainer() returns
 * a shown, active container. Flags have to be set before the container is built, or followed by
 * refresh(). The animation tests hold the move and set its time themselves, so machine speed does
 * not matter.
 */
#include "ui/askai/AskAIContainerView.h"
#include "askai/conversation/AskAIViewModel.h"
#include "support/AskAITestSupport.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "support/UserClicks.h"
#include "ui/SemanticColors.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIMessageList.h"
#include "ui/askai/AskAIView.h"

#include "ui/askai/AskAIComposerNativeTextView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A screen's content: a window-coloured page with a line of text, counting its own clicks.
class Page final : public QWidget {
public:
    // Lets a test tell a click that reached the content from one the chat took.
    int clicks = 0;

protected:
    // Fills itself with the window colour, so that pictures have a known background against which
    // drawing is measured.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const SemanticColors colors = SemanticColors::of(*this);
        painter.fillRect(rect(), colors.windowBackground);
        painter.setPen(colors.label);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignLeft | Qt::AlignTop, u"Home"_s);
    }
    // The base class is not called, so the release stays accepted here and does not travel on to
    // the parent widget.
    void mouseReleaseEvent(QMouseEvent *) override { ++clicks; }
};

// The caller's two flags and the insets the content was last told. With a note, the host is the note
// screen (the chat about that note, no history); without one, the main window (all notes, history).
struct Host {
    bool expanded = false;
    bool sidePanel = false;
    std::optional<QString> recordingId;
    // Empty until the container first calls the content callback, so comparing it with a pair also
    // fails if no insets were ever reported.
    std::optional<std::pair<int, int>> insets;

    // The callbacks capture this, so the host has to outlive the container and stay at its
    // address. Containers built from one host share its flags, which lets a second container start
    // in the state the first one ended in.
    AskAIContainerView::Configuration configuration(bool shouldShow = true)
    {
        AskAIContainerView::Configuration configuration;
        configuration.shouldShowAskAI = shouldShow;
        configuration.isAskAIExpanded
            = { [this] { return expanded; }, [this](const bool &value) { expanded = value; } };
        configuration.isAskAISidePanelMode
            = { [this] { return sidePanel; }, [this](const bool &value) { sidePanel = value; } };
        configuration.recordingId = recordingId;
        configuration.transcriptProvider = [] { return QString(); };
        // A note's chat has neither history nor new threads, so both follow from the recording id
        // being unset.
        configuration.showsHistoryMenu = !recordingId;
        configuration.allowsNewThreadCreation = !recordingId;
        configuration.content = [this](int bottom, int trailing) { insets = std::pair(bottom, trailing); };
        return configuration;
    }
};

// Holds an animation where it stands once it has started: the test moves it.
void holdOnceStarted(QAbstractAnimation *animation)
{
    // The connection is queued, so the pause comes after the start has completed and not from
    // within it. The state is looked at again on arrival because it may have changed since. The
    // connection stays, so a later start is held as well; pausing and stopping pass through
    // without effect.
    QObject::connect(
        animation, &QAbstractAnimation::stateChanged, animation,
        [animation] {
            if (animation->state() == QAbstractAnimation::Running) {
                animation->pause();
            }
        },
        Qt::QueuedConnection);
}

// A click at the point of the window, landing on whatever is there.
void clickAt(QWidget &window, QPoint point)
{
    // Sent to the native window, not to a chosen widget, so Qt itself finds the widget under the
    // point. A picture or panel lying over the content would take the click, and the test would
    // notice.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, point);
}

// Runs the event loop until `holds` is true, looking again after each change of the focus window or
// of the focus widget: the display gives a window the keyboard focus when it activates it, in its own
// time on a loaded machine. The limit only turns a focus that never comes into a failure.
bool untilFocusMoves(const std::function<bool()> &holds)
{
    QEventLoop loop;
    // Posts the check to the loop instead of running it directly. A quit() before exec() would
    // have no effect, and a check made inside a focus signal could see the change half done. With
    // the loop as context, pending checks are dropped when it is destroyed.
    const auto look = [&] {
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                if (holds()) {
                    loop.quit();
                }
            },
            Qt::QueuedConnection);
    };
    QObject::connect(qApp, &QApplication::focusChanged, &loop, look);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &loop, look);
    QTimer::singleShot(std::chrono::minutes(1), &loop, &QEventLoop::quit);
    // Covers a condition that already holds, for which no further focus change would arrive to end
    // the loop.
    look();
    loop.exec();
    // Asked again because the loop may have ended by the time limit and not by success.
    return holds();
}

// Within this share of changed pixels two pictures of the screen show the same: the composer's
// caret blinks, and its outline follows the keyboard focus.
constexpr double samePicture = 0.005;

} // namespace

class AskAIContainerViewTest : public QObject {
    Q_OBJECT

private:
    // The model is built from the rig's dependencies, so the rig has to exist first and go last.
    std::unique_ptr<AskAIConversationRig> m_rig;
    std::unique_ptr<AskAIViewModel> m_model;
    Host m_host;

    // Returns once the window is active, so tests can check focus straight away. Set m_host before
    // calling it, because the configuration and the first layout are taken from there.
    std::unique_ptr<AskAIContainerView> makeContainer(QSize size, bool shouldShow = true)
    {
        auto container = std::make_unique<AskAIContainerView>(*m_model, m_host.configuration(shouldShow), new Page);
        container->resize(size);
        container->show();
        // The result is dropped on purpose: a window that never appears is caught by the
        // activation check below.
        static_cast<void>(QTest::qWaitForWindowExposed(container.get()));
        // Keyboard focus reaches the composer only in the active window.
        container->activateWindow();
        // QVERIFY cannot be used in a function that returns a value, as it expands to a plain
        // return. qFail records the failure, and the container is still returned to the test.
        if (!untilFocusMoves([&container] { return container->isActiveWindow(); })) {
            QTest::qFail("the window was never activated", __FILE__, __LINE__);
        }
        return container;
    }

private Q_SLOTS:
    // Assigning a new Host resets both flags, the recording id and the insets, so one row of a
    // table does not leak into the next.
    void init()
    {
        m_rig = std::make_unique<AskAIConversationRig>();
        m_model = std::make_unique<AskAIViewModel>(m_rig->viewModelDependencies());
        m_host = Host {};
    }

    // The model goes before the rig it depends on.
    void cleanup()
    {
        m_model.reset();
        m_rig.reset();
    }

    // The breakpoint is inclusive: 1100 still gives the wide panel, which takes 444 from the
    // content's side, while 1099 floats over it and takes nothing. The dock claims 480 at the
    // bottom when open and 84 when collapsed. A hidden chat counts as the dock with no insets,
    // even with the side flag set.
    void placesThePanelByWidthAndFlags_data()
    {
        QTest::addColumn<bool>("shouldShow");
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("width");
        QTest::addColumn<AskAIContainerView::Layout>("layout");
        QTest::addColumn<int>("bottomInset");
        QTest::addColumn<int>("trailingInset");
        using Layout = AskAIContainerView::Layout;
        QTest::newRow("side panel at the breakpoint")
            << true << true << false << 1100 << Layout::wideSidePanel << 0 << 444;
        QTest::newRow("side panel below it") << true << true << true << 1099 << Layout::overlaidSidePanel << 0 << 0;
        QTest::newRow("dock expanded") << true << false << true << 1400 << Layout::bottomDock << 480 << 0;
        QTest::newRow("dock collapsed") << true << false << false << 900 << Layout::bottomDock << 84 << 0;
        QTest::newRow("hidden in side mode") << false << true << true << 1400 << Layout::bottomDock << 0 << 0;
    }

    void placesThePanelByWidthAndFlags()
    {
        QFETCH(bool, shouldShow);
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(int, width);
        QFETCH(AskAIContainerView::Layout, layout);
        QFETCH(int, bottomInset);
        QFETCH(int, trailingInset);
        // Set before the container is made, so that its first layout is the one under test.
        m_host.sidePanel = sidePanel;
        m_host.expanded = expanded;
        const auto container = makeContainer(QSize(width, 800), shouldShow);
        QCOMPARE(container->currentLayout(), layout);
        // The pair is bottom inset first, trailing inset second.
        QCOMPARE(m_host.insets, std::optional(std::pair(bottomInset, trailingInset)));
        QCOMPARE(container->askAIView()->isVisible(), shouldShow);
        if (shouldShow && sidePanel) {
            // The side panel never shows collapsed, whatever the expanded flag says.
            QVERIFY(container->askAIView()->panel()->isVisible());
        }
    }

    // A bar floating over the content's foot stands clear of the chat: above the dock, whether the
    // chat is docked or open, and in the room the wide side panel leaves; the side panel that floats
    // over the content floats over the bar too. While the bar shows, the content keeps its room free.
    void keepsTheFooterClearOfTheChat_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("underTheChat");
        QTest::newRow("docked") << false << false << 900 << false;
        QTest::newRow("open in the dock") << false << true << 900 << false;
        QTest::newRow("wide side panel") << true << true << 1300 << false;
        QTest::newRow("overlaid side panel") << true << true << 900 << true;
    }

    // Adds a 444 by 76 bar to a container that is already laid out, then checks its place, what
    // lies on top where it meets the chat, and the insets with the bar shown, hidden and shown
    // again.
    void keepsTheFooterClearOfTheChat()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(int, width);
        QFETCH(bool, underTheChat);
        m_host.sidePanel = sidePanel;
        m_host.expanded = expanded;
        const auto container = makeContainer(QSize(width, 800));
        // Read before the bar exists, so it is the chat's claim alone. The expected insets below
        // combine it with the bar's.
        const int chatInset = container->bottomInset();
        auto *footer = new QWidget(container.get());
        footer->setFixedSize(444, 76);
        container->setFooter(footer, 4);
        // A child created after its parent was shown stays hidden until it is shown itself.
        footer->show();

        const QRect bar = footer->geometry();
        const QRect chat = container->askAIView()->geometry();
        QVERIFY(container->rect().contains(bar));
        // The bar is centred in the room beside the chat. With a width of 1300 and a trailing
        // inset of 444 the middle is 428; one pixel is allowed for rounding.
        QVERIFY(qAbs(bar.center().x() - (container->width() - container->trailingInset()) / 2) <= 1);
        QCOMPARE(bar.intersects(chat), underTheChat);
        if (underTheChat) {
            const QPoint shared = bar.intersected(chat).center();
            // childAt() gives the topmost child at the point, so finding the chat view or
            // something inside it proves that the chat lies over the bar.
            QWidget *top = container->childAt(shared);
            QVERIFY(top == container->askAIView() || container->askAIView()->isAncestorOf(top));
        } else if (!sidePanel) {
            // Adding one turns the bar's last row into its edge, which leaves exactly the gap
            // passed to setFooter.
            QCOMPARE(chat.top() - (bar.bottom() + 1), 4);
        }
        // The content has to keep clear of whichever reaches higher. A bar starting at 640 in the
        // 800 high container would claim 160 and so outweigh the 84 of a collapsed dock.
        QCOMPARE(m_host.insets,
            std::optional(std::pair(std::max(chatInset, container->height() - bar.top()), container->trailingInset())));

        // Hiding the bar has to give its room back, and showing it claim it again, without another
        // setFooter call.
        footer->hide();
        QCOMPARE(m_host.insets, std::optional(std::pair(chatInset, container->trailingInset())));
        footer->show();
        QCOMPARE(m_host.insets->first, std::max(chatInset, container->height() - bar.top()));
    }

    // A card that gained or lost its messages while another screen covered this one takes the height
    // it now asks for as soon as the screen shows again, its composer at the foot.
    void aChatChangedWhileCoveredTakesItsNewHeightOnShowing_data()
    {
        QTest::addColumn<bool>("gainsMessages");
        QTest::newRow("gains messages") << true;
        QTest::newRow("loses them") << false;
    }

    void aChatChangedWhileCoveredTakesItsNewHeightOnShowing()
    {
        QFETCH(bool, gainsMessages);
        m_host.expanded = true;
        // The stack hides the container while the other page is current, as a second screen would.
        QStackedWidget window;
        auto *container = new AskAIContainerView(*m_model, m_host.configuration(), new Page);
        auto *cover = new Page;
        window.addWidget(container);
        window.addWidget(cover);
        window.resize(900, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AskAIView *chat = container->askAIView();
        AskAIChatRepository &repository = *m_rig->repository;
        // A message can only be appended to a thread, so the first active thread has to be there
        // before its id is read.
        QTRY_VERIFY(repository.activeThreadId().value().has_value());
        const QString thread = *repository.activeThreadId().value();
        // For the losing case the chat needs a message to start with. The height is recorded
        // afterwards, so it includes that message.
        if (!gainsMessages) {
            repository.appendEntry(AIChatMessage(u"Who is hiring?"_s), thread);
            QTRY_COMPARE(m_model->entries().size(), 1);
        }
        QTRY_COMPARE(chat->height(), chat->preferredHeight(chat->width()));
        const int before = chat->height();

        window.setCurrentWidget(cover);
        if (gainsMessages) {
            repository.appendEntry(AIChatMessage(u"Who is hiring?"_s), thread);
            QTRY_COMPARE(m_model->entries().size(), 1);
        } else {
            // Leaving the active thread without choosing another is how the chat loses its
            // messages here.
            repository.activateThread(std::nullopt);
            QTRY_VERIFY(m_model->entries().isEmpty());
        }
        // Lets work posted by the change run while the container is still covered. After the
        // switch back nothing waits, so the checks demand the right height at once.
        QCoreApplication::processEvents();
        window.setCurrentWidget(container);
        // Without this, the next check would pass even if the height had not been updated, in case
        // both states asked for the same height.
        QVERIFY(chat->preferredHeight(chat->width()) != before);
        QCOMPARE(chat->height(), chat->preferredHeight(chat->width()));
        QCOMPARE(chat->geometry().bottom(), container->rect().bottom());
    }

    // Resizing from 1300 to 1000 crosses the breakpoint at 1100. The side flag stays set; only the
    // layout changes, and the content gets its 444 pixels back.
    void shrinkingAcrossTheBreakpointLetsTheSidePanelFloat()
    {
        m_host.sidePanel = true;
        const auto container = makeContainer(QSize(1300, 800));
        QCOMPARE(m_host.insets, std::optional(std::pair(0, 444)));
        container->resize(1000, 800);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::overlaidSidePanel);
        QCOMPARE(m_host.insets, std::optional(std::pair(0, 0)));
        QVERIFY(container->askAIView()->panel()->isVisible());
    }

    void panelsKeepToTheirWidths()
    {
        const auto container = makeContainer(QSize(1600, 900));
        QVERIFY(container->askAIView()->width() <= AskAIContainerView::bottomPanelMaximumWidth);
        QCOMPARE(container->askAIView()->geometry().center().x(), container->rect().center().x());
        m_host.sidePanel = true;
        // The flag was changed behind the container's back. It is a plain value read through a
        // binding, so the container has to be told to look again.
        container->refresh();
        const QRect card = container->askAIView()->panel()->geometry();
        QVERIFY(card.width() <= 420);
        // The last column is 1599, because right() lies inside the rectangle; the margin is
        // counted from there.
        QCOMPARE(container->askAIView()->geometry().right(), 1600 - 1 - AskAIContainerView::sidePanelMargin);
    }

    // Switching from the collapsed dock has to set the expanded flag too, so that switching back
    // shows the open card and not the bar.
    void placementSwitchTogglesAndExpands()
    {
        const auto container = makeContainer(QSize(1300, 800));
        QVERIFY(container->askAIView()->collapsedDock()->isVisible());
        container->askAIView()->windowButton()->click();
        QVERIFY(m_host.sidePanel);
        QVERIFY(m_host.expanded);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::wideSidePanel);

        container->askAIView()->windowButton()->click();
        QVERIFY(!m_host.sidePanel);
        QVERIFY(m_host.expanded);
        QCOMPARE(container->currentLayout(), AskAIContainerView::Layout::bottomDock);
        QVERIFY(container->askAIView()->panel()->isVisible());
    }

    void closingTheSidePanelLeavesItForTheCollapsedDock()
    {
        m_host.sidePanel = true;
        m_host.expanded = true;
        const auto container = makeContainer(QSize(1300, 800));
        container->askAIView()->closeButton()->click();
        QVERIFY(!m_host.sidePanel);
        QVERIFY(!m_host.expanded);
        // The flags change with the click, while the layout may follow later, hence the retries
        // from here on.
        QTRY_COMPARE(container->currentLayout(), AskAIContainerView::Layout::bottomDock);
        QTRY_VERIFY(container->askAIView()->collapsedDock()->isVisible());
        QCOMPARE(m_host.insets, std::optional(std::pair(84, 0)));
    }

    void aTapOnTheContentCollapsesOnlyTheExpandedDock_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("collapses");
        QTest::newRow("dock") << false << true;
        QTest::newRow("side panel") << true << false;
    }

    // In both rows the click has to reach the page. Collapsing is an additional effect and does
    // not use the click up.
    void aTapOnTheContentCollapsesOnlyTheExpandedDock()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, collapses);
        m_host.sidePanel = sidePanel;
        m_host.expanded = true;
        const auto container = makeContainer(QSize(1000, 800));
        auto *page = static_cast<Page *>(container->content());
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(page->clicks, 1);
        // For the side panel the expected value already holds, so this returns at once.
        QTRY_COMPARE(m_host.expanded, !collapses);
        QCOMPARE(m_host.sidePanel, sidePanel);
    }

    void theChatMovesBetweenBarAndCard_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("expandedBefore");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("moment");
        QTest::addColumn<double>("valueThen");
        // Ease-out: at half its time it has come 0.685 of the way.
        QTest::newRow("the bar's field opens it") << u"open"_s << false << 200 << 100 << 0.685;
        // Closing runs the same curve from 1 to 0, so at half time 1 - 0.685 = 0.315 is left.
        QTest::newRow("the close button closes it") << u"close"_s << true << 200 << 100 << 0.315;
        // A spring of response 0.08 s and damping 0.85: half the way within 20 ms, at rest at 115.
        QTest::newRow("a tap on the content collapses it") << u"tap"_s << true << 115 << 20 << 0.491;
    }

    // The card fades in growing from 0.95 at its bottom edge while the bar fades out, and back; the
    // move starts on its trigger, takes its time on its curve and ends on the screen at rest, while
    // the flags, the layout and the focus are in their new state from its start.
    void theChatMovesBetweenBarAndCard()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, expandedBefore);
        QFETCH(int, duration);
        QFETCH(int, moment);
        QFETCH(double, valueThen);
        m_host.expanded = expandedBefore;
        const auto container = makeContainer(QSize(960, 720));
        AskAIView *view = container->askAIView();
        QVariantAnimation *move = view->expansionAnimation();
        // Connected before the trigger, so that the move is caught as it starts.
        holdOnceStarted(move);
        QTest::qWait(50);
        const QImage before = container->grab().toImage();
        // Taken at rest, to find out at the end whether the move left a helper widget behind.
        const qsizetype children = container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size();

        if (trigger == u"open"_s) {
            QTest::mouseClick(view->collapsedDock()->openButton(), Qt::LeftButton);
        } else if (trigger == u"close"_s) {
            QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        } else {
            clickAt(*container, QPoint(40, 40));
        }
        // Paused means that the move started and was then held. From here on its time changes only
        // through setCurrentTime().
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        QCOMPARE(move->duration(), duration);
        QCOMPARE(m_host.expanded, !expandedBefore);
        QCOMPARE(view->panel()->isVisible(), !expandedBefore);
        QCOMPARE(view->collapsedDock()->isVisible(), expandedBefore);
        // The content is told its final room at the start of the move, not step by step.
        QCOMPARE(m_host.insets, std::optional(std::pair(expandedBefore ? 84 : 480, 0)));
        if (!expandedBefore) {
            // The chat takes input as soon as it begins to open; typing does not have to wait
            // until the card has arrived.
            QVERIFY(untilFocusMoves([view] { return view->composer()->textView()->hasFocus(); }));
            QTest::keyClicks(view->composer()->textView(), u"Budget"_s);
            QCOMPARE(m_model->inputText(), u"Budget"_s);
        }

        // At time 0 the screen must still look as it did before the trigger, or the move would
        // begin with a jump.
        move->setCurrentTime(0);
        const QImage start = container->grab().toImage();
        QVERIFY(changedShare(start, before, start.rect()) < samePicture);
        move->setCurrentTime(moment);
        QVERIFY2(qAbs(move->currentValue().toDouble() - valueThen) < 0.01, qPrintable(move->currentValue().toString()));
        const QImage middle = container->grab().toImage();
        // One millisecond before its end the move is still held. Reaching the full duration stops
        // it, which pins the length exactly.
        move->setCurrentTime(duration - 1);
        QCOMPARE(move->state(), QAbstractAnimation::Paused);
        move->setCurrentTime(duration);
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
        // Effects on the panel and the bar have to be gone at rest, and so do extra children, as
        // the next check shows.
        QVERIFY(view->panel()->graphicsEffect() == nullptr);
        QVERIFY(view->collapsedDock()->graphicsEffect() == nullptr);
        QCOMPARE(container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), children);
        const QImage end = container->grab().toImage();
        // The middle has to differ from both ends. A move that jumped straight to its end would
        // fail here.
        QVERIFY(changedShare(middle, start, middle.rect()) > 0.02);
        QVERIFY(changedShare(middle, end, middle.rect()) > 0.02);

        // Built from the same host and model, now in their new state, so it shows the screen that
        // never moved, including the text typed above. The end of the move has to match it.
        const auto resting = makeContainer(QSize(960, 720));
        QTest::qWait(50);
        QVERIFY(changedShare(end, resting->grab().toImage(), end.rect()) < samePicture);
    }

    // Closing the card while it comes turns back from where it stands; meanwhile a click where the
    // card was reaches the content, and the bar, back at once, opens the card again.
    void aChangeDuringTheMoveEndsInTheNewestState()
    {
        const auto container = makeContainer(QSize(960, 720));
        auto *page = static_cast<Page *>(container->content());
        AskAIView *view = container->askAIView();
        QVariantAnimation *move = view->expansionAnimation();
        holdOnceStarted(move);
        QTest::qWait(50);
        // Kept as the reference for the end of the reversed move.
        const QImage collapsed = container->grab().toImage();
        QTest::mouseClick(view->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        move->setCurrentTime(100);
        const double halfway = move->currentValue().toDouble();
        const QImage opening = container->grab().toImage();
        // Taken while the card is open, because the click further down has to land where the card
        // was.
        const QPoint onTheCard = view->geometry().center();

        QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        // The reversed move starts from the value reached, not from 1, and its first picture has
        // to match the interrupted one.
        QCOMPARE(move->startValue().toDouble(), halfway);
        QCOMPARE(move->endValue().toDouble(), 0.0);
        move->setCurrentTime(0);
        QVERIFY(changedShare(container->grab().toImage(), opening, opening.rect()) < samePicture);
        move->setCurrentTime(100);
        // Halfway through closing, the card is still being drawn here, yet the click has to go to
        // the page beneath. The expanded flag stays false.
        clickAt(*container, onTheCard);
        QTRY_COMPARE(page->clicks, 1);
        QVERIFY(!m_host.expanded);
        move->setCurrentTime(200);
        QVERIFY(changedShare(container->grab().toImage(), collapsed, collapsed.rect()) < samePicture);

        // A second round: open, close at once, then click the bar 50 ms into the closing. The last
        // request wins, so the chat has to end open with the focus in its composer.
        QTest::mouseClick(view->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        move->setCurrentTime(50);
        QAbstractButton *field = view->collapsedDock()->openButton();
        clickAt(*container, field->mapTo(container.get(), field->rect().center()));
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        // Takes the length from the move itself, so the step holds for whatever duration this move
        // was given.
        move->setCurrentTime(move->duration());
        QVERIFY(m_host.expanded);
        QVERIFY(view->panel()->isVisible());
        QVERIFY(!view->collapsedDock()->isVisible());
        QVERIFY(untilFocusMoves([view] { return view->composer()->textView()->hasFocus(); }));
    }

    void aChatOpenedFromTheBarCollapsesOnATapOnTheContent_data()
    {
        QTest::addColumn<QString>("recordingId");
        QTest::newRow("note screen") << u"rec-1"_s;
        QTest::newRow("main window") << QString();
    }

    // Clicked as the user clicks: the bar's field opens the chat, and a click on the content then
    // collapses it on the quick spring, however the chat came to be open.
    void aChatOpenedFromTheBarCollapsesOnATapOnTheContent()
    {
        QFETCH(QString, recordingId);
        // The clicks here are made by an external tool through the display, so without it the test
        // is skipped, not failed.
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed to click as a user does");
        }
        // The id is set only when the row has one, because Host takes any id that is present as
        // the note screen.
        if (!recordingId.isEmpty()) {
            m_host.recordingId = recordingId;
        }
        const auto container = makeContainer(QSize(960, 720));
        auto *page = static_cast<Page *>(container->content());
        AskAIView *view = container->askAIView();
        QVariantAnimation *move = view->expansionAnimation();
        holdOnceStarted(move);

        QAbstractButton *field = view->collapsedDock()->openButton();
        // A point 40 from the left keeps to the field and clear of the microphone that lies on it.
        QVERIFY(clickAsUser(*field, QPoint(40, field->height() / 2)));
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        QVERIFY(m_host.expanded);
        // The opening is brought to its end first, so the tap below meets a chat at rest.
        move->setCurrentTime(move->duration());
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);

        QVERIFY(clickAsUser(*page, QPoint(40, 40)));
        QTRY_COMPARE(page->clicks, 1);
        QTRY_COMPARE(move->state(), QAbstractAnimation::Paused);
        QVERIFY(!m_host.expanded);
        // The duration tells the two ways of closing apart: 115 ms for a tap on the content, 200
        // for the close button.
        QCOMPARE(move->duration(), 115);
        QCOMPARE(move->endValue().toDouble(), 0.0);
        // The spring's rate is 2π / 0.08, about 78.5 per second, and damped about 41.4. After 0.02
        // s the decay is 0.263 and the swing, cos 0.827 + 1.614 · sin 0.827, about 1.865. Their
        // product leaves 0.491 of the way to go.
        move->setCurrentTime(20);
        QVERIFY2(qAbs(move->currentValue().toDouble() - 0.491) < 0.01, qPrintable(move->currentValue().toString()));
        move->setCurrentTime(move->duration());
        QVERIFY(view->collapsedDock()->isVisible());
        QVERIFY(!view->panel()->isVisible());
        QCOMPARE(m_host.insets, std::optional(std::pair(84, 0)));
    }

    // A change of placement lays the screen out anew at once.
    void changesOfPlacementDoNotMove()
    {
        const auto container = makeContainer(QSize(1300, 800));
        QVariantAnimation *move = container->askAIView()->expansionAnimation();
        // Goes from the collapsed bar to the open side panel. The chat expands, yet the expansion
        // animation has to stay stopped, because the place changes as well.
        container->switchPlacement();
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
        container->askAIView()->closeButton()->click();
        QTRY_VERIFY(container->askAIView()->collapsedDock()->isVisible());
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
        // Two switches lead from the collapsed dock to the side panel and back to the dock, which
        // is then open without having moved.
        container->switchPlacement();
        container->switchPlacement();
        QVERIFY(container->askAIView()->panel()->isVisible());
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
    }

    void rendersEachPlacement_data()
    {
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("name");
        QTest::newRow("collapsed") << false << false << u"collapsed"_s;
        QTest::newRow("dock") << false << true << u"dock"_s;
        QTest::newRow("side") << true << true << u"side"_s;
    }

    void rendersEachPlacement()
    {
        QFETCH(bool, sidePanel);
        QFETCH(bool, expanded);
        QFETCH(QString, name);
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            // Set anew for each appearance, since a container can write to these flags.
            m_host.sidePanel = sidePanel;
            m_host.expanded = expanded;
            AskAIContainerView container(*m_model, m_host.configuration(), new Page);
            // 1200 lies above the breakpoint of 1100, so the side picture shows the wide panel
            // beside the content.
            const QSize size = sidePanel ? QSize(1200, 720) : QSize(960, 720);
            const QImage image = renderScreen(container, appearance, u"askai-container-"_s + name, size);
            QVERIFY(!image.isNull());
            const SemanticColors colors = SemanticColors::forAppearance(appearance);
            const QRect panel = container.askAIView()->geometry();
            const qreal scale = image.devicePixelRatio();
            // Widget geometry is in logical pixels and the picture in device pixels. At a ratio of
            // 2 a panel at (100, 200) sized 400 by 300 is looked up at (200, 400) sized 800 by
            // 600.
            const QRect scaled(panel.topLeft() * scale, panel.size() * scale);
            QVERIFY2(drawnShare(image, colors.windowBackground, scaled) > 0.01, qPrintable(name));
        }
    }
};

// Activation, keyboard focus and real clicks are shared by windows on one display, so another
// class's window could take them.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AskAIContainerViewTest)

#include "AskAIContainerViewTest.moc"
