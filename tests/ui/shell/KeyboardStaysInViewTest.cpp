#include "SignedInFrameRig.h"
#include "model/AttachmentAPI.h"
#include "notes/NavigationCoordinator.h"
#include "support/KeyboardTyping.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivateXServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "support/UserClicks.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIView.h"
#include "ui/notes/AudioPlayerView.h"
#include "ui/notes/MacNotesDetailAudioPlayerView.h"
#include "ui/notes/MacSearchView.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/SharedAudioPlayerControls.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace staysinview {

// A processed note of the service: "Standup" in its title, with the user's notes and a second of audio.
QJsonObject standup(const QString &id, int day)
{
    QJsonObject note = detailJSON(id, u"2024-05-%1T09:05:00Z"_s.arg(day, 2, 10, QChar(u'0')), 15);
    note.insert(u"is_processed"_s, true);
    note.insert(u"recording_type"_s, 1);
    note.insert(u"title"_s, u"Standup "_s + id);
    note.insert(u"transcript"_s, u"We went through the launch checklist."_s);
    note.insert(u"duration"_s, 2000);
    AttachmentAPI notes;
    notes.id = day;
    notes.type = AttachmentType::added_note;
    notes.description = u"- launch plan"_s;
    notes.created_at = u"2024-05-01T09:05:00Z"_s;
    note.insert(u"attachments"_s, QJsonArray { notes.toJSON() });
    return note;
}

QString describe(const QWidget *widget)
{
    if (widget == nullptr) {
        return u"nothing"_s;
    }
    const QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
    return QString::fromLatin1(widget->metaObject()->className()) + u" \""_s + name + u"\""_s;
}

// The signed-in frame over three notes of the service with a second of audio each, the application's
// player, and the display's keyboard; made per test, on a system bus the test class started.
struct NotesFrame {
    explicit NotesFrame(PrivateSystemBus &bus)
        : rig(std::make_unique<SignedInFrameRig>(bus))
        , keyboard(std::make_unique<XTestKeyboard>(qgetenv("DISPLAY")))
    {
    }

    // Home lists three notes, which the copy of every note holds too; each note's audio is a tone.
    void serveThreeNotes()
    {
        QJsonArray notes;
        int day = 3;
        for (const QString &id : { u"n1"_s, u"n2"_s, u"n3"_s }) {
            notes.append(standup(id, day--));
        }
        FakeHttpService &api = rig->recording.api;
        api.route("GET", u"/api/recordings"_s).respond(jsonBody(page(notes, false, 1)));
        api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(notes));
        const QString tone = audio.filePath(u"tone.m4a"_s);
        writeToneM4A(tone, 2.0);
        QFile file(tone);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sound = file.readAll();
        for (const QJsonValue &note : std::as_const(notes)) {
            const QString id = note.toObject().value(u"id"_s).toString();
            api.route("GET", u"/api/recordings/"_s + id).respond(HttpResponse::json(note.toObject()));
            api.route("GET", u"/api/recordings/%1/signed-url"_s.arg(id))
                .respond(HttpResponse::json(
                    QJsonObject { { u"url"_s, api.url(u"/media/%1.m4a?X-Signature=s"_s.arg(id)).toString() } }));
            api.route("GET", u"/media/%1.m4a"_s.arg(id)).respond(HttpResponse::of(200, sound, "audio/mp4"));
        }
    }

    // The frame with the application's player, its note screens playing through it, shown and active
    // once Home lists the notes and this computer holds them.
    [[nodiscard]] std::unique_ptr<MainSplitView> show()
    {
        serveThreeNotes();
        const RecordingViewModel::Dependencies &services = rig->recorder().dependencies();
        player = std::make_unique<AudioPlaybackManager>(AudioPlaybackManager::Dependencies {
            { services.recordingService, services.recordingsRepository, services.activeRecordingSessionStore, nullptr },
            audio.filePath(u"player"_s), nullptr });
        MainContainerView::Dependencies frame = rig->dependencies();
        frame.recordingsDBRepository = std::make_shared<RecordingsDBRepositoryImpl>(
            rig->recording.databaseManager->databaseQueue(), nullptr, rig->recording.log.logger());
        frame.audioPlaybackManager = player.get();
        frame.makeAudioPlayer = [manager = player.get(), sessions = services.activeRecordingSessionStore](
                                    const Recording &recording, QWidget *parent) -> QWidget * {
            return new MacNotesDetailAudioPlayerView(recording, *manager, sessions, parent);
        };
        auto shown = std::make_unique<MainSplitView>(std::move(frame));
        shown->resize(1000, 720);
        shown->show();
        if (!QTest::qWaitForWindowExposed(shown.get())
            || !activateWindow(QProcessEnvironment::systemEnvironment(), QString::number(shown->winId()))
            || !QTest::qWaitForWindowActive(shown.get())) {
            qFatal("the frame never became active");
        }
        auto *list = shown->findChild<RecordingListView *>();
        const std::shared_ptr<RecordingsRepository> repository = rig->recording.dependencies.recordingsRepository;
        if (!QTest::qWaitFor([list] { return list->rows().size() == 3; })
            || !QTest::qWaitFor([&repository] { return repository->lastDatabaseSyncAt().has_value(); })) {
            qFatal("Home did not list the notes");
        }
        return shown;
    }

    // Tab, or Shift+Tab, through the display's keyboard until the widget has the keyboard.
    [[nodiscard]] bool tabTo(const QWidget *widget, bool backwards = false)
    {
        for (int presses = 0; QApplication::focusWidget() != widget; ++presses) {
            if (presses == 40) {
                return false;
            }
            const QWidget *before = QApplication::focusWidget();
            keyboard->tap(backwards ? QList<quint32> { XK_Shift_L, XK_Tab } : QList<quint32> { XK_Tab });
            if (!QTest::qWaitFor([before] { return QApplication::focusWidget() != before; })) {
                return false;
            }
        }
        return true;
    }

    // A click through the X server at the point of the widget, one pixel aside where the pointer already
    // rests: xdotool waits for the pointer to move, which it would not.
    [[nodiscard]] static bool click(QWidget &widget, QPoint point)
    {
        return clickAsUser(widget, widget.mapToGlobal(point) == QCursor::pos() ? point + QPoint(1, 0) : point);
    }

    // Presses the button as the user does: a click through the X server, or Tab to it and Return.
    [[nodiscard]] bool press(QAbstractButton &button, bool byKeys, bool backwards = false)
    {
        if (!byKeys) {
            return click(button, button.rect().center());
        }
        if (!tabTo(&button, backwards)) {
            return false;
        }
        keyboard->tap({ XK_Return });
        return true;
    }

    // The note playing from its start, then paused: the player bar stands over the screen, still.
    void playThenPause(const QString &id)
    {
        player->playRecording(id);
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 10000);
        player->pause();
        QTRY_VERIFY(!player->isPlaying());
    }

    std::unique_ptr<SignedInFrameRig> rig;
    std::unique_ptr<XTestKeyboard> keyboard;
    QTemporaryDir audio;
    std::unique_ptr<AudioPlaybackManager> player;
};

} // namespace staysinview

// A click or a key on a control that hides it, or that chooses what is already chosen, leaves the
// keyboard where the user sees it on the same screen, as a person meets it: clicks and keys through
// the X server on a display of the class's own.
class KeyboardStaysInViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<staysinview::NotesFrame> m_frame;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()
            || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("dbus-daemon or xdotool is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_frame = std::make_unique<staysinview::NotesFrame>(*m_bus);
        QVERIFY(m_frame->keyboard->isOpen());
    }

    void cleanup()
    {
        QApplication::setPalette(paletteFor(Appearance::light));
        m_frame.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    void searchChosenAgainKeepsTheKeysInTheField_data()
    {
        QTest::addColumn<QString>("typedBefore");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("empty field, clicked, light") << QString() << false << Appearance::light;
        QTest::newRow("with a query, clicked, dark") << u"stand"_s << false << Appearance::dark;
        QTest::newRow("with a query, by keys, light") << u"stand"_s << true << Appearance::light;
    }

    // On Search, with or without a query, "Search" chosen again in the sidebar leaves the keyboard in the
    // field with its text, as the first choice does: what is typed next goes on the query, and Down, Down,
    // Return open the second result, not the sidebar's Meetings.
    void searchChosenAgainKeepsTheKeysInTheField()
    {
        QFETCH(QString, typedBefore);
        QFETCH(bool, byKeys);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto frame = m_frame->show();
        MainContainerView &container = frame->container();
        QAbstractButton *searchRow = container.sideMenu()->row(SideMenuDestination::search);
        QVERIFY(staysinview::NotesFrame::click(*searchRow, searchRow->rect().center()));
        QTRY_COMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
        auto *search = qobject_cast<MacSearchView *>(container.detail());
        QVERIFY(search != nullptr);
        QLineEdit *field = search->header()->input()->field();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        typeOnDisplay(*m_frame->keyboard, typedBefore);
        QTRY_COMPARE(field->text(), typedBefore);

        QVERIFY(m_frame->press(*searchRow, byKeys, true));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QCOMPARE(container.detail(), search);
        QCOMPARE(field->text(), typedBefore);
        const QImage shown = renderScreen(*frame, appearance, u"search-chosen-again"_s, frame->size());
        QVERIFY2(drawnShare(shown, SemanticColors::forAppearance(appearance).windowBackground, shown.rect()) > 0.002,
            "the search screen rendered blank");

        typeOnDisplay(*m_frame->keyboard, u"standup"_s.mid(typedBefore.size()));
        QTRY_VERIFY2(field->text() == u"standup"_s,
            qPrintable(u"the field reads \"%1\"; the keyboard is on %2"_s.arg(
                field->text(), staysinview::describe(QApplication::focusWidget()))));
        QTRY_COMPARE(search->rows().size(), 3);
        m_frame->keyboard->tap({ XK_Down });
        m_frame->keyboard->tap({ XK_Down });
        m_frame->keyboard->tap({ XK_Return });
        QTRY_COMPARE(container.navigationCoordinator().path().size(), 1);
        QCOMPARE(container.navigationCoordinator().path().constFirst().recording.id, search->rows().at(1)->result().id);
        QCOMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
    }

    void clearingTheSearchKeepsTheKeysInTheField_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("clicked") << false;
        QTest::newRow("by keys") << true;
    }

    // Search's Clear, clicked or reached by Tab and pressed with Return, empties the field and hides
    // itself: the keyboard stays in the field for the next query, not on the sidebar.
    void clearingTheSearchKeepsTheKeysInTheField()
    {
        QFETCH(bool, byKeys);
        const auto frame = m_frame->show();
        MainContainerView &container = frame->container();
        QAbstractButton *searchRow = container.sideMenu()->row(SideMenuDestination::search);
        QVERIFY(staysinview::NotesFrame::click(*searchRow, searchRow->rect().center()));
        QTRY_COMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
        auto *search = qobject_cast<MacSearchView *>(container.detail());
        QVERIFY(search != nullptr);
        QLineEdit *field = search->header()->input()->field();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        typeOnDisplay(*m_frame->keyboard, u"stand"_s);
        QTRY_COMPARE(search->rows().size(), 3);

        QAbstractButton *clear = search->header()->clearButton();
        QVERIFY(m_frame->press(*clear, byKeys));
        QTRY_VERIFY(field->text().isEmpty());
        QVERIFY(!clear->isVisible());
        QTRY_VERIFY2(QApplication::focusWidget() == field,
            qPrintable(u"the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        typeOnDisplay(*m_frame->keyboard, u"standup"_s);
        QTRY_COMPARE(field->text(), u"standup"_s);
        QTRY_COMPARE(search->rows().size(), 3);
    }

    void closingTheChatLeavesTheKeysOnTheAskBar_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // The chat on Home opened from its "Ask anything" bar and closed by its × with the keys, the player bar
    // standing by: the keyboard is back on the bar, and what is typed next opens the chat with it.
    void closingTheChatLeavesTheKeysOnTheAskBar()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto frame = m_frame->show();
        m_frame->playThenPause(u"n1"_s);
        MainContainerView &container = frame->container();
        QTRY_VERIFY(container.playerBar() != nullptr && container.playerBar()->isVisible());
        AskAIView *chat = container.askAIContainer()->askAIView();
        QAbstractButton *bar = chat->collapsedDock()->openButton();
        QVERIFY(m_frame->press(*bar, true));
        QTRY_VERIFY(chat->isExpanded());
        QTRY_VERIFY(chat->isAncestorOf(QApplication::focusWidget()));
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);

        QVERIFY(m_frame->press(*chat->closeButton(), true, true));
        QTRY_VERIFY(!chat->isExpanded());
        QTRY_VERIFY2(QApplication::focusWidget() == bar,
            qPrintable(u"the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        const QImage shown = renderScreen(*frame, appearance, u"home-chat-closed-by-keys"_s, frame->size());
        QVERIFY2(drawnShare(shown, SemanticColors::forAppearance(appearance).windowBackground, shown.rect()) > 0.002,
            "Home rendered blank");

        typeOnDisplay(*m_frame->keyboard, u"budget"_s);
        QTRY_VERIFY(chat->isExpanded());
        QTRY_COMPARE(container.askAIViewModel().inputText(), u"budget"_s);
    }

    // With an answered question in Home's chat, New chat pressed by keys hides itself: the keyboard goes to
    // where the next question is typed, not to the button beside it, where letters do nothing.
    void aNewChatByKeysLeavesTheKeysWhereTheQuestionIsTyped()
    {
        const auto frame = m_frame->show();
        MainContainerView &container = frame->container();
        AskAIView *chat = container.askAIContainer()->askAIView();
        QVERIFY(m_frame->press(*chat->collapsedDock()->openButton(), true));
        QTRY_VERIFY(chat->isExpanded());
        QTRY_COMPARE(chat->expansionAnimation()->state(), QAbstractAnimation::Stopped);
        QTRY_COMPARE(QApplication::focusWidget(), chat->composer()->textView());
        typeOnDisplay(*m_frame->keyboard, u"who writes the notes"_s);
        m_frame->keyboard->tap({ XK_Return });
        FakeHttpService &answers = m_frame->rig->askAI.service;
        QTRY_COMPARE(answers.eventStreams().size(), 1);
        ServerSentEventStream *stream = answers.eventStreams().constFirst();
        stream->sendRaw(
            statusBlock(u"started"_s, 17, 0) + contentBlock(u"Ada writes them."_s) + statusBlock(u"finished"_s, 17, 1));
        stream->end();
        QTRY_VERIFY(!container.askAIViewModel().isSending());
        QTRY_VERIFY(chat->newChatButton()->isVisible());

        QVERIFY(m_frame->press(*chat->newChatButton(), true, true));
        QTRY_VERIFY(!chat->newChatButton()->isVisible());
        QTRY_VERIFY2(QApplication::focusWidget() == chat->composer()->textView(),
            qPrintable(u"the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        typeOnDisplay(*m_frame->keyboard, u"budget"_s);
        QTRY_COMPARE(container.askAIViewModel().inputText(), u"budget"_s);
    }

    void closingThePlayerBarLeavesTheKeysOnTheScreen_data()
    {
        QTest::addColumn<SideMenuDestination>("destination");
        QTest::newRow("Home") << SideMenuDestination::home;
        QTest::newRow("Search") << SideMenuDestination::search;
    }

    // The player bar closed by its × with the keys: the keyboard is on the screen below it, Home's notes or
    // Search's field with its query, not on the sidebar.
    void closingThePlayerBarLeavesTheKeysOnTheScreen()
    {
        QFETCH(SideMenuDestination, destination);
        const auto frame = m_frame->show();
        MainContainerView &container = frame->container();
        QWidget *place = container.detail();
        if (destination == SideMenuDestination::search) {
            QAbstractButton *searchRow = container.sideMenu()->row(SideMenuDestination::search);
            QVERIFY(staysinview::NotesFrame::click(*searchRow, searchRow->rect().center()));
            QTRY_COMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
            auto *search = qobject_cast<MacSearchView *>(container.detail());
            QVERIFY(search != nullptr);
            place = search->header()->input()->field();
            QTRY_COMPARE(QApplication::focusWidget(), place);
            typeOnDisplay(*m_frame->keyboard, u"stand"_s);
            QTRY_COMPARE(search->rows().size(), 3);
        }
        m_frame->playThenPause(u"n1"_s);
        AudioPlayerView *bar = container.playerBar();
        QTRY_VERIFY(bar != nullptr && bar->isVisible());
        auto *controls = bar->findChild<SharedAudioPlayerControls *>();
        QVERIFY(controls != nullptr);

        QVERIFY(m_frame->press(*controls->closeButton(), true));
        QTRY_VERIFY(!bar->isVisible());
        QTRY_VERIFY2(QApplication::focusWidget() == place,
            qPrintable(u"the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        if (destination == SideMenuDestination::search) {
            typeOnDisplay(*m_frame->keyboard, u"up"_s);
            QTRY_COMPARE(qobject_cast<QLineEdit *>(place)->text(), u"standup"_s);
        }
    }

    void thePlayersCloseLeavesTheKeysOnPlay_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("clicked, light") << false << Appearance::light;
        QTest::newRow("clicked, dark") << false << Appearance::dark;
        QTest::newRow("by keys, light") << true << Appearance::light;
        QTest::newRow("by keys, dark") << true << Appearance::dark;
    }

    // On a note's Notes tab, ▶ in the header and then the player's ×: the keyboard is on ▶, the control
    // that brings the player back, where letters and Down do nothing; Return plays the note again and
    // the keyboard goes on to the player's play and pause. The user's notes are as they were.
    void thePlayersCloseLeavesTheKeysOnPlay()
    {
        QFETCH(bool, byKeys);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto frame = m_frame->show();
        MainContainerView &container = frame->container();
        auto *list = qobject_cast<RecordingListView *>(container.detail());
        QVERIFY(list != nullptr);
        QVERIFY(staysinview::NotesFrame::click(*list->viewport(), list->rowRect(u"n2"_s).value_or(QRect()).center()));
        QTRY_VERIFY(container.noteDetail() != nullptr && container.noteDetail()->isVisible());
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QTRY_VERIFY(screen->tabBar()->button(u"Notes"_s) != nullptr);
        QAbstractButton *notesTab = screen->tabBar()->button(u"Notes"_s);
        // The bar grows in with the note's details.
        QTRY_COMPARE(notesTab->height(), notesTab->sizeHint().height());
        QVERIFY(staysinview::NotesFrame::click(*notesTab, notesTab->rect().center()));
        QTRY_COMPARE(screen->selectedTab(), MacNotesDetailView::NotesTab::notes);
        const QString notes = screen->viewModel().notesDraft();
        QCOMPARE(notes, u"- launch plan"_s);

        auto *header = screen->audioPlayerSlot()->findChild<MacNotesDetailAudioPlayerView *>();
        QVERIFY(header != nullptr);
        QAbstractButton *play = header->playButton();
        QTRY_VERIFY(play->isVisible());
        QVERIFY(staysinview::NotesFrame::click(*play, play->rect().center()));
        SharedAudioPlayerControls *controls = header->controls();
        QTRY_VERIFY(controls->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_frame->player->isPlaying(), 10000);
        QVERIFY(m_frame->press(*controls->closeButton(), byKeys, true));
        QTRY_VERIFY(play->isVisible());
        QTRY_VERIFY2(QApplication::focusWidget() == play,
            qPrintable(u"the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        const QImage shown = renderScreen(
            *frame, appearance, u"note-player-closed-by-"_s + (byKeys ? u"keys"_s : u"click"_s), frame->size());
        QVERIFY2(drawnShare(shown, SemanticColors::forAppearance(appearance).windowBackground, shown.rect()) > 0.002,
            "the note screen rendered blank");

        typeOnDisplay(*m_frame->keyboard, u"xyz"_s);
        m_frame->keyboard->tap({ XK_Down });
        QTest::qWait(200);
        QVERIFY2(QApplication::focusWidget() == play,
            qPrintable(
                u"after letters and Down the keyboard is on "_s + staysinview::describe(QApplication::focusWidget())));
        m_frame->keyboard->tap({ XK_Return });
        QTRY_VERIFY_WITH_TIMEOUT(m_frame->player->isPlaying(), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), controls->playPauseButton());
        QCOMPARE(screen->viewModel().notesDraft(), notes);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(KeyboardStaysInViewTest)
#include "KeyboardStaysInViewTest.moc"
