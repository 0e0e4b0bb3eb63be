/*
 * Drives a whole signed-in window into two failures, a summary regeneration that gets no final
 * status and a playback whose audio requests fail, and reads the toast that results. A private bus
 * is shared by the class, while the rig, clock and toast model are new for each test.
 * dependencies() puts the toast model and clock into the frame's services, openNote() brings up
 * the note, and the test then clicks or triggers as a user would. The toast is read from the
 * model, and for the regeneration also looked at in a picture of the window.
 */
#include "SignedInFrameRig.h"

#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "notes/AICreationViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/MacNotesDetailViewModel.h"
#include "notes/NavigationCoordinator.h"
#include "recordings/CreationService.h"
#include "recordings/FirebaseManager.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"
#include "ui/ToastHost.h"
#include "ui/ToastViewModel.h"
#include "ui/notes/MacNotesDetailAudioPlayerView.h"
#include "ui/notes/MacNotesDetailShareControl.h"
#include "ui/notes/SharedAudioPlayerControls.h"
#include "ui/notes/detail/MacNotesDetailView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A processed meeting of the service with its summary.
Recording meetingWithSummary()
{
    Recording note(u"note-7"_s, QDateTime(QDate(2024, 5, 3), QTime(9, 5), Qt::UTC));
    note.recordingId = note.id;
    note.recording_type = 2;
    note.isProcessed = true;
    note.duration = 240'000;
    note.title = u"Quarterly planning"_s;
    note.transcript = u"We walked through the onboarding flow and agreed to ship it next sprint."_s;
    AICreationResponse summary;
    // Id 41 comes back twice below: in the path of the regenerate request and in the status path
    // /processStatuses/aicreate/41.
    summary.id = 41;
    summary.type = u"team-summary"_s;
    summary.content.data = CreationData { u"## Decisions\n- Ship the onboarding flow next sprint"_s };
    note.creations = QList<AICreationResponse> { summary };
    return note;
}

// The entry of the open menu or of one of its submenus, as a click reaches it.
QAction *menuEntry(QMenu &menu, const QString &text)
{
    // Goes depth first, an entry before its own submenu, and returns the first whose text matches
    // exactly, or null. The action is found without opening the submenu that holds it.
    for (QAction *action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction *found = menuEntry(*action->menu(), text)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

// What the window tells the user when something they asked for does not happen, wherever they are
// by then: a regeneration the service never finished, a note that could not be played.
class FailureNoticesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<SignedInFrameRig> m_rig;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<ToastViewModel> m_toasts;

    [[nodiscard]] MainContainerView::Dependencies dependencies()
    {
        // Starts from the rig's services and swaps in the toast model and clock of this test. The
        // toast model goes in as a plain pointer, so the frame has to be gone before cleanup()
        // resets m_toasts; a frame local to its test meets this.
        MainContainerView::Dependencies dependencies = m_rig->dependencies();
        dependencies.toastViewModel = m_toasts.get();
        dependencies.clock = m_clock;
        return dependencies;
    }

    // The note's screen over the frame, as a click on its row opens it.
    static MacNotesDetailView &openNote(MainSplitView &frame, const Recording &note)
    {
        frame.container().navigationCoordinator().pushNotes(note);
        auto *screen = qobject_cast<MacNotesDetailView *>(frame.container().noteDetail());
        // QVERIFY returns from the function without a value, which a function returning a
        // reference cannot do, so a missing screen aborts the run instead.
        if (screen == nullptr) {
            qFatal("the note's screen did not open");
        }
        return *screen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_rig = std::make_unique<SignedInFrameRig>(*m_bus);
        m_clock = std::make_shared<ManualClock>();
        // The toast model and the frame share this clock, so advancing it moves time for both.
        m_toasts = std::make_unique<ToastViewModel>(m_clock);
    }

    void cleanup()
    {
        // Runs after a failed test too, so a dark palette does not carry over into the next one.
        QApplication::setPalette(paletteFor(Appearance::light));
        m_toasts.reset();
        m_rig.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    // "Regenerate summary" from the note's menu, and the service never says it finished: after the
    // time limit the user reads why in a toast over the window, and the note keeps its summary.
    void aRegenerationGivenUpIsToldAndTheSummaryKept_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void aRegenerationGivenUpIsToldAndTheSummaryKept()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        FakeHttpService &api = m_rig->recording.api;
        // The service accepts the request, but the fake database is given no status for it, so the
        // time limit is what ends the wait.
        api.route("POST", u"/api/ai-create/41/regenerate"_s).respond(HttpResponse::of(200));
        FakeRealtimeDatabase database;
        RealtimeDatabaseConfiguration realtime;
        realtime.databaseURL = database.url();
        MainContainerView::Dependencies services = dependencies();
        services.creationService = std::make_shared<CreationService>(
            std::make_shared<APIClient>(api.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; }),
            std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(realtime)));
        // Declared after the database and so destroyed before it, together with the toast host
        // that has the frame as its parent.
        MainSplitView frame(std::move(services));
        auto *toasts = new TopToastHost(*m_toasts, &frame);
        frame.resize(1000, 720);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        MacNotesDetailView &screen = openNote(frame, meetingWithSummary());
        QTRY_VERIFY(screen.actionsButton()->isVisible());
        const QString summary = screen.viewModel().summaryDraft();
        QVERIFY2(summary.contains(u"Ship the onboarding flow next sprint"_s), qPrintable(summary));

        QTest::mouseClick(screen.actionsButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *regenerate = menuEntry(*menu, u"Regenerate summary"_s);
        QVERIFY(regenerate != nullptr && regenerate->isEnabled());
        // Closed by hand because trigger() does not dismiss the menu as a click on the entry
        // would.
        menu->close();
        regenerate->trigger();
        AICreationViewModel &creation = *frame.container().aiCreationViewModel();
        QVERIFY(creation.isRegeneratingSummary());
        // Time is moved on once the app listens for this creation; advanced earlier, the clock
        // might pass the limit before the wait on it has begun.
        QTRY_COMPARE(database.listenerPaths(), QStringList { u"/processStatuses/aicreate/41"_s });

        // The limit is taken from default-built dependencies, so the test follows a change of its
        // value and spends no real time waiting.
        m_clock->advance(AICreationViewModel::Dependencies {}.statusTimeLimit);
        QTRY_COMPARE(m_toasts->topToasts().size(), 1);
        const ToastPayload toast = m_toasts->topToasts().constFirst();
        QCOMPARE(toast.title, u"Couldn’t regenerate summary"_s);
        QCOMPARE(toast.subtitle, std::optional(u"The regeneration did not finish in time."_s));
        QCOMPARE(toast.style, ToastPayload::Style::failure);
        QVERIFY(!creation.isRegenerating());
        QCOMPARE(screen.viewModel().summaryDraft(), summary);

        const QImage image = renderScreen(frame, appearance, u"regeneration-given-up"_s, QSize(1000, 720));
        QVERIFY(!image.isNull());
        // The picture is in device pixels, widget geometry in logical ones. At a ratio of 2 the
        // top 120 rows of the window are 240 rows of the picture.
        const qreal ratio = image.devicePixelRatio();
        const QRect top(0, 0, image.width(), int(120 * ratio));
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground, top) > 0.02,
            "the notice rendered blank");
        // The notice stands below the note's toolbar: Share, the link and the actions look as they do
        // without it.
        toasts->hide();
        const QImage bare = renderScreen(frame, appearance, u"regeneration-given-up-no-notice"_s, QSize(1000, 720));
        for (const QWidget *control :
            std::initializer_list<const QWidget *> { screen.shareControl(), screen.actionsButton() }) {
            const QRect at(control->mapTo(&frame, QPoint()) * ratio, control->size() * ratio);
            // Exactly zero, so one changed pixel is enough to fail. A control at (900, 16) with
            // ratio 2 is compared from (1800, 32) in both pictures.
            QVERIFY2(changedShare(bare, image, at) == 0.0,
                qPrintable(u"the notice covers %1"_s.arg(control->accessibleName())));
        }
    }

    // Play in the note's header, and the note's audio cannot be had: the user reads why.
    void aPlaybackThatFailsIsTold()
    {
        FakeHttpService &api = m_rig->recording.api;
        // Neither the recording nor a signed URL for it can be had, and the player is given an
        // empty folder, so no audio is found there.
        api.route("GET", u"/api/recordings/note-7"_s).respond(HttpResponse::of(404));
        api.route("GET", u"/api/recordings/note-7/signed-url"_s).respond(HttpResponse::of(500));
        const RecordingViewModel::Dependencies &recorder = m_rig->recorder().dependencies();
        // Declared before the player that is given its path, so the folder is removed after the
        // player is gone.
        QTemporaryDir folder;
        AudioPlaybackManager player({ { recorder.recordingService, recorder.recordingsRepository,
                                          recorder.activeRecordingSessionStore, nullptr },
            folder.path() });
        MainContainerView::Dependencies services = dependencies();
        services.audioPlaybackManager = &player;
        // The player is captured by reference; it outlives the views made here because the frame
        // is declared after it.
        services.makeAudioPlayer = [&player, sessions = recorder.activeRecordingSessionStore](
                                       const Recording &recording, QWidget *parent) -> QWidget * {
            return new MacNotesDetailAudioPlayerView(recording, player, sessions, parent);
        };
        MainSplitView frame(std::move(services));
        frame.resize(1000, 720);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        MacNotesDetailView &screen = openNote(frame, meetingWithSummary());
        auto *header = screen.audioPlayerSlot()->findChild<MacNotesDetailAudioPlayerView *>();
        QVERIFY(header != nullptr);
        QTRY_VERIFY(header->playButton()->isVisible());

        QTest::mouseClick(header->playButton(), Qt::LeftButton);
        QTRY_COMPARE(m_toasts->topToasts().size(), 1);
        const ToastPayload toast = m_toasts->topToasts().constFirst();
        QCOMPARE(toast.title, u"Couldn’t play recording"_s);
        // The wording is left open here; what counts is that a reason is present and not empty.
        QVERIFY(toast.subtitle && !toast.subtitle->isEmpty());
        QCOMPARE(toast.style, ToastPayload::Style::failure);
        QVERIFY(!player.isPlaying());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(FailureNoticesTest)
#include "FailureNoticesTest.moc"
