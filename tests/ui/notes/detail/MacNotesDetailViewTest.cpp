/*
 * Puts the note screen in a real window and checks what it shows, which requests it sends and
 * where the keyboard ends up. init() builds the account, the view models and a clock moved by
 * hand; makeScreen pushes a note onto the navigation path and hands all of this to the view. A
 * test sets the service's answer for a route before the action that needs it, advances the clock
 * to release a delayed save, and moves animations to chosen times. The view holds raw pointers to
 * several models, so a test keeps it in a local that is gone before cleanup() frees them.
 */
#include "ui/notes/detail/MacNotesDetailView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/APIClient.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "notes/AICreationViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "recordings/CreationService.h"
#include "recordings/FirebaseManager.h"
#include "support/AccountsTestHarness.h"
#include "support/AskAITestSupport.h"
#include "support/KeyboardTyping.h"
#include "support/ManualClock.h"
#include "support/PrivateXServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/SmallFileSystem.h"
#include "support/TestMain.h"
#include "support/UserClicks.h"
#include "ui/EditorTextView.h"
#include "ui/MarkownEditView.h"
#include "ui/PaneMotion.h"
#include "ui/PlainTextEditView.h"
#include "ui/SummaryStateRow.h"
#include "ui/ToastViewModel.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/notes/MacNotesDetailShareControl.h"
#include "ui/notes/detail/MacNotesDetailHelpers.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacShareMenuView.h"
#include "ui/notes/detail/PaintedButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <unistd.h>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using NotesTab = MacNotesDetailView::NotesTab;

// Builds a complete note under one id. Local and service id are the same, so the id given here
// also decides which routes the screen will call: "meeting" leads to /api/recordings/meeting
// whatever the type is.
Recording noteOf(const QString &id, qint64 type, bool processed)
{
    // A fixed time in UTC, earlier on the same day as the "now" makeScreen supplies, so date texts
    // don't depend on when or where the test runs.
    Recording note(id, QDateTime(QDate(2024, 5, 3), QTime(9, 5), Qt::UTC));
    note.recordingId = id;
    note.recording_type = type;
    note.isProcessed = processed;
    // Above the 180'000 limit, so an unprocessed note is long by default; tests about the short
    // prompt set their own duration.
    note.duration = 240'000;
    note.title = u"Quarterly planning with design"_s;
    note.transcript = u"We walked through the onboarding flow and agreed to ship it next sprint. Ana takes the "
                      u"release notes, Ben the migration checklist, and the copy review moves to Tuesday."_s;
    // Only a meeting gets a summary. A test that needs a memo with one builds a meeting first and
    // changes its type afterwards.
    if (type == 2) {
        AICreationResponse summary;
        // The id under which a changed summary would be saved, as in /api/ai-create/41.
        summary.id = 41;
        summary.type = u"team-summary"_s;
        summary.content.data = CreationData { u"## Decisions\n- Ship the onboarding flow next sprint\n- Copy review "
                                              u"moves to Tuesday\n\n## Owners\n- **Ana**: release notes\n- **Ben**: "
                                              u"migration checklist"_s };
        note.creations = QList<AICreationResponse> { summary };
    }
    return note;
}

// The red line under a pane that names what is wrong with it, once the pane has been built.
QLabel *errorLine(const QWidget &screen, const QString &text)
{
    for (QLabel *label : screen.findChildren<QLabel *>()) {
        // Compares the text only and ignores visibility: callers need the label while it is
        // hidden, to check that it stays so. The screen keeps ownership of it.
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// The pane of the tab content that names itself so.
QWidget *paneNamed(const MacNotesDetailView &screen, const QString &name)
{
    for (QWidget *widget : screen.tabContent()->findChildren<QWidget *>()) {
        // Finds hidden panes too, so a caller checks isVisible() separately.
        if (widget->accessibleName() == name) {
            return widget;
        }
    }
    return nullptr;
}

// How present a pane is drawn: 1 at rest, less while it comes in.
qreal presenceOf(const QWidget &pane)
{
    // A pane at rest has no effect at all, as the effect is taken off when its motion ends. A
    // missing effect therefore means fully present.
    const auto *effect = qobject_cast<const PresenceEffect *>(pane.graphicsEffect());
    return effect != nullptr ? effect->presence() : 1.0;
}

// Runs every motion of the screen, panes and pictures of panes gone alike, to its end at once.
void finishMotions(const MacNotesDetailView &screen)
{
    // Collected before any of them is moved, and held by QPointer: an animation that is deleted or
    // stopped because an earlier one ended is passed over in the loop below instead of being
    // touched.
    QList<QPointer<QVariantAnimation>> running;
    // The name keeps animations that aren't pane motions out of it.
    for (QVariantAnimation *animation : screen.findChildren<QVariantAnimation *>(u"presence"_s)) {
        if (animation->state() == QAbstractAnimation::Running) {
            running.append(animation);
        }
    }
    for (const QPointer<QVariantAnimation> &animation : running) {
        if (animation && animation->state() == QAbstractAnimation::Running) {
            // Reaching the full duration ends the animation through its normal path, so whatever
            // is connected to its end runs as it would after real time.
            animation->setCurrentTime(animation->duration());
        }
    }
}

// Lays the screen out as its next turn of the event loop would, without letting any motion run on.
void layOut()
{
    // A null receiver with one event type delivers the pending layout requests of all widgets and
    // nothing else. Running the event loop instead would let timers fire and the animations
    // advance.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A meeting the service is still working on: no title, no summary, at the stage of its key topics.
Recording processingMeeting(ActiveRecordingSessionStore &sessions)
{
    // Starts from a finished meeting and takes away what the service has yet to deliver. The
    // session must be in the store before the screen is made, so that the screen opens on the
    // checklist.
    Recording note = noteOf(u"meeting"_s, 2, false);
    note.creations.reset();
    note.title.reset();
    ActiveRecordingSession session;
    // The store is keyed by the note's id; the session repeats it, and both must be the same.
    session.localId = note.id;
    session.uploadCompleted = true;
    session.summaryStage = ActiveRecordingSummaryStage::identifyingKeyTopics;
    sessions.insertSession(note.id, session);
    return note;
}

// Kept where the issue's screenshots are looked at, beside the copy of the test run.
void keepShot(const QImage &image, const QString &name, Appearance appearance)
{
    const QString folder = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
    // Without the variable no file is written, so an ordinary run leaves nothing behind. With it,
    // a name such as "note-detail-summary-rising" in light looks ends up as
    // "note-detail-summary-rising-light.png".
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(u"%1/%2-%3.png"_s.arg(folder, name, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
}

} // namespace

// The note screen against the real repository, share model and sign-in model on the loopback service:
// what it shows in each state, Escape, the share popover, delete and the processing request.
class MacNotesDetailViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

    std::unique_ptr<AuthHarness> m_harness;
    // The screen gets this, the navigation, the toasts and the creation model as raw pointers;
    // this class owns them and frees them in cleanup().
    std::unique_ptr<AuthViewModel> m_auth;
    // One clock for the screen, the toasts and the creation model: advancing it moves the delays
    // of all of them together.
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<NavigationCoordinator> m_navigation;
    std::unique_ptr<ToastViewModel> m_toasts;
    // Not rebuilt in init(), unlike the models around it: one rig serves the whole class.
    AskAIConversationRig m_askAI;
    std::shared_ptr<APIClient> m_apiClient;
    std::unique_ptr<AICreationViewModel> m_creation;

    // Builds the screen as the app would open it. The caller owns the result and must let go of it
    // before cleanup(). Without a player factory the top bar has no audio controls.
    [[nodiscard]] std::unique_ptr<MacNotesDetailView> makeScreen(
        const Recording &note, std::function<QWidget *(const Recording &, QWidget *)> makeAudioPlayer = {})
    {
        // With the note pushed, a path of size 1 means the user is still on the note and an empty
        // path means the screen has been left; many tests rely on this.
        m_navigation->pushNotes(note);
        MacNotesDetailView::Dependencies dependencies;
        dependencies.authViewModel = m_auth.get();
        dependencies.navigationCoordinator = m_navigation.get();
        dependencies.toastViewModel = m_toasts.get();
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.pendingNoteEdits = m_pendingNoteEdits;
        dependencies.aiCreationViewModel = m_creation.get();
        dependencies.appLogger = m_logger;
        dependencies.clock = m_clock;
        // A constant, so that times shown relative to now stay the same from run to run.
        dependencies.now = [] { return QDateTime(QDate(2024, 5, 3), QTime(18, 0), Qt::UTC); };
        dependencies.webAppURL = u"https://app.example"_s;
        // Copying does nothing here, which keeps the system clipboard out of the tests.
        dependencies.writeClipboard = [](const QString &) {};
        dependencies.shareServices = { m_service, m_repository };
        dependencies.askAI = m_askAI.viewModelDependencies();
        dependencies.makeAudioPlayer = std::move(makeAudioPlayer);
        return std::make_unique<MacNotesDetailView>(note, std::move(dependencies));
    }

    // Types into the title while the service refuses the save with `answer`, until the screen says so.
    void failTitleSave(MacNotesDetailView &screen, const HttpResponse &answer = HttpResponse::of(500))
    {
        // The route is that of the id "meeting", so the note on the screen must have been made
        // with that id, whatever its type.
        m_api->route("PATCH", u"/api/recordings/meeting"_s).respond(answer);
        auto *title = screen.titlePane()->findChild<QPlainTextEdit *>();
        // A check that fails here returns from this helper alone; the failure is recorded, and the
        // calling test goes on.
        QVERIFY(title != nullptr);
        title->setFocus();
        // The words go behind the existing title, which gives "Quarterly planning with design and
        // copy", the text callers compare with.
        title->moveCursor(QTextCursor::End);
        QTest::keyClicks(title, u" and copy"_s);
        // Typing only schedules a save. Nothing is sent until the clock has passed saveDelay, so
        // the refusal can't arrive before this line.
        m_clock->advance(MacNotesDetailViewModel::saveDelay);
        QTRY_VERIFY(screen.saveFailureLine()->isVisible());
        // Leaves the new line at rest, so that later clicks and pictures find the layout settled.
        finishMotions(screen);
    }

    static void show(MacNotesDetailView &screen)
    {
        // Above the screen's minimum of 700 by 500, and the same size as the pictures in
        // rendersEveryState.
        screen.resize(1000, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }

private Q_SLOTS:
    void init()
    {
        // Comes first: the loopback service, the realtime database, the repository and the logger
        // used below belong to the fixture.
        setUpFixture();
        // The palette and the locale are global to the application, so each test sets them again
        // instead of taking what an earlier one left.
        QApplication::setPalette(paletteFor(Appearance::light));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_harness = std::make_unique<AuthHarness>();
        m_harness->signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s));
        m_auth = m_harness->makeViewModel();
        m_clock = std::make_shared<ManualClock>();
        m_navigation = std::make_unique<NavigationCoordinator>();
        m_toasts = std::make_unique<ToastViewModel>(m_clock);
        // Calls go to the loopback service, and the token provider returns a fixed value at once,
        // so no request waits for a sign-in.
        m_apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"b"_s; });
        // The realtime database is the loopback one as well, so a test can announce a processing
        // status itself with setValue.
        RealtimeDatabaseConfiguration realtime;
        realtime.databaseURL = m_realtime->url();
        AICreationViewModel::Dependencies creation;
        creation.creationService = std::make_shared<CreationService>(
            m_apiClient, std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(realtime)));
        creation.recordingsRepository = m_repository;
        creation.appLogger = m_logger;
        creation.clock = m_clock;
        m_creation = std::make_unique<AICreationViewModel>(std::move(creation));
        // One answer for each note id the tests open, since the share control asks who the note is
        // shared with. Each note has one accepted person; without that, the control would not come
        // to read "Shared" and the share popover would list nobody.
        for (const QString &id : { u"meeting"_s, u"memo"_s, u"saved"_s, u"seven"_s }) {
            m_api->route("GET", u"/api/shared-users/"_s + id)
                .respond(HttpResponse::json(QJsonObject { { u"users"_s,
                    QJsonArray { QJsonObject { { u"email"_s, u"ben@example.com"_s }, { u"name"_s, u"Ben Ortiz"_s },
                        { u"status"_s, u"accepted"_s } } } } }));
        }
    }

    void cleanup()
    {
        // Tests in dark looks change the palette of the whole application, so it is put back here.
        QApplication::setPalette(paletteFor(Appearance::light));
        // Users go before what they use: the creation model before its API client, the view model
        // for sign-in before its harness, and the fixture with the repository last.
        m_toasts.reset();
        m_creation.reset();
        m_apiClient.reset();
        m_navigation.reset();
        m_auth.reset();
        m_harness.reset();
        tearDownFixture();
    }

    void opensOnTheTabOfItsType_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<NotesTab>("opening");
        // The bar is shown only when there is more than one tab to choose from. Among these types
        // that is the meeting, with Summary and Transcript.
        QTest::addColumn<bool>("showsTabBar");
        QTest::newRow("meeting") << qint64(2) << NotesTab::summary << true;
        QTest::newRow("memo") << qint64(1) << NotesTab::transcript << false;
        QTest::newRow("type 7") << qint64(7) << NotesTab::summary << false;
    }

    // A single tab gives way to a 24-point gap instead of a bar.
    void opensOnTheTabOfItsType()
    {
        QFETCH(qint64, type);
        QFETCH(NotesTab, opening);
        QFETCH(bool, showsTabBar);
        // The id stays "meeting" for each type, because that id has a sharing route.
        const auto screen = makeScreen(noteOf(u"meeting"_s, type, true));
        show(*screen);
        QCOMPARE(screen->selectedTab(), opening);
        QCOMPARE(screen->tabBar()->isVisible(), showsTabBar);
    }

    // The chat about the note is docked below the column, scoped to the note, without the history
    // of other threads.
    void docksTheAskAIChatAboutTheNote()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        AskAIContainerView *chat = screen->askAIContainer();
        QVERIFY(chat && chat->isVisible());
        // The scope is checked in both places that hold it: the container's configuration and the
        // view model that talks to the assistant.
        QCOMPARE(chat->configuration().recordingId, std::optional(u"meeting"_s));
        QCOMPARE(screen->askAIViewModel().recordingId(), std::optional(u"meeting"_s));
        QVERIFY(!chat->configuration().showsHistoryMenu && !chat->configuration().allowsNewThreadCreation);
        QCOMPARE(chat->currentLayout(), AskAIContainerView::Layout::bottomDock);
        QVERIFY(chat->bottomInset() > 0);
    }

    void aTabClickSelectsItAndBlankNotesLoseTheirTab()
    {
        Recording note = noteOf(u"meeting"_s, 2, true);
        const auto screen = makeScreen(note);
        // A draft that isn't blank is what brings up the third tab; the note itself carries no
        // notes.
        screen->viewModel().setNotesDraft(u"- call the garage"_s);
        show(*screen);
        QCOMPARE(screen->availableNotesTabs(),
            (QList<NotesTab> { NotesTab::summary, NotesTab::transcript, NotesTab::notes }));
        screen->tabBar()->button(u"Notes"_s)->click();
        QCOMPARE(screen->selectedTab(), NotesTab::notes);
        // Blanking the draft removes the tab that is selected at that moment. The selection must
        // not stay on a tab that is gone, so it falls back to Summary, the meeting's opening tab.
        screen->viewModel().setNotesDraft(u"   "_s);
        QCOMPARE(screen->selectedTab(), NotesTab::summary);
        QVERIFY(!screen->tabBar()->button(u"Notes"_s));
    }

    // Each editor of the note reached by Tab shows the keyboard's ring around it, as the title does, in both
    // looks; Tab and Shift+Tab then move on from it and leave its text as it was.
    void eachEditorShowsTheKeyboardRingAndLetsTabMoveOn_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<Appearance>("appearance");
        // Three editors in two looks make six rows, since the ring's colours have to stand out
        // against both backgrounds.
        for (const QString &tab : { u"Summary"_s, u"Transcript"_s, u"Notes"_s }) {
            QTest::addRow("%s, light", qPrintable(tab)) << tab << Appearance::light;
            QTest::addRow("%s, dark", qPrintable(tab)) << tab << Appearance::dark;
        }
    }

    void eachEditorShowsTheKeyboardRingAndLetsTabMoveOn()
    {
        QFETCH(QString, tab);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        // Needed for all three rows, not only for Notes: the Notes button also serves as a
        // starting point for the focus below.
        screen->viewModel().setNotesDraft(u"- call the garage"_s);
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        screen->tabBar()->button(tab)->click();
        // Pane motions and pending layout are brought to their end first, as the pictures taken
        // below are compared pixel by pixel.
        finishMotions(*screen);
        layOut();
        QWidget *pane = paneNamed(*screen, tab);
        QVERIFY(pane != nullptr);
        auto *editor = pane->findChild<EditorTextView *>();
        QVERIFY(editor != nullptr);
        // Tab walks the screen's stops round to the editor; the stop before it then takes the focus otherwise,
        // so that it shows no ring of its own.
        QWidget *before = screen->tabBar()->button(u"Notes"_s);
        before->setFocus(Qt::OtherFocusReason);
        // The bound keeps the loop finite if the editor can't be reached. When it ends, `before`
        // is the widget that had the focus one Tab earlier, which need not be the button it
        // started from.
        for (int step = 0; step < 20 && QApplication::focusWidget() != editor; ++step) {
            before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), editor);
        // Takes the focus from the editor again without a Tab, so the first picture shows neither
        // the editor's ring nor one on its neighbour.
        before->setFocus(Qt::OtherFocusReason);
        // The editor's surroundings, where only a ring can change: inside, its caret blinks.
        constexpr int margin = 6;
        // Both rectangles are in the screen's coordinates: the editor itself, then 6 pixels more
        // on each side, where the ring is drawn.
        const QRect field(editor->mapTo(screen.get(), QPoint(0, 0)), editor->size());
        const QRect around = field.adjusted(-margin, -margin, margin, margin);
        const QImage unringed = screen->grab(around).toImage();

        QTest::keyClick(before, Qt::Key_Tab);

        QCOMPARE(QApplication::focusWidget(), editor);
        const QImage ringed = screen->grab(around).toImage();
        // Inside the picture the editor begins at (6, 6), so that area is left out and only the
        // surrounding strip is compared.
        const int changed = pixelsChangedOutside(unringed, ringed, QRect(QPoint(margin, margin), field.size()));
        // At least as many changed pixels as a one-pixel line round the editor would have. An
        // editor of 600 by 300 needs 1800, so a change on one side alone, or a few stray pixels,
        // won't pass.
        QVERIFY2(changed >= 2 * (field.width() + field.height()),
            qPrintable(u"%1 pixels ring the %2"_s.arg(changed).arg(tab)));
        keepShot(screen->grab().toImage(), u"note-detail-%1-ring"_s.arg(tab.toLower()), appearance);

        // Remembered because Tab in a text editor could also insert a tab character. Going on,
        // coming back and leaving backwards must leave the text as it is.
        const QString text = editor->text();
        QTest::keyClick(editor, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        QVERIFY(next != nullptr && next != editor);
        QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);
        QCOMPARE(editor->text(), text);
    }

    // Stops are listed by accessible name, in the order Tab should reach them, starting at Back.
    // An empty "tab" means the tab the note opens on.
    void tabWalksTheScreenInReadingOrder_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<bool>("withPlayer");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QStringList>("stops");
        const QStringList top { u"Back"_s, u"Shared"_s, u"Copy public link"_s, u"Actions"_s, u"Title"_s };
        const QStringList tabs { u"Summary"_s, u"Transcript"_s };
        const QStringList dock { u"Ask anything"_s, u"Ask by voice"_s, u"Record"_s };
        // An editor is named by its placeholder.
        const QString summary = u"Summary not available."_s;
        const QString transcript = u"Transcripts not available."_s;
        QTest::newRow("note") << qint64(1) << false << QString() << top + QStringList { transcript } + dock;
        QTest::newRow("meeting with summary")
            << qint64(2) << false << QString() << top + tabs + QStringList { summary } + dock;
        QTest::newRow("meeting on its transcript")
            << qint64(2) << false << u"Transcript"_s << top + tabs + QStringList { transcript } + dock;
        // The player sits between Back and the sharing button, so its two controls go in at 1 and
        // 2: Back, Play, Speed, Shared and so on.
        QStringList played = top;
        played.insert(1, u"Play"_s);
        played.insert(2, u"Speed"_s);
        QTest::newRow("meeting with the player")
            << qint64(2) << true << QString() << played + tabs + QStringList { summary } + dock;
    }

    // From Back, Tab reads the screen as a person does: the top bar left to right, the title, the tabs, the
    // editor shown, then the chat docked at the foot, and round to Back; Shift+Tab walks it backwards.
    void tabWalksTheScreenInReadingOrder()
    {
        QFETCH(qint64, type);
        QFETCH(bool, withPlayer);
        QFETCH(QString, tab);
        QFETCH(QStringList, stops);
        const auto player = [](const Recording &, QWidget *parent) -> QWidget * {
            auto *controls = new QWidget(parent);
            auto *row = new QHBoxLayout(controls);
            for (const QString &name : { u"Play"_s, u"Speed"_s }) {
                auto *button = new QPushButton(name, controls);
                button->setAccessibleName(name);
                row->addWidget(button);
            }
            return controls;
        };
        const auto screen = makeScreen(noteOf(u"meeting"_s, type, true),
            withPlayer ? std::function<QWidget *(const Recording &, QWidget *)>(player) : nullptr);
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        finishMotions(*screen);
        layOut();
        QWidget *back = screen->backButton();
        // The sharing button names the note's sharing once the service has said what it is.
        const auto *share = screen->shareControlItem()->findChild<QAbstractButton *>();
        // Until the answer is in, the button has another name than the "Shared" the list expects,
        // and the comparison would depend on timing.
        QTRY_VERIFY(share->accessibleName() != u"Loading share status"_s);
        if (!tab.isEmpty()) {
            screen->tabBar()->button(tab)->click();
            finishMotions(*screen);
            layOut();
        }
        // Starts at Back and notes the name of each stop until the focus is on Back again. With n
        // stops, the n-th press closes the round. At most n + 1 presses are made, so a walk that
        // never comes back ends with names too many and fails the comparison instead of looping
        // on.
        const auto walk = [&](Qt::KeyboardModifiers modifiers) {
            back->setFocus(Qt::OtherFocusReason);
            QStringList reached { QApplication::focusWidget()->accessibleName() };
            for (int step = 0; step <= stops.size(); ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
                if (QApplication::focusWidget() == back) {
                    break;
                }
                reached.append(QApplication::focusWidget()->accessibleName());
            }
            return reached;
        };
        QCOMPARE(walk(Qt::NoModifier), stops);
        // Backwards the walk still starts at Back and then takes the rest from the end: Back,
        // Record, Ask by voice, Ask anything and so on.
        QStringList backwards { stops.first() };
        std::reverse_copy(stops.begin() + 1, stops.end(), std::back_inserter(backwards));
        QCOMPARE(walk(Qt::ShiftModifier), backwards);
    }

    // Escape closes the share popover first; only the next one leaves the note.
    void escapeClosesThePopoverBeforeLeavingTheNote()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        screen->shareControl()->shareButton()->click();
        QVERIFY(screen->isShowingSharePopover());
        QVERIFY(screen->shareMenu() != nullptr);
        QVERIFY(screen->clickDismissMonitor().isMonitorInstalled());
        // Opens a second popover inside the first, so there are three things for Escape to close
        // in turn: this list, the share popover and the note.
        screen->shareMenu()->accessModeButton()->click();
        QTRY_VERIFY(screen->shareMenu()->accessModePopover() && screen->shareMenu()->accessModePopover()->isVisible());
        // The key goes to the focused widget, as a real one would, or to the screen when nothing
        // has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen.get(), Qt::Key_Escape);
        QTRY_VERIFY(!screen->shareMenu()->isShowingAccessModePopover());
        QVERIFY(screen->isShowingSharePopover());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen.get(), Qt::Key_Escape);
        QVERIFY(!screen->isShowingSharePopover());
        // The monitor that catches outside clicks must go with the popover; left installed, it
        // would keep taking clicks meant for the screen.
        QVERIFY(!screen->clickDismissMonitor().isMonitorInstalled());
        // Two presses have closed the two popovers, and the note is still open. The third one
        // leaves it.
        QCOMPARE(m_navigation->path().size(), 1);
        QTest::keyClick(screen.get(), Qt::Key_Escape);
        QVERIFY(m_navigation->path().isEmpty());
    }

    // The arrows on a tab clicked in the bar move among the tabs and stop at its ends: Down and Right from
    // the last tab leave the keyboard there, out of the notes below, whose text Return would change.
    void theArrowsStayAmongTheTabs()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        screen->viewModel().setNotesDraft(u"- call the garage"_s);
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QAbstractButton *notes = screen->tabBar()->button(u"Notes"_s);
        QVERIFY(notes != nullptr);
        QVERIFY(clickAsUser(*notes, notes->rect().center()));
        QTRY_COMPARE(screen->selectedTab(), NotesTab::notes);
        QTRY_COMPARE(QApplication::focusWidget(), notes);
        // Keys sent through the X display reach whichever widget has the focus and pass through
        // Qt's shortcut and focus handling. A key handed straight to the button could not show
        // that the focus had wandered off.
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());

        // Notes is the last tab. Down and Right have nowhere to go, and Return then presses the
        // Notes button again; in the editor below it would have added a line.
        for (const quint32 key : { XK_Down, XK_Right, XK_Return }) {
            keyboard.tap({ key });
        }
        // Nothing is expected to change, so there is no condition to wait for; the pause gives the
        // keys time to arrive through the display.
        QTest::qWait(200);
        QCOMPARE(QApplication::focusWidget(), notes);
        QCOMPARE(screen->viewModel().notesDraft(), u"- call the garage"_s);
        // Left moves the focus alone. The Notes tab stays selected until the button reached is
        // pressed.
        keyboard.tap({ XK_Left });
        QTRY_COMPARE(QApplication::focusWidget(), screen->tabBar()->button(u"Transcript"_s));
        QCOMPARE(screen->selectedTab(), NotesTab::notes);
    }

    void closingTheSharePopoverLeavesTheKeysOnShare_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Escape in its field") << true;
        QTest::newRow("a click beside it") << false;
    }

    // The share popover opened from Share by keys through the display, an address begun in its field, and
    // closed by Escape or a click beside it: the keyboard is back on Share, not on Back, where the next
    // Return would leave the note.
    void closingTheSharePopoverLeavesTheKeysOnShare()
    {
        QFETCH(bool, byEscape);
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());
        QAbstractButton *share = screen->shareControl()->shareButton();
        // A disabled button is passed over by Tab, so the walk below may only begin once sharing
        // is available.
        QTRY_VERIFY(share->isEnabled());
        // At most ten Tabs. After each one the focus must have moved before the next is sent,
        // because keys from the display arrive later than the call that taps them, and two in a
        // row could run past Share.
        for (int presses = 0; QApplication::focusWidget() != share; ++presses) {
            QVERIFY2(presses < 10, "Tab never reached Share");
            const QWidget *focused = QApplication::focusWidget();
            keyboard.tap({ XK_Tab });
            QVERIFY(QTest::qWaitFor([focused] { return QApplication::focusWidget() != focused; }));
        }
        keyboard.tap({ XK_Return });
        QTRY_VERIFY(screen->shareMenu() != nullptr);
        QLineEdit *address = screen->shareMenu()->emailField();
        keyboard.tap({ XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), address);
        // With an address begun in the field, closing has to take the focus from a widget that is
        // about to be hidden, the case in which Qt would choose the next widget by itself.
        typeOnDisplay(keyboard, u"ben"_s);
        QTRY_COMPARE(address->text(), u"ben"_s);

        if (byEscape) {
            keyboard.tap({ XK_Escape });
        } else {
            // The place of the popover must be known before a click can count as outside it. In
            // the 720-pixel-high window the click lands at (40, 680), near the bottom left corner.
            QTRY_VERIFY(screen->sharePopoverFrameInWindow().has_value());
            QVERIFY(clickAsUser(*screen, QPoint(40, screen->height() - 40)));
        }
        QTRY_VERIFY(!screen->isShowingSharePopover());
        QTRY_COMPARE(QApplication::focusWidget(), share);
        // Return proves where the keys go: on Share it opens the popover again, on Back it would
        // have emptied the path.
        keyboard.tap({ XK_Return });
        QTRY_VERIFY(screen->isShowingSharePopover());
        QCOMPARE(m_navigation->path().size(), 1);
    }

    // A save that failed and is sent again by Try again, reached by Tab from the title and pressed with
    // Return through the display: the line goes, and the keyboard is on Back, as the note shows no tab
    // bar, not in the transcript below, where letters would change it.
    void aRetryThatSavesLeavesTheKeysOutOfTheText()
    {
        // A memo has a single tab and so no tab bar, yet it carries the id "meeting", whose route
        // failTitleSave answers.
        const auto screen = makeScreen(noteOf(u"meeting"_s, 1, true));
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QVERIFY(!screen->tabBar()->isVisible());
        failTitleSave(*screen);
        QTRY_VERIFY(screen->saveRetryButton()->isVisible());
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());
        keyboard.tap({ XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), screen->saveRetryButton());
        const QString transcript = screen->viewModel().transcriptDraft();
        // The answer repeats the title and transcript on the screen, so taking it over changes
        // neither. A transcript that differs at the end can then only come from the typed letters.
        QJsonObject saved = detailJSON(u"meeting"_s, u"2024-05-03T09:05:00Z"_s);
        saved.insert(u"title"_s, screen->viewModel().titleDraft());
        saved.insert(u"transcript"_s, transcript);
        saved.insert(u"recording_type"_s, 1);
        saved.insert(u"is_processed"_s, true);
        // Replaces the refusal set by failTitleSave and must be in place before Return sends the
        // save again.
        m_api->route("PATCH", u"/api/recordings/meeting"_s).respond(jsonBody(QJsonDocument(saved).toJson()));
        keyboard.tap({ XK_Return });
        QTRY_VERIFY(!screen->saveFailureLine()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), screen->backButton());
        // The letters go to whatever has the focus. On Back they do nothing; in the transcript
        // they would show up in the draft.
        typeOnDisplay(keyboard, u"xyz"_s);
        QTest::qWait(200);
        QCOMPARE(screen->viewModel().transcriptDraft(), transcript);
        QCOMPARE(m_navigation->path().size(), 1);
    }

    // Clicking the share segment twice opens and closes the popover; a click elsewhere in the window
    // closes it without reaching what lies under it.
    void aClickOutsideThePopoverClosesItAndIsSwallowed()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        screen->toggleSharePopover();
        QVERIFY(screen->isShowingSharePopover());
        // The click can only be judged as outside once the popover has a frame in the window.
        QTRY_VERIFY(screen->sharePopoverFrameInWindow().has_value());
        // Counts presses on Back itself: the path alone would not tell a swallowed click from one
        // that Back ignored.
        QSignalSpy backClicks(screen->backButton(), &QAbstractButton::clicked);
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->isShowingSharePopover());
        QCOMPARE(backClicks.count(), 0);
        QCOMPARE(m_navigation->path().size(), 1);
        // Two toggles in one go must cancel out, even though the fade of the first has had no time
        // to run.
        screen->toggleSharePopover();
        screen->toggleSharePopover();
        QVERIFY(!screen->isShowingSharePopover());
    }

    // A confirmed delete shows the list at once and sends one request however often it is confirmed.
    void confirmingADeleteTwiceSendsOneRequest()
    {
        // The delay keeps the first request open while the second confirmation is made.
        m_api->route("DELETE", u"/api/recordings/memo"_s)
            .respond(HttpResponse::json(QJsonObject {}).withDelay(std::chrono::milliseconds(150)));
        const auto screen = makeScreen(noteOf(u"memo"_s, 1, true));
        show(*screen);
        screen->requestDeleteRecording();
        QVERIFY(screen->isShowingDeleteConfirmation());
        QCOMPARE(screen->deleteConfirmation()->windowTitle(), u"Delete note?"_s);
        QVERIFY(screen->deleteConfirmation()->text().contains(u"Are you sure you want to delete this note?"_s));
        screen->confirmDeleteRecording();
        QVERIFY(screen->isDeletingRecording());
        // The note is left before the service has answered, so the user isn't kept waiting on a
        // note that is going away.
        QVERIFY(m_navigation->path().isEmpty());
        screen->confirmDeleteRecording();
        QTRY_VERIFY(!screen->isDeletingRecording());
        // Gives a second request time to arrive, if one had been sent after the first was
        // answered.
        QTest::qWait(100);
        QCOMPARE(requests("DELETE", u"/api/recordings/memo"_s).size(), 1);
        QVERIFY(m_toasts->topToasts().isEmpty());
    }

    // A delete the service refuses says so, where it would otherwise look like it had worked.
    void aFailedDeleteIsAnnounced()
    {
        m_api->route("DELETE", u"/api/recordings/memo"_s).respond(HttpResponse::of(500));
        const auto screen = makeScreen(noteOf(u"memo"_s, 1, true));
        show(*screen);
        // Confirmed directly, without the dialog, as only the answer to the delete matters here.
        screen->confirmDeleteRecording();
        // The note has already been left when the refusal comes in, so a toast is where the user
        // can still see it.
        QTRY_COMPARE(m_toasts->topToasts().size(), 1);
        const ToastPayload toast = m_toasts->topToasts().constFirst();
        QCOMPARE(toast.title, u"Couldn’t delete note"_s);
        QCOMPARE(toast.style, ToastPayload::Style::failure);
        QCOMPARE(toast.icon, ToastPayload::Icon::xmark);
        QVERIFY(toast.subtitle && !toast.subtitle->isEmpty());
        QTRY_VERIFY(!screen->isDeletingRecording());
    }

    // A second press while the first request runs asks nothing more; a refused request brings the
    // prompt back.
    void theProcessingRequestRunsOnceAndRollsBackOnFailure()
    {
        // The delay leaves time for the second start below while the first request is still open.
        m_api->route("PATCH", u"/api/recordings/saved/continue"_s)
            .respond(HttpResponse::of(500).withDelay(std::chrono::milliseconds(100)));
        Recording note = noteOf(u"saved"_s, 1, false);
        // Exactly the limit, so the prompt offers a transcript and not a summary.
        note.duration = 180'000;
        const auto screen = makeScreen(note);
        show(*screen);
        auto *button = screen->tabContent()->findChild<PaintedButton *>();
        QVERIFY(button != nullptr && button->isVisible());
        QCOMPARE(button->text(), u"Generate transcript"_s);
        button->click();
        // The session and the stage change as soon as the button is pressed, before the service
        // has answered; that is what has to be undone later.
        QVERIFY(screen->sessionFlags().hasIncompleteProcessingSession);
        // Processing on request gives the memo a Summary tab and moves it there.
        QCOMPARE(screen->selectedTab(), NotesTab::summary);
        QCOMPARE(screen->activeSummaryStage(), ActiveRecordingSummaryStage::transcribing);
        screen->startProcessing();
        // The refusal removes the session. With it go the stage and the Summary tab, so the
        // selection returns to Transcript and the prompt is visible again.
        QTRY_VERIFY(!screen->sessionFlags().hasIncompleteProcessingSession);
        QCOMPARE(requests("PATCH", u"/api/recordings/saved/continue"_s).size(), 1);
        QVERIFY(!screen->activeSummaryStage());
        QCOMPARE(screen->selectedTab(), NotesTab::transcript);
        QTRY_VERIFY(button->isVisible());
    }

    void aDisabledShareControlExplainsItself()
    {
        Recording note = noteOf(u"saved"_s, 1, false);
        // One above the limit, so the hint asks for a summary.
        note.duration = 180'001;
        const auto screen = makeScreen(note);
        show(*screen);
        QVERIFY(!screen->shareControl()->isEnabled());
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        // Sent to the item around the control, as the control itself is disabled. A made-up event
        // also leaves the real pointer where it is.
        QApplication::sendEvent(screen->shareControlItem(), &enter);
        QVERIFY(screen->isHoveringDisabledShareControl());
        QVERIFY(screen->shareHint()->isVisible());
        QCOMPARE(screen->shareHint()->text(), u"Generate summary to share."_s);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(screen->shareControlItem(), &leave);
        QVERIFY(!screen->shareHint()->isVisible());
        // Opening by code is refused as well, not only by a click on the disabled button.
        screen->toggleSharePopover();
        QVERIFY(!screen->isShowingSharePopover());
    }

    void cannotBeMadeSmallerThanItsMinimumAndKeepsItsColumn()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        // Asks for less than the minimum; the window must come out at 700 by 500 or more.
        screen->resize(300, 200);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QVERIFY(screen->width() >= 700);
        QVERIFY(screen->height() >= 500);
        screen->resize(1600, 900);
        // The window system may grant the new size later, so the width is waited for before the
        // column is measured.
        QTRY_COMPARE(screen->width(), 1600);
        QTRY_VERIFY(screen->tabContent()->width() > 0);
        // On a wide window the column stops growing. The 16 taken off its maximum is the part the
        // tab content doesn't fill.
        QVERIFY(screen->tabContent()->width() <= MacNotesDetailView::maximumColumnWidth - 16);
        // The column stays centred: in a window 1600 wide its middle lies at 800, give or take 2
        // pixels for rounding.
        const int centre = screen->tabContent()->mapTo(screen.get(), screen->tabContent()->rect().center()).x();
        QVERIFY(qAbs(centre - 800) <= 2);
    }

    // In the first case the memo already holds a summary it doesn't show; in the second the
    // summary arrives after the switch, announced through the realtime database.
    void markingAMemoAsAMeetingShowsItsSummaryWithoutAnError_data()
    {
        QTest::addColumn<bool>("summaryFollowsTheSwitch");
        QTest::newRow("summary kept through the switch") << false;
        QTest::newRow("summary made after the switch") << true;
    }

    // The switch offers the Summary tab, whose pane is built while the screen shows: its error line
    // stays away until the summary is really emptied, and nothing blank is ever saved over it.
    void markingAMemoAsAMeetingShowsItsSummaryWithoutAnError()
    {
        QFETCH(bool, summaryFollowsTheSwitch);
        // Built as a meeting to get the summary and then turned into a memo, which noteOf would
        // have made without one.
        Recording memo = noteOf(u"memo"_s, 2, true);
        memo.recording_type = 1;
        if (summaryFollowsTheSwitch) {
            memo.creations.reset();
        }
        QJsonObject meeting = detailJSON(u"memo"_s, u"2024-05-03T09:05:00Z"_s, 15);
        meeting.insert(u"recording_type"_s, 2);
        meeting.insert(u"is_processed"_s, true);
        meeting.insert(u"title"_s, *memo.title);
        meeting.insert(u"transcript"_s, *memo.transcript);
        QJsonObject summarised = meeting;
        summarised.insert(u"creations"_s, QJsonArray { noteOf(u"memo"_s, 2, true).creations->constFirst().toJSON() });
        // Tells the fetches apart when the summary comes later: the first returns the meeting
        // without a summary, the following ones return it with the summary. In the other case each
        // fetch includes it.
        int fetches = 0;
        m_api->route("GET", u"/api/recordings/memo"_s).respondWith([&](const RecordedRequest &) {
            ++fetches;
            return HttpResponse::json(summaryFollowsTheSwitch && fetches == 1 ? meeting : summarised);
        });
        m_api->route("PATCH", u"/api/recordings/memo/toggle-type"_s).respond(HttpResponse::json(QJsonObject {}));
        m_api->route("POST", u"/api/ai-create/41"_s).respond(HttpResponse::json(QJsonObject {}));
        const auto screen = makeScreen(memo);
        show(*screen);
        QCOMPARE(screen->availableNotesTabs(), QList<NotesTab> { NotesTab::transcript });

        screen->requestRecordingTypeToggle();
        QTRY_VERIFY(screen->tabBar()->button(u"Summary"_s) != nullptr);
        if (summaryFollowsTheSwitch) {
            // The status may only be set once the app listens on this path, so the listener is
            // waited for first.
            QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { u"/processStatuses/recording/memo"_s });
            m_realtime->setValue(
                u"/processStatuses/recording/memo"_s, qint64(rawValue(FirebaseRecordingStatus::summaryGenerated)));
        }
        // From here both cases are the same: the summary is in the draft, however it got there.
        QTRY_VERIFY(!screen->viewModel().isSummaryDraftBlank());
        screen->tabBar()->button(u"Summary"_s)->click();
        auto *editor = screen->tabContent()->findChild<MarkownEditView *>();
        QVERIFY(editor != nullptr && editor->isVisible());
        QCOMPARE(editor->text(), screen->viewModel().summaryDraft());
        QLabel *error = errorLine(*screen, u"Summary cannot be empty."_s);
        // The line must exist although it is hidden; otherwise the check that it isn't visible
        // would say nothing.
        QVERIFY(error != nullptr);
        // Whatever the layout still has to do for the new pane is done before the line is judged.
        QTest::qWait(50);
        QVERIFY(!error->isVisible());

        // Blanks and a line break count as empty, and the line appears at once, without waiting
        // for a save.
        screen->viewModel().setSummaryDraft(u" \n "_s);
        QVERIFY(error->isVisible());
        // Twice the delay is more than a scheduled save needs, so the empty request list shows
        // that a blank summary is held back and not merely late.
        m_clock->advance(MacNotesDetailViewModel::saveDelay * 2);
        QTest::qWait(100);
        QVERIFY(requests("POST", u"/api/ai-create/41"_s).isEmpty());
    }

    // A recording without words is a note without a transcript, not a mistake of the user's: the red
    // line names only a transcript the user has emptied with the keyboard.
    void aNoteWithoutWordsShowsNoTranscriptErrorUntilTheUserEmptiesIt()
    {
        Recording silent = noteOf(u"memo"_s, 1, true);
        // A transcript that is there but empty, as opposed to one that is missing.
        silent.transcript = QString();
        const auto screen = makeScreen(silent);
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QCOMPARE(screen->selectedTab(), NotesTab::transcript);
        auto *editor = screen->tabContent()->findChild<PlainTextEditView *>();
        QVERIFY(editor != nullptr && editor->isVisible());
        QLabel *error = errorLine(*screen, u"Transcript cannot be empty."_s);
        QVERIFY(error != nullptr);
        QTest::qWait(50);
        QVERIFY(!error->isVisible());

        // A text edit receives its mouse events on the viewport, so the click goes there and the
        // focus ends up on the edit.
        QTest::mouseClick(editor->textView()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(editor->textView()->hasFocus());
        QTest::keyClicks(editor->textView(), u"ok"_s);
        QTRY_COMPARE(screen->viewModel().transcriptDraft(), u"ok"_s);
        QVERIFY(!error->isVisible());
        // Two characters typed, two taken away: the transcript is as empty as at the start, but
        // this time the user has emptied it, and the line appears.
        QTest::keyClick(editor->textView(), Qt::Key_Backspace);
        QTest::keyClick(editor->textView(), Qt::Key_Backspace);
        QTRY_VERIFY(error->isVisible());
    }

    // The next stage fades its row in below those done; the summary, once there, rises into the
    // checklist's place as the checklist fades away, and takes clicks and keys at once.
    void theSummaryRisesIntoThePlaceOfTheChecklist()
    {
        const Recording note = processingMeeting(*m_sessions);
        const auto screen = makeScreen(note);
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QList<SummaryStateRow *> rows = screen->tabContent()->findChildren<SummaryStateRow *>();
        // Saved, uploading, transcribing and the key topics, the last one still in progress.
        QCOMPARE(rows.size(), 4);
        // Kept by pointer, as the checklist is later hidden and its leaving motion is looked up by
        // this widget.
        QWidget *checklist = rows.constFirst()->parentWidget();

        m_sessions->updateSummaryStage(note.id, ActiveRecordingSummaryStage::writingSummary);
        rows = screen->tabContent()->findChildren<SummaryStateRow *>();
        QCOMPARE(rows.size(), 5);
        QVariantAnimation *rowFade = screen->columnMotion().animation(rows.constLast());
        QVERIFY(rowFade != nullptr);
        QCOMPARE(rowFade->duration(), 300);
        QCOMPARE(rowFade->easingCurve(), easeOutCurve());
        // Only the row that was added moves; rows already there must not fade in a second time.
        QVERIFY(screen->columnMotion().animation(rows.constFirst()) == nullptr);
        finishMotions(*screen);

        screen->viewModel().setSummaryDraft(u"## Decisions\n- Ship the onboarding flow next sprint"_s);
        layOut();
        auto *editor = screen->tabContent()->findChild<MarkownEditView *>();
        QVERIFY(editor != nullptr && editor->isVisible());
        // The pane is hidden at once and a picture of it fades away in its place. That is why the
        // editor can take clicks while the checklist still seems to be there.
        QVERIFY(!checklist->isVisible());
        QVariantAnimation *rise = screen->columnMotion().animation(editor);
        QVERIFY(rise != nullptr);
        QCOMPARE(rise->duration(), 300);
        QCOMPARE(rise->easingCurve(), easeOutCurve());
        QCOMPARE(screen->columnMotion().leavingPictures().size(), 1);
        // Both motions are put at 120 of 300 ms by hand, so that the shot and the check for a
        // half-drawn editor don't depend on the machine's speed.
        rise->setCurrentTime(120);
        QVariantAnimation *checklistLeaving = screen->columnMotion().animation(checklist);
        QVERIFY(checklistLeaving != nullptr);
        checklistLeaving->setCurrentTime(120);
        QVERIFY(presenceOf(*editor) > 0.0 && presenceOf(*editor) < 1.0);
        keepShot(screen->grab().toImage(), u"note-detail-summary-rising"_s, Appearance::light);

        const QPoint inEditor = editor->textView()->mapTo(screen.get(), editor->textView()->rect().center());
        // Clicked through the window and not on the editor directly, so that Qt decides which
        // widget lies there. A fading picture on top that took the mouse would make this fail.
        QTest::mouseClick(screen->windowHandle(), Qt::LeftButton, {}, inEditor);
        QTRY_COMPARE(QApplication::focusWidget(), editor->textView());
        // The click leaves the caret in the middle of the text; Ctrl+End takes it to the end,
        // where the typed word is expected.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), u" soon"_s);
        QVERIFY(screen->viewModel().summaryDraft().endsWith(u" soon"_s));

        finishMotions(*screen);
        // The effect must be gone after the motion, as a pane that kept it would go on being drawn
        // through it.
        QVERIFY(editor->graphicsEffect() == nullptr);
        QVERIFY(screen->columnMotion().leavingPictures().isEmpty());
    }

    // A pane that is asked to go while it comes in leaves from where it stands, and the one it
    // replaced comes back from where its picture stood: the newest state is where it ends.
    void aChangeWhilePanesMoveEndsInTheNewestState()
    {
        Recording note = noteOf(u"saved"_s, 1, false);
        // No transcript yet, but an uploaded session: the tab opens on its progress pane instead
        // of an editor.
        note.transcript.reset();
        ActiveRecordingSession session;
        session.localId = note.id;
        session.uploadCompleted = true;
        m_sessions->insertSession(note.id, session);
        const auto screen = makeScreen(note);
        show(*screen);
        QCOMPARE(screen->selectedTab(), NotesTab::transcript);
        QWidget *progress = paneNamed(*screen, u"Generating Transcript"_s);
        QVERIFY(progress != nullptr && progress->isVisible());

        screen->viewModel().setTranscriptDraft(u"We walked through the onboarding flow."_s);
        layOut();
        auto *editor = screen->tabContent()->findChild<PlainTextEditView *>();
        QVERIFY(editor != nullptr && editor->isVisible());
        QVERIFY(!progress->isVisible());
        QVariantAnimation *editorComing = screen->columnMotion().animation(editor);
        QVERIFY(editorComing != nullptr);
        QCOMPARE(editorComing->duration(), 300);
        // Halfway through the 300 ms, so both values lie well between 0 and 1 and a jump would
        // show.
        editorComing->setCurrentTime(150);
        QVariantAnimation *progressLeaving = screen->columnMotion().animation(progress);
        QVERIFY(progressLeaving != nullptr);
        progressLeaving->setCurrentTime(150);
        keepShot(screen->grab().toImage(), u"note-detail-transcript-crossing"_s, Appearance::light);
        const qreal editorReached = presenceOf(*editor);
        // Read from the animation, because the pane is hidden and only its picture is still
        // fading.
        const qreal progressLeft = progressLeaving->currentValue().toReal();
        QVERIFY(editorReached > 0.0 && editorReached < 1.0);
        QVERIFY(progressLeft > 0.0 && progressLeft < 1.0);

        // Turns the change round before it has finished: progress is wanted again and the editor
        // has to go.
        screen->viewModel().setTranscriptDraft(QString());
        QVERIFY(progress->isVisible());
        QVERIFY(!editor->isVisible());
        QVariantAnimation *progressComing = screen->columnMotion().animation(progress);
        QVariantAnimation *editorLeaving = screen->columnMotion().animation(editor);
        QVERIFY(progressComing != nullptr && editorLeaving != nullptr);
        // The new motions begin exactly at the values reached. Starting at 0 and 1 instead would
        // make both panes jump.
        QCOMPARE(progressComing->startValue().toReal(), progressLeft);
        QCOMPARE(editorLeaving->startValue().toReal(), editorReached);
        finishMotions(*screen);
        QVERIFY(progress->isVisible());
        QVERIFY(progress->graphicsEffect() == nullptr);
        QVERIFY(!editor->isVisible());
        QVERIFY(screen->columnMotion().leavingPictures().isEmpty());
    }

    // The service's title takes the place of the pending one by cross-fading.
    void theTitleCrossFadesWhenItArrives()
    {
        const Recording note = processingMeeting(*m_sessions);
        const auto screen = makeScreen(note);
        show(*screen);
        // The text alone doesn't start the fade: the title still counts as pending until the
        // session says it has been generated.
        screen->viewModel().setTitleDraft(u"Quarterly planning with design"_s);
        QVERIFY(screen->columnMotion().animation(screen->titlePane()) == nullptr);

        m_sessions->setHasGeneratedTitle(note.id, true);
        layOut();
        QVariantAnimation *fade = screen->columnMotion().animation(screen->titlePane());
        QVERIFY(fade != nullptr);
        QCOMPARE(fade->duration(), 300);
        QCOMPARE(fade->easingCurve(), easeOutCurve());
        QCOMPARE(screen->columnMotion().leavingPictures().size(), 1);
        fade->setCurrentTime(100);
        // The old title is a picture with an animation of its own, found as its child; it is moved
        // to the same moment as the new title.
        screen->columnMotion().leavingPictures().constFirst()->findChild<QVariantAnimation *>()->setCurrentTime(100);
        keepShot(screen->grab().toImage(), u"note-detail-title-crossing"_s, Appearance::light);
        QVERIFY(presenceOf(*screen->titlePane()) > 0.0 && presenceOf(*screen->titlePane()) < 1.0);
        finishMotions(*screen);
        QVERIFY(screen->titlePane()->graphicsEffect() == nullptr);
        QVERIFY(screen->columnMotion().leavingPictures().isEmpty());
    }

    // The popover fades in and out over 0.16 s, and a change while it fades sets out from where the
    // fade stands. It takes clicks and keys as soon as it opens, and none once it is closed.
    void theSharePopoverFades()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        // The layer stays the same widget from one opening to the next, so a motion of an earlier
        // closing can be found through it.
        QWidget *layer = screen->sharePopoverLayer();
        screen->toggleSharePopover();
        layOut();
        QVERIFY(layer->isVisible());
        QVariantAnimation *fadeIn = screen->overlayMotion().animation(layer);
        QVERIFY(fadeIn != nullptr);
        QCOMPARE(fadeIn->duration(), 160);
        QCOMPARE(fadeIn->easingCurve(), easeOutCurve());
        // 60 of 160 ms, a point at which the layer has to be partly drawn.
        fadeIn->setCurrentTime(60);
        QVERIFY(presenceOf(*layer) > 0.0 && presenceOf(*layer) < 1.0);
        keepShot(screen->grab().toImage(), u"note-detail-share-opening"_s, Appearance::light);
        QTRY_VERIFY(screen->sharePopoverFrameInWindow().has_value());
        QLineEdit *field = screen->shareMenu()->emailField();
        // Clicked through the window soon after opening, so that the layer has to take the mouse
        // while its opening motion may still be running.
        QTest::mouseClick(
            screen->windowHandle(), Qt::LeftButton, {}, field->mapTo(screen.get(), field->rect().center()));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(QApplication::focusWidget(), u"ben@example.com"_s);
        QCOMPARE(screen->shareViewModel().enteredEmails(), u"ben@example.com"_s);
        finishMotions(*screen);
        QVERIFY(layer->graphicsEffect() == nullptr);

        screen->toggleSharePopover();
        // Closing hides the layer at once, and a picture of it does the fading; a layer still
        // there could take clicks while it goes.
        QVERIFY(!layer->isVisible());
        QVariantAnimation *fadeOut = screen->overlayMotion().animation(layer);
        QVERIFY(fadeOut != nullptr);
        QCOMPARE(fadeOut->duration(), 160);
        fadeOut->setCurrentTime(80);
        keepShot(screen->grab().toImage(), u"note-detail-share-closing"_s, Appearance::light);
        const qreal left = fadeOut->currentValue().toReal();
        QVERIFY(left > 0.0 && left < 1.0);
        // Opened again in the middle of the fade. It continues from the value reached, and the
        // picture is dropped so that the popover isn't drawn twice.
        screen->toggleSharePopover();
        QVariantAnimation *reopening = screen->overlayMotion().animation(layer);
        QVERIFY(reopening != nullptr);
        QCOMPARE(reopening->startValue().toReal(), left);
        QVERIFY(screen->overlayMotion().leavingPictures().isEmpty());

        screen->toggleSharePopover();
        // Closed an instant ago and still fading, the popover must not swallow this click: Back
        // takes it and the note is left.
        QTest::mouseClick(screen->windowHandle(), Qt::LeftButton, {},
            screen->backButton()->mapTo(screen.get(), screen->backButton()->rect().center()));
        QVERIFY(m_navigation->path().isEmpty());
        finishMotions(*screen);
        QVERIFY(screen->overlayMotion().leavingPictures().isEmpty());
    }

    // The hint under a share control that cannot share fades in growing from 98 % over 0.12 s, and
    // fades away the same way.
    void theShareHintFadesInAndOut()
    {
        Recording note = noteOf(u"saved"_s, 1, false);
        // One above the limit, so the note can't be shared and there is a hint to show.
        note.duration = 180'001;
        const auto screen = makeScreen(note);
        show(*screen);
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(screen->shareControlItem(), &enter);
        QVERIFY(screen->shareHint()->isVisible());
        QVariantAnimation *fadeIn = screen->overlayMotion().animation(screen->shareHint());
        QVERIFY(fadeIn != nullptr);
        QCOMPARE(fadeIn->duration(), 120);
        QCOMPARE(fadeIn->easingCurve(), easeOutCurve());
        // A third of the 120 ms, to catch the hint partly drawn.
        fadeIn->setCurrentTime(40);
        QVERIFY(presenceOf(*screen->shareHint()) > 0.0 && presenceOf(*screen->shareHint()) < 1.0);
        keepShot(screen->grab().toImage(), u"note-detail-hint-appearing"_s, Appearance::light);
        finishMotions(*screen);
        QVERIFY(screen->shareHint()->graphicsEffect() == nullptr);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(screen->shareControlItem(), &leave);
        // Hidden as soon as the pointer leaves; what fades from here on is a picture of the hint.
        QVERIFY(!screen->shareHint()->isVisible());
        QVariantAnimation *fadeOut = screen->overlayMotion().animation(screen->shareHint());
        QVERIFY(fadeOut != nullptr);
        QCOMPARE(fadeOut->duration(), 120);
        finishMotions(*screen);
        QVERIFY(screen->overlayMotion().leavingPictures().isEmpty());
    }

    // A save the service refused used to leave no trace on the screen; now a line says so, the typed
    // text stays, and Try again sends it at once.
    void aRefusedSaveSaysSoAndTriesAgain()
    {
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        QVERIFY(!screen->saveFailureLine()->isVisible());
        failTitleSave(*screen);
        QCOMPARE(screen->viewModel().titleDraft(), u"Quarterly planning with design and copy"_s);
        QCOMPARE(screen->saveFailureLine()->accessibleName(),
            u"Not saved yet — your changes are kept on this computer and will be sent again."_s);
        QCOMPARE(screen->saveRetryButton()->accessibleName(), u"Try again"_s);
        QCOMPARE(requests("PATCH", u"/api/recordings/meeting"_s).size(), 1);

        // The service accepts from now on. The route has to change before the press, since the
        // retry goes out immediately.
        m_api->route("PATCH", u"/api/recordings/meeting"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"meeting"_s, u"2024-05-03T09:05:00Z"_s)).toJson()));
        QTest::mouseClick(screen->saveRetryButton(), Qt::LeftButton);
        // The clock isn't advanced in between, so the second request comes from the button and not
        // from a delayed save.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/meeting"_s).size(), 2);
        // Only the field that was changed is sent; the transcript and the rest of the note are
        // left out.
        QCOMPARE(requests("PATCH", u"/api/recordings/meeting"_s).last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Quarterly planning with design and copy"_s } }));
        QTRY_VERIFY(!screen->saveFailureLine()->isVisible());
    }

    void aSaveThatCannotBeSentOrKeptSaysWhy_data()
    {
        // "fault" chooses how the save fails, and "triesAgain" says whether the button to send it
        // again is offered. That makes sense only while the note still exists.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("triesAgain");
        QTest::newRow("note deleted elsewhere")
            << u"deleted"_s
            << u"Not saved — this note no longer exists on the service, so your changes cannot be sent. Copy them "
               u"if you need them."_s
            << false;
        QTest::newRow("data folder read-only")
            << u"read-only"_s
            << u"Not saved yet — your changes could not be kept on this computer. Copy them before you quit; they "
               u"will be sent again while Kestrelune is open."_s
            << true;
    }

    // A note deleted elsewhere, or a data folder that takes no writes, used to be told as an edit kept on
    // this computer and sent again; the line now says what becomes of the words, which stay to be copied.
    void aSaveThatCannotBeSentOrKeptSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(bool, triesAgain);
        // Declared before the screen, so it is destroyed after it and the data folder outlasts
        // everything that uses it.
        std::optional<FailingDisk> disk;
        if (fault == u"read-only"_s) {
            // Mounting needs root; without it the case is skipped and not counted as failed.
            if (::geteuid() != 0) {
                QSKIP("the failing disk is a file system mounted as root");
            }
            disk.emplace(u"32M"_s);
            QVERIFY2(disk->isMounted(), qPrintable(disk->errorString()));
            // Moves the app's data onto the disk that will fail. It has to happen before
            // makeScreen, which hands over the repository and the pending edits.
            relaunch(disk->filePath(u"data/Kestrelune"_s));
        }
        auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        if (disk) {
            // Only now, with the screen open: setting up still needs to write, and it is the typed
            // edit that must find the disk closed.
            QVERIFY(disk->turnReadOnly());
        }
        // With the read-only disk the connection drops too, so the words can neither be sent nor
        // kept. Without it the service answers that the note is gone.
        failTitleSave(*screen,
            disk ? HttpResponse::dropConnection()
                 : HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json"));
        // The failure line can already be visible while its wording still changes, so the exact
        // text is waited for.
        QTRY_COMPARE(screen->saveFailureLine()->accessibleName(), line);
        QCOMPARE(screen->saveRetryButton()->isVisible(), triesAgain);
        QCOMPARE(screen->viewModel().titleDraft(), u"Quarterly planning with design and copy"_s);
        finishMotions(*screen);
        keepShot(screen->grab().toImage(), u"note-detail-save-"_s + fault, Appearance::light);

        // Opened again as the service last listed it: the words to copy are still there, and so is the
        // line.
        screen.reset();
        // The note comes with its old title again, so the typed words can only return from the
        // pending edits, which outlive the first screen.
        screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        auto *title = screen->titlePane()->findChild<QPlainTextEdit *>();
        QVERIFY(title != nullptr);
        QTRY_COMPARE(title->toPlainText(), u"Quarterly planning with design and copy"_s);
        QTRY_VERIFY(screen->saveFailureLine()->isVisible());
        // The reason is shown again as well, without anything typed into the new screen.
        QTRY_COMPARE(screen->saveFailureLine()->accessibleName(), line);
        QCOMPARE(screen->saveRetryButton()->isVisible(), triesAgain);
    }

    void aGoneNoteOffersNoProcessing_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("shown");
        QTest::newRow("memo") << qint64(1) << u"Transcript"_s;
        QTest::newRow("meeting without a summary") << qint64(2) << u"Summary"_s;
    }

    // On a note the service no longer has, "Generate transcript" stayed under the line that says so, and a
    // press on it changed nothing and told nothing: there is no note left to process. The screen offers
    // none, and shows what this computer holds of the note in its place, with nothing made to look as if
    // it were on its way.
    void aGoneNoteOffersNoProcessing()
    {
        QFETCH(qint64, type);
        QFETCH(QString, shown);
        Recording note = noteOf(u"saved"_s, type, false);
        // The limit itself, so both types are offered "Generate transcript" before the note goes
        // missing.
        note.duration = 180'000;
        note.creations.reset();
        const auto screen = makeScreen(note);
        show(*screen);
        auto *button = screen->tabContent()->findChild<PaintedButton *>();
        QVERIFY(button != nullptr && button->isVisible());
        QCOMPARE(button->text(), u"Generate transcript"_s);

        // Deleted on another computer: the service, asked on opening, has no such note.
        m_api->route("*", u"/api/recordings/saved"_s, PathMatch::Prefix)
            .respond(HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json"));
        // Asks directly instead of waiting for the app to do so, and returns once the answer has
        // been handled.
        waitForTask(repository().checkNoteOnService(u"saved"_s));
        QTRY_VERIFY(screen->saveFailureLine()->isVisible());
        // Nothing has been typed, so the line speaks of the note alone and not of changes.
        QCOMPARE(screen->saveFailureLine()->accessibleName(), u"This note no longer exists on the service."_s);
        QTRY_VERIFY(!button->isVisible());
        finishMotions(*screen);
        // Unlike paneNamed, this accepts a pane only if it is visible, since hidden panes with the
        // same name may still exist.
        const auto shownPane = [&screen](const QString &name) -> QWidget * {
            for (QWidget *pane : screen->tabContent()->findChildren<QWidget *>()) {
                if (pane->accessibleName() == name && pane->isVisible()) {
                    return pane;
                }
            }
            return nullptr;
        };
        QVERIFY2(shownPane(shown) != nullptr, qPrintable(shown + u" is not shown"_s));
        // Nothing is on its way, and nothing can be saved to the note either.
        for (const QLabel *label : screen->tabContent()->findChildren<QLabel *>()) {
            // Hidden labels may say what they like. A visible one must neither promise a result
            // nor complain about an empty field the user can no longer save.
            QVERIFY2(!label->isVisible()
                    || (!label->text().contains(u"being generated"_s) && !label->text().contains(u"cannot be empty"_s)),
                qPrintable(label->text()));
        }
        QVERIFY(requests("PATCH", u"/api/recordings/saved/continue"_s).isEmpty());
    }

    void theGoneLineSpeaksOfChangesOnlyWhenThereAreSome_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing changed") << false << u"This note no longer exists on the service."_s;
        QTest::newRow("typed into it")
            << true
            << u"Not saved — this note no longer exists on the service, so your changes cannot be sent. Copy them "
               u"if you need them."_s;
    }

    // The line told a user who had changed nothing that their changes could not be sent; it speaks of
    // changes once there are some.
    void theGoneLineSpeaksOfChangesOnlyWhenThereAreSome()
    {
        QFETCH(bool, typed);
        QFETCH(QString, line);
        const auto screen = makeScreen(noteOf(u"meeting"_s, 2, true));
        show(*screen);
        // Deleted on another computer: the service, asked on opening, has no such note.
        m_api->route("*", u"/api/recordings/meeting"_s)
            .respond(HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json"));
        waitForTask(repository().checkNoteOnService(u"meeting"_s));
        QTRY_VERIFY(screen->saveFailureLine()->isVisible());
        // Typed after the note is known to be gone, so the line that is already there has to
        // change its wording.
        if (typed) {
            auto *title = screen->titlePane()->findChild<QPlainTextEdit *>();
            QVERIFY(title != nullptr);
            title->setFocus();
            title->moveCursor(QTextCursor::End);
            QTest::keyClicks(title, u" and copy"_s);
        }
        // Checked before the clock moves: the wording follows the typing itself and doesn't wait
        // for a save to be refused.
        QCOMPARE(screen->saveFailureLine()->accessibleName(), line);
        QVERIFY(!screen->saveRetryButton()->isVisible());
        if (typed) {
            // The words go out once, are refused, and stay to be copied under the same line.
            m_clock->advance(MacNotesDetailViewModel::saveDelay);
            // The delayed save still goes out and is refused. Exactly one request is expected,
            // since sending again could not help.
            QTRY_COMPARE(requests("PATCH", u"/api/recordings/meeting"_s).size(), 1);
            QTRY_COMPARE(screen->viewModel().recordingSyncState(), MacNotesDetailViewModel::SummarySyncState::failed);
            QCOMPARE(screen->saveFailureLine()->accessibleName(), line);
            QCOMPARE(screen->viewModel().titleDraft(), u"Quarterly planning with design and copy"_s);
        }
    }

    void rendersEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Appearance>("appearance");
        // Nine states in two looks make eighteen rows.
        for (const QString &state : { u"summary"_s, u"transcript"_s, u"processing"_s, u"ready"_s, u"share"_s,
                 u"actions-hint"_s, u"save-failed"_s, u"gone"_s, u"gone-unprocessed"_s }) {
            QTest::newRow(qPrintable(state + u"-light"_s)) << state << Appearance::light;
            QTest::newRow(qPrintable(state + u"-dark"_s)) << state << Appearance::dark;
        }
    }

    // Each state draws its column: a blank screen fails.
    void rendersEveryState()
    {
        QFETCH(QString, state);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        // The state's name decides the whole note: "ready" and "actions-hint" use the unprocessed
        // note "saved", "transcript" and "ready" are memos, and the remaining states show a
        // meeting.
        Recording note = noteOf(state == u"ready"_s || state == u"actions-hint"_s ? u"saved"_s : u"meeting"_s,
            state == u"transcript"_s || state == u"ready"_s ? 1 : 2,
            state != u"ready"_s && state != u"actions-hint"_s && state != u"gone-unprocessed"_s);
        if (state == u"gone-unprocessed"_s) {
            // Without its summary the unprocessed meeting has little of its own to show, which is
            // the state to be drawn.
            note.creations.reset();
        }
        if (state == u"processing"_s) {
            note.isProcessed = false;
            note.creations.reset();
            note.title.reset();
            // The same state as processingMeeting sets up, and again it must be in the store
            // before the screen is made.
            ActiveRecordingSession session;
            session.localId = note.id;
            session.uploadCompleted = true;
            session.summaryStage = ActiveRecordingSummaryStage::identifyingKeyTopics;
            m_sessions->insertSession(note.id, session);
        }
        const auto screen = makeScreen(note);
        screen->setPalette(paletteFor(appearance));
        show(*screen);
        if (state == u"share"_s) {
            screen->toggleSharePopover();
            // The list of people comes from the service. Drawn before that, the popover would be
            // shown without them.
            QTRY_VERIFY(!screen->shareMenu()->personTitles().isEmpty());
        }
        if (state == u"actions-hint"_s) {
            QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
            QApplication::sendEvent(screen->shareControlItem(), &enter);
        }
        if (state == u"save-failed"_s) {
            failTitleSave(*screen);
        }
        // Covers both "gone" and "gone-unprocessed".
        if (state.startsWith(u"gone"_s)) {
            // Deleted on another computer: the service, asked on opening, has no such note.
            m_api->route("GET", u"/api/recordings/meeting"_s)
                .respond(HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json"));
            waitForTask(repository().checkNoteOnService(u"meeting"_s));
            QTRY_VERIFY(screen->saveFailureLine()->isVisible());
            QCOMPARE(screen->saveFailureLine()->accessibleName(), u"This note no longer exists on the service."_s);
            QVERIFY(!screen->saveRetryButton()->isVisible());
            // The line comes in with a motion, and the picture should show it at rest.
            finishMotions(*screen);
        }
        const QImage image = renderScreen(*screen, appearance, u"note-detail-"_s + state, QSize(1000, 720));
        keepShot(image, u"note-detail-"_s + state, appearance);
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The middle of the column: 626 pixels wide and centred in 1000, which leaves 187 on
        // either side. More than half a percent must differ from the background, here about 1250
        // of 250,400 pixels, so a few stray ones don't count as content.
        QVERIFY(drawnShare(image, background, QRect(187, 60, 626, 400)) > 0.005);
        // The top bar is measured by itself, so that a full column can't hide a bar that wasn't
        // drawn.
        QVERIFY(drawnShare(image, background, QRect(0, 0, 1000, MacNotesDetailView::headerHeight)) > 0.005);
    }
};

// Several tests tap keys and click through the X display, where input goes to the window that
// holds the focus, so they can't share a display with other windows.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MacNotesDetailViewTest)
#include "MacNotesDetailViewTest.moc"
