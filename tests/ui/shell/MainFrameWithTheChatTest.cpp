/*
 * Drives a signed-in main frame with its Ask AI chat, Home list and player bar, and checks by
 * geometry and by pixels that they leave each other room. A private system bus is started once for
 * the class, and a new rig on that bus is built for each row of test data. A test sets the
 * palette, makes a frame from the rig, shows it, and brings the chat and the player into the state
 * the row names. Layout, animation, replies and playback all move on through the event loop, so
 * the tests wait for a state or a short pause before they measure.
 */
#include "SignedInFrameRig.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivateXServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIMessageList.h"
#include "ui/askai/AskAIView.h"
#include "ui/notes/AudioPlayerView.h"
#include "ui/notes/RecordingListView.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace framewiththechat {

// One processed note of the list as the service sends it, with a title long enough to reach across
// the column.
QJsonObject note(int index)
{
    // The day counts down from 28 and is padded to two digits, so index 0 is dated 2024-05-28 and
    // index 11 is 2024-05-17: a higher index is an older note. An index above 27 would leave no
    // valid day of the month.
    QJsonObject note
        = detailJSON(u"note-%1"_s.arg(index), u"2024-05-%1T09:00:00Z"_s.arg(28 - index, 2, 10, QChar(u'0')), 15);
    // Inserting a key that is already there replaces its value, so these fields hold whatever
    // detailJSON() put in the object.
    note.insert(u"title"_s, u"Weekly planning with the design team, part %1"_s.arg(index));
    note.insert(u"transcript"_s, u"We went through the launch checklist and agreed who writes the release notes."_s);
    note.insert(u"is_processed"_s, true);
    note.insert(u"recording_type"_s, 1);
    return note;
}

// The part of the window the user sees of the widget: its rectangle, in the window's coordinates.
QRect inWindow(const QWidget &widget, const QRect &rect)
{
    // Only the corner is mapped, as the size is the same in both coordinate systems. The result is
    // in logical pixels; a caller that cuts it from a screen image has to multiply it by the
    // image's device pixel ratio first.
    return { widget.mapTo(widget.window(), rect.topLeft()), rect.size() };
}

// What keeps the newest exchange of the chat from being read where it stands: its question or its
// answer outside the message area, or the way down offered when nothing lies below. Empty when none.
QString newestExchangeOutOfView(const AskAIMessageList &messages)
{
    // An empty list counts as a problem, so a caller that waits for the empty string cannot pass
    // before the question has its row. It also guards constLast() below, which must not be called
    // on an empty list.
    if (messages.rows().isEmpty()) {
        return u"no exchange"_s;
    }
    // The last row is taken as the newest exchange; older ones may be scrolled away without being
    // reported.
    const AskAIMessageRow *row = messages.rows().constLast();
    const QWidget *area = messages.viewport();
    const MacMarkdownTextView *answer = row->answerView();
    // The bubble's rectangle is in the row's coordinates and is mapped into the viewport's, where
    // the visible area starts at 0,0. A question scrolled off the top therefore gets a negative y.
    const QRect question(row->mapTo(area, row->questionBubbleRect().topLeft()), row->questionBubbleRect().size());
    const QRect answered(answer->mapTo(area, QPoint(0, 0)), answer->size());
    const auto describe = [](const QRect &rect) {
        return u"%1,%2 %3×%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    };
    QStringList problems;
    // Both rectangles are checked before anything is returned, so one failure message can name the
    // question and the answer together.
    for (const auto &[name, rect] : { std::pair(u"the question"_s, question), std::pair(u"the answer"_s, answered) }) {
        // Being partly visible is not enough. In an area 400×200, an answer at 10,150 sized 300×60
        // ends at y 209, past the last line at 199, and is reported. A null rectangle is contained
        // in nothing, so a question or an answer without any size is reported as well.
        if (!area->rect().contains(rect)) {
            problems.append(
                u"%1 at %2 is not whole in the message area, %3"_s.arg(name, describe(rect), describe(area->rect())));
        }
    }
    // This is checked apart from the two rectangles: a visible button is a problem even when the
    // question and the answer are both whole in the area.
    if (messages.scrollButton()->isVisible()) {
        problems.append(u"the way down is offered with nothing below"_s);
    }
    // With no problems the join gives an empty string, which compares equal to the QString() the
    // callers expect.
    return problems.join(u"; "_s);
}

} // namespace framewiththechat

// The main window while the Home screen's Ask AI chat is open: the rest of the window looks as it
// does with the chat closed, and the list keeps its notes clear of the player bar.
class MainFrameWithTheChatTest : public QObject {
    Q_OBJECT

private:
    // The bus lives from initTestCase() to cleanupTestCase(), while the rig is replaced around
    // each test. The rig is built on the bus, so it is declared after it and goes first if both
    // are still there when the object is destroyed.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<SignedInFrameRig> m_rig;

    // Opens the chat the way the row names: in the dock, in the dock with an answer, or beside the list.
    static void openChat(AskAIContainerView &chat, const QString &how)
    {
        // The dock's button opens the chat, and that is already the state for "in the dock". Only
        // the exact text "beside the list" causes a second step, the switch of placement; any
        // other text leaves the chat where it opened.
        chat.askAIView()->collapsedDock()->openButton()->click();
        if (how == u"beside the list"_s) {
            chat.switchPlacement();
        }
    }

    // Home's list served the given number of notes, and a player with a tone for the bar to play.
    struct ServedNotes {
        // The order of the members matters on destruction: the player is declared last and goes
        // first, while the temporary folder it was given still exists.
        QJsonArray listed;
        QTemporaryDir folder;
        std::unique_ptr<AudioPlaybackManager> player;

        [[nodiscard]] QUrl tone() const { return QUrl::fromLocalFile(folder.filePath(u"tone.m4a"_s)); }
    };

    // Call this before making the frame, so that the routes are in place when the list asks for
    // its notes. The result owns the player the frame is given, so the caller has to keep it
    // longer than the frame.
    [[nodiscard]] std::unique_ptr<ServedNotes> serveNotesWithATone(int notes) const
    {
        auto served = std::make_unique<ServedNotes>();
        for (int index = 0; index < notes; ++index) {
            served->listed.append(framewiththechat::note(index));
        }
        FakeHttpService &api = m_rig->recording.api;
        // The "all" route answers with an empty array, so the notes reach the list through the
        // paged route alone.
        api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray {}));
        api.route("GET", u"/api/recordings"_s).respond(jsonBody(page(served->listed, false, 1)));
        // The player works on the rig's own recording services, the same ones the fake HTTP
        // service answers for, and gets the path of the folder the tone is written to.
        served->player = std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { m_rig->recording.dependencies.recordingService, m_rig->recording.dependencies.recordingsRepository,
                m_rig->recording.dependencies.activeRecordingSessionStore, nullptr },
            served->folder.path() });
        // The file name has to match the one tone() builds, and the file has to be there before a
        // test asks the player for it.
        writeToneM4A(served->folder.filePath(u"tone.m4a"_s), 2.0);
        return served;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A machine without the daemon skips the class instead of failing it: QSKIP here keeps the
        // test functions from running, so init() never dereferences a bus that was not made.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    // Qt Test calls this before every data row, not once per function. Counts kept by the rig's
    // fake services start again at zero, which is why tests can expect exactly one event stream.
    void init() { m_rig = std::make_unique<SignedInFrameRig>(*m_bus); }

    void cleanup()
    {
        // The palette belongs to the whole application and outlives a test's windows, so a dark
        // row would otherwise colour the next test. The windows are locals of the test functions
        // and are gone by the time the rig is reset.
        QApplication::setPalette(paletteFor(Appearance::light));
        m_rig.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    void theSidebarAndMenuBarStayAsTheyWere_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("in the dock, light") << u"in the dock"_s << Appearance::light;
        QTest::newRow("in the dock, dark") << u"in the dock"_s << Appearance::dark;
        QTest::newRow("beside the list, light") << u"beside the list"_s << Appearance::light;
    }

    // The sidebar's destinations and the window's menu bar are drawn alike, on the display itself,
    // with the chat closed, open, and closed again.
    void theSidebarAndMenuBarStayAsTheyWere()
    {
        QFETCH(QString, how);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        QMainWindow window;
        // The menu gives the bar something to draw; an empty bar would look alike whatever the
        // chat did to it.
        window.menuBar()->addMenu(u"Kestrelune"_s);
        std::unique_ptr<MainSplitView> frame = m_rig->makeFrame();
        // The window takes ownership of the frame in setCentralWidget(), so the unique_ptr has to
        // release it, and this plain pointer is kept to reach the container afterwards.
        MainSplitView *shownFrame = frame.get();
        window.setCentralWidget(frame.release());
        window.resize(1000, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MainContainerView &container = shownFrame->container();
        // The index in this list is the index in each list of pictures, so the final loop can
        // match a part with its three images.
        const QList<QWidget *> parts { container.sideMenu(), window.menuBar() };
        // Takes one picture of the window and cuts both parts from it, so they show the same
        // moment. The pause lets animations and repaints reach the display first. The picture
        // comes from the screen rather than from the widgets, so it includes anything that was
        // drawn over them.
        const auto picture = [&window, &parts] {
            QTest::qWait(300);
            QList<QImage> pictures;
            const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
            for (QWidget *part : parts) {
                // The area is in logical pixels and the grabbed image in device pixels. At a ratio
                // of 2, a part at 0,24 sized 200×600 is cut from 0,48 at 400×1200.
                const QRect area = framewiththechat::inWindow(*part, part->rect());
                pictures.append(screen.copy(
                    QRect(area.topLeft() * screen.devicePixelRatio(), area.size() * screen.devicePixelRatio())));
            }
            return pictures;
        };
        const QList<QImage> closed = picture();
        openChat(*container.askAIContainer(), how);
        QVERIFY(container.isAskAIExpanded());
        const QList<QImage> open = picture();
        // Spaces become hyphens in the picture's name: "in the dock" gives
        // main-chat-open-in-the-dock.
        renderScreen(window, appearance, u"main-chat-open-"_s + QString(how).replace(u' ', u'-'), window.size());
        container.askAIContainer()->askAIView()->closeButton()->click();
        const QList<QImage> closedAgain = picture();
        for (qsizetype part = 0; part < parts.size(); ++part) {
            const QString name = QString::fromLatin1(parts.at(part)->metaObject()->className());
            // The sizes are compared first, because the share of changed pixels is taken over the
            // closed picture's rectangle and means little if the other picture is smaller. The
            // share has to be exactly 0: no tolerance is given for a slight shift or tint.
            QVERIFY2(closed.at(part).size() == open.at(part).size()
                    && changedShare(closed.at(part), open.at(part), closed.at(part).rect()) == 0,
                qPrintable(name + u" is drawn otherwise while the chat is open"_s));
            QVERIFY2(changedShare(closed.at(part), closedAgain.at(part), closed.at(part).rect()) == 0,
                qPrintable(name + u" is drawn otherwise after the chat closed"_s));
        }
    }

    void keysTypedOnTheFocusedBarAreAllAsked_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("question");
        QTest::addColumn<Appearance>("appearance");
        const QString sentence = u"Where is the launch date?"_s;
        const QString word = u"budget?"_s;
        // An empty opener means that the question's own first letter has to open the composer. The
        // others are key names as xdotool takes them, hence "space" in small letters and "Return"
        // with a capital.
        QTest::newRow("a sentence, light") << QString() << sentence << Appearance::light;
        QTest::newRow("one word, dark") << QString() << word << Appearance::dark;
        QTest::newRow("Space, then a sentence") << u"space"_s << sentence << Appearance::light;
        QTest::newRow("Return, then one word") << u"Return"_s << word << Appearance::dark;
    }

    // Tab to Home's "Ask anything" bar and type a question with Return, by keys alone through the X
    // server, in one stream of keys as a quick typist sends them: the first key opens the composer and
    // stays in it with all the others, and the whole question is asked. Space and Return open the
    // composer empty, and what follows them lands in it too.
    void keysTypedOnTheFocusedBarAreAllAsked()
    {
        QFETCH(QString, opener);
        QFETCH(QString, question);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto frame = m_rig->makeFrame();
        frame->resize(1000, 720);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        const QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
        // The keys will come from the X server, which hands them to the window that has the focus
        // and not to a widget the test picks. The window is therefore activated through the
        // display, and the test waits until Qt has noticed.
        QVERIFY(activateWindow(display, QString::number(frame->winId())));
        QTRY_VERIFY(frame->isActiveWindow());
        MainContainerView &container = frame->container();
        AskAIView *chat = container.askAIContainer()->askAIView();
        QAbstractButton *bar = chat->collapsedDock()->openButton();
        XTestKeyboard keyboard(display.value(u"DISPLAY"_s).toLocal8Bit());
        QVERIFY(keyboard.isOpen());
        // Tabs one step at a time and waits for the focus to move before the next press, since the
        // key travels through the X server and arrives later. The old focus widget may be null at
        // the start, and it is only compared, never used. The limit of 80 presses ends the loop if
        // the focus goes round without reaching the bar.
        for (int presses = 0; QApplication::focusWidget() != bar; ++presses) {
            QVERIFY2(presses < 80, "Tab never reached the Ask anything bar");
            QWidget *before = QApplication::focusWidget();
            keyboard.tap({ XK_Tab });
            QVERIFY(QTest::qWaitFor([before] { return QApplication::focusWidget() != before; }));
        }
        renderScreen(*frame, appearance, u"main-ask-bar-focused"_s, frame->size());

        // The key that opens the composer and the question go in one stream; the question ends on its own.
        QStringList keys;
        // One xdotool run can chain commands. With the opener "space" the arguments are: key,
        // space, type, and the question, so no new process has to start between the opening key
        // and the first letter. Without an opener they are just type and the question.
        if (!opener.isEmpty()) {
            keys << u"key"_s << opener;
        }
        QVERIFY(runToolIn(display, u"xdotool"_s, keys << u"type"_s << question));
        // Return needs a run of its own, because "type" takes the arguments that follow it as text
        // to type.
        QVERIFY(runToolIn(display, u"xdotool"_s, { u"key"_s, u"Return"_s }));

        FakeHttpService &chatService = m_rig->askAI.service;
        // An event stream on the chat service stands for one question sent. The request is then
        // compared with the whole text, so a first key lost while the composer opened would show,
        // as "udget?" for "budget?", and so would an opening Space that ended up in the question.
        QTRY_COMPARE(chatService.eventStreams().size(), 1);
        const RecordedRequest asked = chatService.eventStreams().constFirst()->request();
        QCOMPARE(asked.jsonBody().object().value(u"question"_s).toString(), question);
        QVERIFY(container.isAskAIExpanded());
        // The picture is taken after the card has stopped growing; until then its size depends on
        // the moment.
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);
        renderScreen(*frame, appearance, u"main-ask-bar-typed"_s, frame->size());
    }

    void theListKeepsItsNotesClearOfThePlayerBar_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("scrolled");
        QTest::addColumn<Appearance>("appearance");
        const QString before = u"before"_s;
        const QString after = u"after"_s;
        // The "scrolled" column says whether the user goes to the end before or after the chat
        // opens. In the "before" rows nothing scrolls the list again, so it has to keep its end in
        // view by itself as its room shrinks.
        QTest::newRow("chat closed") << u"closed"_s << 1000 << 12 << before << Appearance::light;
        QTest::newRow("in the dock, opened at the end") << u"in the dock"_s << 1000 << 12 << before << Appearance::dark;
        QTest::newRow("in the dock, then to the end") << u"in the dock"_s << 1000 << 12 << after << Appearance::light;
        QTest::newRow("in the dock, a short list, then to the end")
            << u"in the dock"_s << 1000 << 4 << after << Appearance::dark;
        QTest::newRow("beside the list, opened at the end")
            << u"beside the list"_s << 1400 << 12 << before << Appearance::light;
        // This row uses the same placement as the one above it; the narrower window is what puts
        // the chat over the list instead of beside it.
        QTest::newRow("over the list, opened at the end")
            << u"beside the list"_s << 800 << 12 << before << Appearance::dark;
    }

    // At its end the Home list shows its last note above the player bar, wherever the chat stands and
    // whether the user scrolled to the end before the chat opened or after, the list long or short
    // enough to end in view before: no note's text lies under the bar's card.
    void theListKeepsItsNotesClearOfThePlayerBar()
    {
        QFETCH(QString, how);
        QFETCH(int, width);
        QFETCH(int, notes);
        QFETCH(QString, scrolled);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        // Declared before the frame, so it is destroyed after it: the frame uses the player until
        // its own end.
        const auto served = serveNotesWithATone(notes);
        const QJsonArray &listed = served->listed;
        AudioPlaybackManager &player = *served->player;
        const auto frame = m_rig->makeFrame(&player);
        frame->resize(width, 720);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        MainContainerView &container = frame->container();
        auto *list = qobject_cast<RecordingListView *>(container.askAIContainer()->content());
        QVERIFY(list != nullptr);
        // The rows come from an HTTP reply, so they appear some time after the frame is shown.
        QTRY_COMPARE(list->rows().size(), listed.size());
        // The note is played until the player says so and then paused, so the bar has a note to
        // show but stands still while it is measured. Starting the media backend may take longer
        // than the usual wait, hence the longer timeout.
        player.playAudioFile(served->tone(), u"note-0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10000);
        player.pause();
        QTest::qWait(300);
        // The user scrolls to the end before the chat opens, or after it.
        if (scrolled == u"before"_s) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        }
        if (how != u"closed"_s) {
            openChat(*container.askAIContainer(), how);
        }
        // The pause comes before the second scroll on purpose: the scroll bar's maximum changes
        // while the chat opens, and reading it too early would scroll to the old end.
        QTest::qWait(300);
        if (scrolled == u"after"_s) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        }
        // The row's values go into the name to keep the pictures apart, for example
        // main-list-end-player-bar-in-the-dock-1000-4-after.
        const QImage image = renderScreen(*frame, appearance,
            u"main-list-end-player-bar-%1-%2-%3-%4"_s.arg(QString(how).replace(u' ', u'-'))
                .arg(width)
                .arg(notes)
                .arg(scrolled),
            frame->size());

        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        // The bar's widget is larger than the card the user sees, by the shadow's margin on each
        // side. Taking the margin off keeps a note that only touches the shadow from counting as
        // covered.
        const int shadow = AudioPlayerView::shadowMargin;
        const QRect card
            = framewiththechat::inWindow(*bar, bar->rect().marginsRemoved(QMargins(shadow, shadow, shadow, shadow)));
        QWidget *viewport = list->viewport();
        const QRect shown = framewiththechat::inWindow(*viewport, viewport->rect());
        const QString last = listed.last().toObject().value(u"id"_s).toString();
        for (const QJsonValue &listedNote : std::as_const(listed)) {
            const QString id = listedNote.toObject().value(u"id"_s).toString();
            // A note without a rectangle is passed over here, as it has no place to compare. The
            // last note gets no such allowance: it is required to have one after the loop.
            const std::optional<QRect> rect = list->rowRect(id);
            if (!rect) {
                continue;
            }
            // The row is cut to the viewport first, since what is scrolled out of it is not drawn
            // and cannot lie under the bar. A row wholly outside becomes an empty rectangle, which
            // intersects nothing.
            const QRect inFrame = framewiththechat::inWindow(*viewport, *rect).intersected(shown);
            QVERIFY2(!inFrame.intersects(card),
                qPrintable(u"note %1 at %2,%3 %4×%5 lies under the player bar at %6,%7 %8×%9"_s.arg(id)
                               .arg(inFrame.x())
                               .arg(inFrame.y())
                               .arg(inFrame.width())
                               .arg(inFrame.height())
                               .arg(card.x())
                               .arg(card.y())
                               .arg(card.width())
                               .arg(card.height())));
        }
        const std::optional<QRect> lastRect = list->rowRect(last);
        QVERIFY(lastRect.has_value());
        // QRect::bottom() is the last line inside the rectangle, top + height - 1. A last note at
        // y 500 and 80 high has its bottom at 579, so it passes for a card that starts at 580 and
        // fails for one at 579.
        QVERIFY2(framewiththechat::inWindow(*viewport, *lastRect).bottom() < card.top(),
            "the end of the list does not reach above the player bar");
        // The checks above look at geometry alone and would pass if the bar painted nothing. Here
        // more than 0.05 of the card's area has to be drawn over the window's background, measured
        // in the image's device pixels.
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground,
                     QRect(card.topLeft() * image.devicePixelRatio(), card.size() * image.devicePixelRatio()))
                > 0.05,
            "the player bar rendered blank");
    }

    void theListKeepsItsTitleAndFirstNoteInView_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("notes");
        QTest::addColumn<Appearance>("appearance");
        const QSize usual(1000, 720);
        const QSize smallest(800, 680);
        QTest::newRow("new chat, one note") << false << usual << 1 << Appearance::light;
        QTest::newRow("new chat, one note, smallest window") << false << smallest << 1 << Appearance::dark;
        QTest::newRow("new chat, a short list") << false << usual << 4 << Appearance::dark;
        QTest::newRow("new chat, a short list, smallest window") << false << smallest << 4 << Appearance::light;
        QTest::newRow("after an answer, one note") << true << usual << 1 << Appearance::dark;
        QTest::newRow("after an answer, one note, smallest window") << true << smallest << 1 << Appearance::light;
        QTest::newRow("after an answer, a long list") << true << usual << 12 << Appearance::light;
        QTest::newRow("after an answer, a long list, smallest window") << true << smallest << 12 << Appearance::dark;
    }

    // With the chat open in the dock and the player bar over it, the Home list still shows its title
    // and its first note whole, between the window's top and the bar: in the window's usual size and
    // its smallest, before the chat answered and after, the list short or long.
    void theListKeepsItsTitleAndFirstNoteInView()
    {
        QFETCH(bool, answered);
        QFETCH(QSize, size);
        QFETCH(int, notes);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto served = serveNotesWithATone(notes);
        const QJsonArray &listed = served->listed;
        AudioPlaybackManager &player = *served->player;
        QMainWindow window;
        window.menuBar()->addMenu(u"Kestrelune"_s);
        std::unique_ptr<MainSplitView> frame = m_rig->makeFrame(&player);
        // This reference stays good after the release below: the window then owns the frame, and
        // the container with it. The window is declared after the served notes, so the frame is
        // gone before its player.
        MainContainerView &container = frame->container();
        window.setCentralWidget(frame.release());
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A widget reports focus only in an active window, and the answered rows wait for the
        // composer to have it.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *list = qobject_cast<RecordingListView *>(container.askAIContainer()->content());
        QVERIFY(list != nullptr);
        QTRY_COMPARE(list->rows().size(), listed.size());
        player.playAudioFile(served->tone(), u"note-0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10000);
        player.pause();

        AskAIView *chat = container.askAIContainer()->askAIView();
        QTest::mouseClick(chat->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_VERIFY(container.isAskAIExpanded());
        if (answered) {
            // The composer takes the focus some time after the chat opens, and typing waits for
            // that as a user would.
            QTRY_VERIFY(chat->composer()->textView()->hasFocus());
            QTest::keyClicks(chat->composer()->textView(), u"Who writes the release notes?"_s);
            QTest::keyClick(chat->composer()->textView(), Qt::Key_Return);
            FakeHttpService &chatService = m_rig->askAI.service;
            QTRY_COMPARE(chatService.eventStreams().size(), 1);
            ServerSentEventStream *stream = chatService.eventStreams().constFirst();
            // The answer goes out in one piece, from started to finished, because only the settled
            // chat is measured here. The steps of a growing answer are left to the test of the
            // newest exchange.
            stream->sendRaw(statusBlock(u"started"_s, 17, 0) + contentBlock(u"Ada writes them this time."_s)
                + statusBlock(u"finished"_s, 17, 1));
            stream->end();
            // The stream's end still has to be read by the client; measuring earlier could catch
            // the chat while it is answering.
            QTRY_VERIFY(!container.askAIViewModel().isSending());
        }
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);
        QTest::qWait(300);
        renderScreen(window, appearance,
            u"main-list-title-in-view-%1-%2x%3-%4"_s.arg(answered ? u"answered"_s : u"new-chat"_s)
                .arg(size.width())
                .arg(size.height())
                .arg(notes),
            window.size());

        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        const int shadow = AudioPlayerView::shadowMargin;
        const QRect card
            = framewiththechat::inWindow(*bar, bar->rect().marginsRemoved(QMargins(shadow, shadow, shadow, shadow)));
        const QRect chatCard = framewiththechat::inWindow(*chat, chat->rect().marginsRemoved(AskAIView::shadowMargins));
        QWidget *viewport = list->viewport();
        // The readable part built from this ends at whichever comes first: the viewport's end, the
        // bar or the chat. With the viewport at y 40 and 600 high, bottom() is 639 and its end
        // 640; with the bar's card at 520 and the chat's at 400, the height is 400 - 40 = 360. The
        // 1 is added because bottom() is the last line inside, while the tops of the cards are the
        // first lines outside.
        const QRect shown = framewiththechat::inWindow(*viewport, viewport->rect());
        // What the user sees of the list: the viewport above the bar and the chat's card.
        const QRect readable(shown.left(), shown.top(), shown.width(),
            std::min({ shown.bottom() + 1, card.top(), chatCard.top() }) - shown.top());
        const std::optional<QRect> title = list->titleRect();
        const std::optional<QRect> first = list->rowRect(listed.first().toObject().value(u"id"_s).toString());
        QVERIFY(title.has_value() && first.has_value());
        const auto describe = [](const QRect &rect) {
            return u"%1,%2 %3×%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
        };
        // The rectangles are not cut to the viewport here, unlike in the test of the player bar: a
        // title partly scrolled off the top has to fail.
        for (const auto &[name, rect] : { std::pair(u"the title"_s, framewiththechat::inWindow(*viewport, *title)),
                 std::pair(u"the first note"_s, framewiththechat::inWindow(*viewport, *first)) }) {
            QVERIFY2(readable.contains(rect),
                qPrintable(u"%1 at %2 is not whole in the part of the list the user sees, %3"_s.arg(name)
                               .arg(describe(rect))
                               .arg(describe(readable))));
        }
    }

    void aChatsNewestExchangeStaysInViewAsTheAreaChanges_data()
    {
        QTest::addColumn<QString>("shrunk");
        QTest::addColumn<Appearance>("appearance");
        // The "shrunk" column names what takes height from the message area, and with it the
        // window's first size and the moment the note is played.
        QTest::newRow("the window made smallest, light") << u"window"_s << Appearance::light;
        QTest::newRow("the window made smallest, dark") << u"window"_s << Appearance::dark;
        QTest::newRow("the player bar shown, light") << u"player bar"_s << Appearance::light;
        QTest::newRow("the player bar shown, dark") << u"player bar"_s << Appearance::dark;
    }

    // A chat answered while its message area was taller, then the area made shorter (the window made
    // its smallest, or the player bar shown above the chat): the exchange read stays in view, a new
    // chat's first question and its streamed answer stand in the message area, and so they do once the
    // window is large again; no way down is offered when nothing lies below.
    void aChatsNewestExchangeStaysInViewAsTheAreaChanges()
    {
        QFETCH(QString, shrunk);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto served = serveNotesWithATone(1);
        AudioPlaybackManager &player = *served->player;
        QMainWindow window;
        window.menuBar()->addMenu(u"Kestrelune"_s);
        std::unique_ptr<MainSplitView> frame = m_rig->makeFrame(&player);
        MainContainerView &container = frame->container();
        window.setCentralWidget(frame.release());
        const QSize usual(1000, 720);
        const QSize smallest(800, 680);
        // The window starts large only where making it small is the change under test. In the
        // player bar rows it is small from the start, so the bar alone takes the room.
        window.resize(shrunk == u"window"_s ? usual : smallest);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *list = qobject_cast<RecordingListView *>(container.askAIContainer()->content());
        QVERIFY(list != nullptr);
        QTRY_COMPARE(list->rows().size(), 1);
        // A failed check in a lambda returns from the lambda and not from the test, so the test
        // goes on after the call. The same holds for the other two lambdas, and it is why the test
        // asks currentTestFailed() further down.
        const auto playTheNote = [&player, &served] {
            player.playAudioFile(served->tone(), u"note-0"_s);
            QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10000);
            player.pause();
        };
        // In the window rows the bar is up before the first question, which leaves the resize as
        // the only later change. In the other rows the note is played after the first answer.
        if (shrunk == u"window"_s) {
            playTheNote();
        }

        AskAIView *chat = container.askAIContainer()->askAIView();
        AskAIMessageList *messages = chat->messageList();
        FakeHttpService &chatService = m_rig->askAI.service;
        // Asks one question and streams its answer to the end. The number of streams is read
        // before Return is pressed, so the wait for one more finds this question's own stream, the
        // last in the list. The number in the status blocks follows from that count, 17 for the
        // first question and 18 for the second, and is the same when the answer starts and when it
        // finishes.
        const auto ask = [&](const QString &question, const QStringList &answerSoFar) {
            QTRY_VERIFY(chat->composer()->textView()->hasFocus());
            const qsizetype asked = chatService.eventStreams().size();
            QTest::keyClicks(chat->composer()->textView(), question);
            QTest::keyClick(chat->composer()->textView(), Qt::Key_Return);
            QTRY_COMPARE(chatService.eventStreams().size(), asked + 1);
            ServerSentEventStream *stream = chatService.eventStreams().constLast();
            stream->sendRaw(statusBlock(u"started"_s, 17 + asked, 0));
            // A part is the whole answer so far and not just the new words, since the view is
            // expected to show exactly that part. Waiting for it before sending the next makes the
            // list lay out the answer at each length instead of once at the end.
            for (const QString &part : answerSoFar) {
                stream->sendRaw(contentBlock(part));
                QTRY_COMPARE(messages->rows().constLast()->answerView()->lastText(), std::optional(part));
            }
            stream->sendRaw(statusBlock(u"finished"_s, 17 + asked, 1));
            stream->end();
            QTRY_VERIFY(!container.askAIViewModel().isSending());
        };
        // Settled: the outcome holds once the list and the card have stopped moving.
        const auto inViewAndSettled = [&messages] {
            // Checks twice: the first check waits until the exchange is in view, the second, after
            // a pause and without retrying, finds it still there. An exchange that only passes
            // through the view while things move would satisfy the first alone.
            QTRY_COMPARE(framewiththechat::newestExchangeOutOfView(*messages), QString());
            QTest::qWait(300);
            QCOMPARE(framewiththechat::newestExchangeOutOfView(*messages), QString());
        };
        QTest::mouseClick(chat->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_VERIFY(container.isAskAIExpanded());
        ask(u"Who writes the release notes?"_s, { u"Ada writes them this time."_s });
        // Measured once the first answer is in. The wait below for a smaller height proves that
        // the area really shrank; without it the checks could pass on an unchanged layout.
        const int tallerArea = messages->viewport()->height();
        if (shrunk == u"window"_s) {
            window.resize(smallest);
        } else {
            playTheNote();
        }
        QTRY_VERIFY(messages->viewport()->height() < tallerArea);
        inViewAndSettled();
        // Stops here if the exchange went out of view, so that the failure is not followed by
        // others from the new chat.
        if (QTest::currentTestFailed()) {
            return;
        }

        QTest::mouseClick(chat->newChatButton(), Qt::LeftButton);
        // The old row has to be gone first: the next question looks for its answer in the last
        // row, which could still be the old exchange.
        QTRY_VERIFY(messages->rows().isEmpty());
        const QString answer = u"We agreed to move the launch to May, with Dana on the budget."_s;
        // Grows the answer in three steps, the first being "We agreed to move th", to see that the
        // list follows an answer that gets taller in an area that is already short.
        ask(u"What did we agree about the launch?"_s, { answer.left(20), answer.left(40), answer });
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);
        // The new chat holds its own exchange alone, so the last row and the first row used below
        // are the same.
        QCOMPARE(messages->rows().size(), 1);
        inViewAndSettled();
        const QImage image = renderScreen(window, appearance,
            u"main-chat-first-exchange-%1-smaller"_s.arg(QString(shrunk).replace(u' ', u'-')), window.size());
        const QRect question = framewiththechat::inWindow(
            *messages->rows().constFirst(), messages->rows().constFirst()->questionBubbleRect());
        // A bubble can have the right place and still be unpainted, so more than 0.05 of its area
        // has to be drawn over the background.
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground,
                     QRect(question.topLeft() * image.devicePixelRatio(), question.size() * image.devicePixelRatio()))
                > 0.05,
            "the question rendered blank");
        // Only the window rows go on to the way back, as the player bar stays up in the others. A
        // failure so far also ends the test here.
        if (QTest::currentTestFailed() || shrunk != u"window"_s) {
            return;
        }

        // As with the shrinking, the height is noted first, so the last check starts only after
        // the area has really grown.
        const int shorterArea = messages->viewport()->height();
        window.resize(usual);
        QTRY_VERIFY(messages->viewport()->height() > shorterArea);
        inViewAndSettled();
    }
};

// The class has Q_OBJECT in a .cpp, so moc's output for it is included right after this line.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MainFrameWithTheChatTest)
#include "MainFrameWithTheChatTest.moc"
