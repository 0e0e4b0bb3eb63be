/*
 * Drives the meeting panel through its real controller on a private X display and checks
 * visibility, placement, modes, animation frames, focus and saved notes, then takes pictures of
 * its states in light and dark. PanelRig builds the fakes and view models the panel works on;
 * makePanel must run before a test touches the controller or its content. Tests push state in
 * through the call sensor, the recording controller or mouse and keyboard events, and read back
 * the mode, geometry, window mask and pixels. Animations are stepped by setting their time, so
 * most checks of a moving card do not depend on the machine's speed.
 */
#include "ui/meetings/UnifiedMeetingPanelView.h"
#include "accounts/AuthViewModel.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/UserDefaults.h"
#include "meetings/CallSensorViewModel.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/AccountsTestHarness.h"
#include "support/AskAITestSupport.h"
#include "support/HeldAnimation.h"
#include "support/ManualClock.h"
#include "support/PrivateSystemBus.h"
#include "support/PrivateXServer.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/BulletNotesInputView.h"
#include "ui/meetings/MeetingPanelAskAIView.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Puts the harness in a signed-in state. PanelRig calls this before it makes the auth view model,
// and init() then checks that the model came up authenticated.
void signIn(AuthHarness &harness)
{
    harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
}

// The analytics events that reached the service.
QList<QJsonObject> sentEvents(const FakeHttpService &service)
{
    QList<QJsonObject> events;
    // Flattens the batches in arrival order, so the first element is the earliest event sent. A
    // request to another path is skipped, and a body without a "batch" array adds nothing, since
    // Qt gives an empty array for it.
    for (const RecordedRequest &request : service.requests()) {
        if (request.path == u"/batch/"_s) {
            for (const QJsonValue &event : request.jsonBody().object().value(u"batch"_s).toArray()) {
                events.append(event.toObject());
            }
        }
    }
    return events;
}

// A signed-in user, the real recording controller on a scripted engine, the meeting detection with
// nothing of its own to detect, and the panel's controller over them, on a display of the test's own.
struct PanelRig {
    // The order matters. The analytics client is put into the recording dependencies before the
    // recording controller is made, and the user is signed in before the auth view model is made.
    // The panel itself is left to makePanel, so that a test can first set the palette or take the
    // compositor selection.
    explicit PanelRig(PrivateSystemBus &bus)
        : recording(bus)
    {
        analyticsService.route("POST", u"/batch/"_s).respond(HttpResponse::json(QJsonObject { { u"status"_s, 1 } }));
        // The analytics host is the local fake's address, so events land in analyticsService,
        // where sentEvents can read them.
        recording.dependencies.postHogAnalytics = std::make_shared<PostHogAnalytics>(u"phc_test"_s, recording.defaults,
            AppInfo(QJsonObject { { u"AnalyticsHost"_s, analyticsService.baseUrl().toString() } }));
        recording.answerBlankRecordings(u"rec-1"_s);
        recording.answerUploads();
        // One controller for the rig's life, whichever panel a test makes over it.
        static_cast<void>(recording.makeController());
        // Signing in comes first so that the view model made next starts with a user. The panel
        // tests rely on this: signing out takes the panel away.
        signIn(auth);
        authViewModel = auth.makeViewModel();
        CallSensorV2::Dependencies sensor;
        // Never answers, so the detector reports nothing of its own and the test's calls stand.
        sensor.fetchAudioProcesses = [] { return std::optional<QList<AudioProcessInfo>>(); };
        // An hour is longer than a test runs, so no repeated poll falls inside one.
        sensor.interval = 1h;
        CallSensorViewModel::Dependencies detection;
        // The same defaults object serves the analytics, the recording fixture and the detection,
        // so a setting written through one is seen by the others.
        detection.userDefaults = recording.defaults;
        detection.appLogger = auth.logger;
        detection.callSensor = std::make_unique<CallSensorV2>(std::move(sensor));
        callSensor = std::make_unique<CallSensorViewModel>(std::move(detection));
        // The plain answer holds no messages, which keeps the Ask AI thread empty for tests that
        // are not about it. The rendering test routes the same path again with one message.
        askAI.service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, 42 }, { u"created_at"_s, u"x"_s },
                { u"updated_at"_s, u"x"_s }, { u"related_messages"_s, QJsonArray {} } }));
    }

    // Builds the panel over the rig's view models. The auth, call sensor and recording models are
    // lent as raw pointers and must outlive the controller; the Ask AI model is handed over for
    // good, and the clock is shared between that model and the panel.
    void makePanel()
    {
        UnifiedMeetingPanelView::Dependencies dependencies;
        dependencies.authViewModel = authViewModel.get();
        dependencies.callSensorViewModel = callSensor.get();
        dependencies.recordingViewModel = recording.controller.get();
        dependencies.askAIViewModel = std::make_unique<MeetingPanelAskAIViewModel>(
            MeetingPanelAskAIViewModel::Dependencies { askAI.chatService, clock });
        dependencies.clock = clock;
        controller = std::make_unique<UnifiedMeetingPanelView>(std::move(dependencies));
    }

    [[nodiscard]] RecordingViewModel &recordings() const { return *recording.controller; }
    // Needs a panel: makePanel must have run and the user must still be signed in, because the
    // controller gives up its panel on logout.
    [[nodiscard]] UnifiedMeetingPanelContentView &content() const { return *controller->panel()->contentView(); }

    // Lets the running fade reach its end at once.
    void finishFade() const
    {
        // Acts on a running fade alone. A fade that holdAtEachStart has paused stays where it is,
        // and with no fade running the call does nothing. Setting the time to the duration makes
        // Qt apply the end value and stop the animation, in the same call.
        QVariantAnimation *fade = controller->fadeAnimation();
        if (fade->state() == QAbstractAnimation::Running) {
            fade->setCurrentTime(fade->duration());
        }
    }

    // Lets the panel's fade and the card's move reach their ends at once.
    void settle() const
    {
        // Unlike the fade, the card's move is finished from the paused state too, because the test
        // below is for anything but Stopped.
        finishFade();
        QVariantAnimation *move = content().cardAnimation();
        if (move->state() != QAbstractAnimation::Stopped) {
            move->setCurrentTime(move->duration());
        }
    }

    // Plays the detector's part by calling the sensor directly. The rig's process lookup returns
    // no value, so nothing from the machine running the test mixes with this call.
    void detectCall(const QString &app) const { callSensor->callDidStart(4242, app); }

    FakeHttpService analyticsService;
    RecordingSessionFixture recording;
    AuthHarness auth;
    std::unique_ptr<AuthViewModel> authViewModel;
    std::unique_ptr<CallSensorViewModel> callSensor;
    AskAIRig askAI;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared last so that it is destroyed first, while the view models it points to are still
    // alive. Moving it above them would leave it with dangling pointers during teardown.
    std::unique_ptr<UnifiedMeetingPanelView> controller;
};

// The body of the card that holds the control.
QWidget *bodyHolding(QWidget *control, const QWidget *card)
{
    // Climbs until the next parent is the card, and so returns the card's direct child. The
    // control must lie inside the card; otherwise the climb runs out of parents.
    QWidget *widget = control;
    while (widget->parentWidget() != card) {
        widget = widget->parentWidget();
    }
    return widget;
}

// Compares the four edges, each with one pixel of slack for rounding. From the same origin, widths
// 358 and 359 have right edges 357 and 358 and pass; width 360 has right edge 359, two away from
// 357, and fails.
bool nearlyEqual(const QRect &first, const QRect &second)
{
    return qAbs(first.left() - second.left()) <= 1 && qAbs(first.top() - second.top()) <= 1
        && qAbs(first.right() - second.right()) <= 1 && qAbs(first.bottom() - second.bottom()) <= 1;
}

// Where the panel's card may stand, and how it is brought to the state a case begins in.
enum class CardStart { meetingDetected, meetingDetectedLeftCompact, expanded, compact };

// Makes the panel itself, so callers must not have done so. It returns with the fade and the
// card's move finished, which lets a test treat the next movement it sees as its own.
void bringTo(PanelRig &rig, CardStart start)
{
    rig.makePanel();
    switch (start) {
    case CardStart::meetingDetected:
        rig.detectCall(u"Zoom"_s);
        break;
    case CardStart::meetingDetectedLeftCompact:
        rig.detectCall(u"Zoom"_s);
        // The compact choice is made while the meeting card is up. It shows its effect later: a
        // recording that starts from here arrives as the pill, not as the full card.
        rig.content().setShowCompact(true);
        break;
    case CardStart::expanded:
        rig.recording.startRecording();
        break;
    case CardStart::compact:
        rig.recording.startRecording();
        rig.content().setShowCompact(true);
        break;
    }
    rig.settle();
    // Gives the event loop time for layout and paint work posted by the changes above, so that the
    // sizes read next are the settled ones.
    QTest::qWait(50);
}

} // namespace

// Lets CardStart travel through test data columns as a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(CardStart)

class UnifiedMeetingPanelViewTest : public QObject {
    Q_OBJECT

private:
    // One bus serves the whole class, while a new rig is made for each test function and data row.
    // The rig is built on a reference to the bus, so the bus must go last.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<PanelRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSystemBus>();
        // When initTestCase fails, QtTest runs none of the test functions, so they can count on a
        // started bus.
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }
    void init()
    {
        m_rig = std::make_unique<PanelRig>(*m_bus);
        // Stops a test at once if the sign-in did not take, instead of letting it fail later for
        // want of a panel.
        QVERIFY(m_rig->authViewModel->isAuthenticated());
    }
    void cleanup()
    {
        // Runs after failed tests too. The palette belongs to the application and not to the rig,
        // so a dark test would otherwise colour the tests after it.
        m_rig.reset();
        QApplication::setPalette(paletteFor(Appearance::light));
    }
    void cleanupTestCase() { m_bus.reset(); }

    void startsDetectionAndPlacesTheTransparentPanelTopRight()
    {
        m_rig->makePanel();
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(panel);
        QVERIFY(m_rig->callSensor->isMonitoring());
        // With no call and no recording the panel already exists, but it is hidden and fully
        // transparent, ready to fade in.
        QVERIFY(!panel->isVisible());
        QCOMPARE(panel->windowOpacity(), 0.0);
        QCOMPARE(panel->size(), QSize(364, 700));
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is left + width - 1. On an available area 1920 wide starting at 0 it is
        // 1919, so the panel's right edge is at 1899 and, being 364 wide, its left edge is at
        // 1536.
        QCOMPARE(panel->geometry().topRight(), QPoint(visible.right() - 20, visible.top() + 20));
        QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    void shownCardSettles_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("meeting detected") << false;
        QTest::newRow("recording") << true;
    }

    // The card is laid out once per change, not over and over: every pass repaints it and reshapes
    // the window, which kept a core busy for as long as the panel was up.
    void shownCardSettles()
    {
        QFETCH(bool, recording);
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        // The click below needs a card on show, so the test first waits for the panel to appear.
        QTRY_VERIFY(m_rig->controller->panel()->isVisible());
        if (recording) {
            QTest::mouseClick(m_rig->content().recordButton(), Qt::LeftButton);
            QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::recording);
        }
        m_rig->settle();
        // Layout passes still queued from the change get 300 ms to finish. The spy is attached
        // after that, so it counts what an idle panel does and not the tail of the change.
        QTest::qWait(300);
        QSignalSpy reshapes(&m_rig->content(), &UnifiedMeetingPanelContentView::shapeChanged);
        // Half a second can hold at most one tick of a once-a-second clock, so a limit of two
        // leaves room for it, while a layout that keeps triggering itself would go well past it.
        QTest::qWait(500);
        // The recording's clock may change the card's size hint once a second.
        QVERIFY2(reshapes.count() <= 2, qPrintable(QString::number(reshapes.count())));
    }

    void draggedPanelReturnsToItsCornerOnTheNextShow()
    {
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        m_rig->finishFade();
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Moving the window in code stands in for a drag. The wait that follows makes sure the
        // move has taken effect before the next show is asked for.
        panel->move(40, 200);
        QTRY_COMPARE(panel->pos(), QPoint(40, 200));
        // The panel is already up, so this is a second show request without a hide before it; that
        // alone must bring the panel back to its corner.
        m_rig->callSensor->setShowCallDetection(true);
        const QRect visible = panel->screen()->availableGeometry();
        QTRY_COMPARE(panel->geometry().topRight(), QPoint(visible.right() - 20, visible.top() + 20));
        QCOMPARE(panel->size(), QSize(364, 700));
    }

    // Where a compositor shows the panel's transparency, it fades in and out.
    void panelFadesInAndOut()
    {
        // Held for the length of the function and taken before the panel is made, so that the
        // display counts as having a compositor and the panel goes through its fades. Letting go
        // of it early would change how the panel leaves.
        const CompositingManagerSelection compositor(qgetenv("DISPLAY"));
        QVERIFY(compositor.isHeld());
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(panel->isVisible());
        QVariantAnimation *fade = m_rig->controller->fadeAnimation();
        QCOMPARE(fade->duration(), 180);
        // Half of 180 ms. The checks follow with no return to the event loop, so the animation's
        // own timer cannot move the opacity in between.
        fade->setCurrentTime(90);
        QVERIFY(panel->windowOpacity() > 0.0 && panel->windowOpacity() < 1.0);
        fade->setCurrentTime(180);
        QCOMPARE(panel->windowOpacity(), 1.0);

        m_rig->callSensor->dismissCallDetection();
        // The same animation object is used for both directions and set up again for the way out,
        // so the pointer taken above is still good while the duration changes from 180 to 120.
        QCOMPARE(fade->duration(), 120);
        fade->setCurrentTime(60);
        QVERIFY(panel->windowOpacity() > 0.0 && panel->windowOpacity() < 1.0);
        // The window has to stay up until the fade out ends. Hiding it when the fade starts would
        // make the fade invisible; it goes when the time reaches 120.
        QVERIFY(panel->isVisible());
        fade->setCurrentTime(120);
        QCOMPARE(panel->windowOpacity(), 0.0);
        QVERIFY(!panel->isVisible());
    }

    void cardMovesToTheNextBody_data()
    {
        // The columns give the starting state, the expected length in milliseconds, whether the
        // width may run past its end value, and whether the pill is the body at the end.
        QTest::addColumn<CardStart>("start");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("springs");
        QTest::addColumn<bool>("endsCompact");
        // The spring of the collapse settles to within a thousandth of its travel in 0.213 s.
        QTest::newRow("a recording starts on the meeting card") << CardStart::meetingDetected << 350 << false << false;
        QTest::newRow("a recording starts in the layout left compact")
            << CardStart::meetingDetectedLeftCompact << 350 << false << true;
        QTest::newRow("collapse") << CardStart::expanded << 213 << true << true;
        QTest::newRow("expand") << CardStart::compact << 213 << true << false;
    }

    // The card eases (a change of mode) or springs (collapse and expansion) from its size to the next
    // body's, with the window's shape following it, and comes to rest there without a jump.
    void cardMovesToTheNextBody()
    {
        QFETCH(CardStart, start);
        QFETCH(int, duration);
        QFETCH(bool, springs);
        QFETCH(bool, endsCompact);
        // Leaves the animation stopped, as checked below, so that a later Paused state can come
        // only from the change under test.
        bringTo(*m_rig, start);
        UnifiedMeetingPanelContentView &content = m_rig->content();
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QWidget *card = content.card();
        QVariantAnimation *move = content.cardAnimation();
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
        // Taken before the change, because the first frame of the move must still have this size.
        const QSize from = card->size();
        // Picks a control that belongs to the body about to leave: the pill when expanding, the
        // pause button when collapsing, and the record button for both meeting starts.
        QWidget *leaving = start == CardStart::compact ? content.compactPill()
            : start == CardStart::expanded             ? content.pauseResumeButton()
                                                       : content.recordButton();
        // Must be in place before the change. It pauses the move as soon as it starts, so the loop
        // below can set each time itself and no frame is lost to the real clock.
        holdAtEachStart(*move);

        switch (start) {
        case CardStart::meetingDetected:
        case CardStart::meetingDetectedLeftCompact:
            m_rig->recording.startRecording(u"Zoom"_s);
            break;
        case CardStart::expanded:
            content.setShowCompact(true);
            break;
        case CardStart::compact:
            // Expands by a click on the pill, as a user would, whereas the collapse is set
            // directly.
            QTest::mouseClick(content.compactPill(), Qt::LeftButton);
            break;
        }
        QCOMPARE(move->state(), QAbstractAnimation::Paused);
        QCOMPARE(move->duration(), duration);
        QCOMPARE(card->size(), from);
        // The body coming in is there at once; the one leaving is only a picture.
        QWidget *coming = endsCompact ? content.compactPill() : content.pauseResumeButton();
        QVERIFY(coming->isVisible());
        QVERIFY(!leaving->isVisible());

        // Samples every 4 ms. For 213 ms the last sample is at 212, giving 54 frames; for 350 ms
        // it is at 348, giving 88. Neither reaches the duration, so the move is still unfinished
        // when the loop ends.
        QList<QSize> frames;
        for (int time = 0; time <= duration; time += 4) {
            move->setCurrentTime(time);
            QVERIFY2(nearlyEqual(panel->mask().boundingRect(), card->geometry()), qPrintable(QString::number(time)));
            // The mask must be exactly the content's shape in each frame, while its bounding box
            // is allowed a pixel of rounding against the card. A mask that lagged would cut the
            // card off or uncover window beside it.
            QCOMPARE(panel->mask(), content.shapeRegion());
            frames.append(card->size());
        }
        // Reaching the duration is what stops the animation and leaves the card in its resting
        // state.
        move->setCurrentTime(duration);
        QCOMPARE(move->state(), QAbstractAnimation::Stopped);
        const QSize to = card->size();
        // The full card is 358 wide inside a panel of 364. The pill has no fixed number here, so
        // the card is compared with the pill's own width.
        QCOMPARE(to.width(), endsCompact ? content.compactPill()->width() : 358);
        QCOMPARE(panel->mask(), content.shapeRegion());
        // An effect used to bring the body in must be gone at rest, or later paints of that body
        // would still go through it.
        QCOMPARE(bodyHolding(coming, card)->graphicsEffect(), nullptr);

        // The middle frame is at 108 ms of 213 or 176 ms of 350. A size still equal to the start
        // would mean the card waited and then jumped.
        QVERIFY(frames.at(frames.size() / 2) != from);
        // The last frame but one is at 208 ms of 213, or 344 of 350. Being within a pixel of the
        // final size there means the end brings no visible step.
        const QSize beforeTheEnd = frames.at(frames.size() - 2);
        QVERIFY2(qAbs(beforeTheEnd.width() - to.width()) <= 1 && qAbs(beforeTheEnd.height() - to.height()) <= 1,
            "the card jumps at the end");
        // A spring carries the card a little past the width it comes to rest at; an ease never does.
        const int direction = to.width() > from.width() ? 1 : -1;
        // Multiplying by the direction lets one test serve growing and shrinking. For a collapse
        // from 358 to a width of 200 the direction is -1, and a frame of 196 gives (196 - 200) *
        // -1 = 4, which is past the end.
        const bool passes = std::any_of(frames.cbegin(), frames.cend(),
            [&](const QSize &frame) { return (frame.width() - to.width()) * direction > 0; });
        QCOMPARE(passes, springs);
        // The same idea at the other end: no frame may start by going the wrong way. In a collapse
        // from 358, a frame of 360 would give (358 - 360) * -1 = 2 and fail.
        const bool leavesTheWay = std::any_of(frames.cbegin(), frames.cend(),
            [&](const QSize &frame) { return (from.width() - frame.width()) * direction > 0; });
        QVERIFY(!leavesTheWay);
    }

    void changeDuringTheMoveEndsInTheNewestState_data()
    {
        QTest::addColumn<CardStart>("start");
        QTest::addColumn<QString>("change");
        QTest::newRow("expanded again while collapsing") << CardStart::expanded << u"expand"_s;
        QTest::newRow("collapsed while the recording card comes in") << CardStart::meetingDetected << u"collapse"_s;
        QTest::newRow("the recording stops while collapsing") << CardStart::expanded << u"stop"_s;
    }

    void changeDuringTheMoveEndsInTheNewestState()
    {
        QFETCH(CardStart, start);
        QFETCH(QString, change);
        bringTo(*m_rig, start);
        UnifiedMeetingPanelContentView &content = m_rig->content();
        QWidget *card = content.card();
        QVariantAnimation *move = content.cardAnimation();
        holdAtEachStart(*move);
        // Begins the first move: a collapse from the expanded card, or the recording card coming
        // in over the meeting card.
        if (start == CardStart::expanded) {
            content.setShowCompact(true);
        } else {
            m_rig->recording.startRecording(u"Zoom"_s);
        }
        // Two fifths of the way in whole milliseconds: 85 of 213 for the collapse, 140 of 350 for
        // the change of mode.
        move->setCurrentTime(move->duration() * 2 / 5);
        const QSize standing = card->size();

        if (change == u"stop"_s) {
            // Stopping takes the card away altogether, so there is no new move to follow. The old
            // one must be stopped rather than left paused, and the empty mask shows that no part
            // of the window's shape is left behind.
            waitForTask(m_rig->recordings().stopRecording(false));
            QCOMPARE(move->state(), QAbstractAnimation::Stopped);
            QVERIFY(!card->isVisible());
            QVERIFY(m_rig->controller->panel()->mask().isEmpty());
            return;
        }
        if (change == u"expand"_s) {
            // The pill takes the click although the collapse is unfinished, because the incoming
            // body is in place from the first frame.
            QTest::mouseClick(content.compactPill(), Qt::LeftButton);
        } else {
            content.setShowCompact(true);
        }
        // The next move starts where the card stands.
        QCOMPARE(move->state(), QAbstractAnimation::Paused);
        // Starting from the current size is what keeps the interruption smooth. Starting from
        // either end of the old move would make the card jump.
        QCOMPARE(card->size(), standing);
        // The length belongs to the new move: an interrupted 350 ms change of mode is followed by
        // a 213 ms collapse.
        QCOMPARE(move->duration(), 213);
        move->setCurrentTime(move->duration());
        // What is expected depends on the later change alone, whatever the first move was heading
        // for.
        const bool compact = change == u"collapse"_s;
        QCOMPARE(content.showCompact(), compact);
        QCOMPARE(card->width(), compact ? content.compactPill()->width() : 358);
        QCOMPARE(content.compactPill()->isVisible(), compact);
        QCOMPARE(content.pauseResumeButton()->isVisible(), !compact);
        QCOMPARE(m_rig->controller->panel()->mask(), content.shapeRegion());
    }

    // Keys and clicks during the move reach the body coming in, which stands where it will rest.
    void inputDuringTheMoveActsOnTheFinalState()
    {
        bringTo(*m_rig, CardStart::meetingDetected);
        UnifiedMeetingPanelContentView &content = m_rig->content();
        QVariantAnimation *move = content.cardAnimation();
        holdAtEachStart(*move);
        m_rig->recording.startRecording(u"Zoom"_s);
        // With a 350 ms move this is 105 ms in, so the card is plainly between two sizes while the
        // keys and the click arrive.
        move->setCurrentTime(move->duration() * 3 / 10);
        QVERIFY(!content.recordButton()->isVisible());
        BulletNotesInputView *editor = content.notesEditor();
        editor->textView()->setFocus();
        QTest::keyClicks(editor->textView(), u"Budget"_s);
        QTRY_VERIFY(m_rig->recordings().notes().contains(u"Budget"_s));
        QTest::mouseClick(content.pauseResumeButton(), Qt::LeftButton);
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::paused);
        // Still paused, so the input neither ended the move nor had to wait for its end.
        QCOMPARE(move->state(), QAbstractAnimation::Paused);
    }

    void showDuringTheFadeOutKeepsThePanel()
    {
        const CompositingManagerSelection compositor(qgetenv("DISPLAY"));
        QVERIFY(compositor.isHeld());
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        // The fade in is completed first, so that the next call begins a true fade out from full
        // opacity.
        m_rig->finishFade();
        m_rig->callSensor->setShowCallDetection(false);
        // Halfway through the 120 ms fade out, when the panel is partly transparent but still up.
        m_rig->controller->fadeAnimation()->setCurrentTime(60);
        m_rig->callSensor->setShowCallDetection(true);
        m_rig->finishFade();
        // Longer than a whole fade out, so a hide left over from the interrupted one would have
        // struck by now and the check below would catch it.
        QTest::qWait(200);
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowOpacity(), 1.0);
    }

    void recordStartsARecordingNamedAfterTheCall()
    {
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        QCOMPARE(m_rig->content().mode(), UnifiedPanelMode::meetingDetected);
        QTest::mouseClick(m_rig->content().recordButton(), Qt::LeftButton);
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::recording);
        QCOMPARE(m_rig->controller->currentMode(), UnifiedPanelMode::recording);
        QCOMPARE(m_rig->content().mode(), UnifiedPanelMode::recording);
        // Events travel in batches and may leave well after the recording starts, hence the long
        // limit. The wait also guards constFirst(), which needs a list that is not empty.
        QTRY_VERIFY_WITH_TIMEOUT(!sentEvents(m_rig->analyticsService).isEmpty(), 15'000);
        const QJsonObject started = sentEvents(m_rig->analyticsService).constFirst();
        QCOMPARE(started.value(u"event"_s).toString(), u"desktop_record_started"_s);
        QCOMPARE(started.value(u"properties"_s).toObject().value(u"meeting_app_name"_s).toString(), u"Zoom"_s);
    }

    void cancelDismissesTheCall()
    {
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        QTest::mouseClick(m_rig->content().cancelButton(), Qt::LeftButton);
        // Checked without waiting: the click must clear the detection and hide the panel before it
        // returns.
        QVERIFY(!m_rig->callSensor->showCallDetection());
        QCOMPARE(m_rig->controller->currentMode(), UnifiedPanelMode::hidden);
    }

    void hiddenWhileTheRecordingStops_data()
    {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("fades out where a compositor shows it") << true;
        QTest::newRow("goes at once without a compositor") << false;
    }

    void hiddenWhileTheRecordingStops()
    {
        QFETCH(bool, compositor);
        // Optional so that one body serves both rows. When filled, the selection is held until the
        // function ends, which covers the whole stop.
        std::optional<CompositingManagerSelection> selection;
        if (compositor) {
            selection.emplace(qgetenv("DISPLAY"));
            QVERIFY(selection->isHeld());
        }
        m_rig->makePanel();
        m_rig->recording.startRecording();
        m_rig->finishFade();
        QVERIFY(m_rig->controller->panel()->isVisible());
        QList<UnifiedPanelMode> modesWhileStopping;
        QList<bool> leavingWhileStopping;
        // The stopping state is brief and would be over before a polling check saw it, so it is
        // sampled inside the signal. Qt calls slots in the order they were connected, and
        // connecting after makePanel puts this one behind any handler the panel connected then.
        connect(&m_rig->recordings(), &RecordingViewModel::recordingStateChanged, this,
            [this, compositor, &modesWhileStopping, &leavingWhileStopping] {
                if (m_rig->recordings().recordingState() == RecordingViewState::stopping) {
                    modesWhileStopping.append(m_rig->controller->currentMode());
                    modesWhileStopping.append(m_rig->content().mode());
                    QVariantAnimation *fade = m_rig->controller->fadeAnimation();
                    // With a compositor the panel must already be on its way to opacity 0; without
                    // one it must already be gone, as there is no fade to wait for.
                    leavingWhileStopping.append(compositor
                            ? fade->state() == QAbstractAnimation::Running && fade->endValue().toDouble() == 0.0
                            : !m_rig->controller->panel()->isVisible());
                }
            });
        QTest::mouseClick(m_rig->content().stopButton(), Qt::LeftButton);
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::idle);
        // One stopping notice adds two entries, the controller's mode and then the content's. A
        // second notice would make four and fail, so this also checks that the state is announced
        // once.
        QCOMPARE(modesWhileStopping, (QList<UnifiedPanelMode> { UnifiedPanelMode::hidden, UnifiedPanelMode::hidden }));
        QCOMPARE(leavingWhileStopping, QList<bool> { true });
    }

    void recordingEndReturnsToTheNotesTabAndClearsTheQuestion()
    {
        m_rig->makePanel();
        m_rig->recording.startRecording();
        UnifiedMeetingPanelContentView &content = m_rig->content();
        QTest::mouseClick(content.askAITabButton(), Qt::LeftButton);
        QCOMPARE(content.selectedTab(), RecordingTabs::askAI);
        // Asks whether the view would show if its content does, so the answer does not depend on
        // how far the panel window itself has got in appearing.
        QVERIFY(content.askAIView()->isVisibleTo(&content));
        // Unsent text, so that the stop has something to clear and the empty string checked at the
        // end means something.
        m_rig->controller->askAIViewModel().setInputText(u"Half a question"_s);
        waitForTask(m_rig->recordings().stopRecording(false));
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::idle);
        QCOMPARE(content.selectedTab(), RecordingTabs::notes);
        QCOMPARE(m_rig->controller->askAIViewModel().inputText(), QString());
    }

    void pauseAndResumeSwapTheControl()
    {
        m_rig->makePanel();
        m_rig->recording.startRecording();
        // One widget does both jobs: the pointer clicked to pause is clicked again to resume, and
        // the accessible name tells which of the two it offers.
        auto *pause = qobject_cast<QAbstractButton *>(m_rig->content().pauseResumeButton());
        QVERIFY(pause->isEnabled());
        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::paused);
        QCOMPARE(pause->accessibleName(), u"Resume recording"_s);
        // A paused recording must still be possible to end without resuming it first.
        QVERIFY(m_rig->content().stopButton()->isEnabled());
        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::recording);
    }

    void notesTypedInThePanelBelongToTheRecording()
    {
        m_rig->makePanel();
        m_rig->recording.startRecording();
        BulletNotesInputView *editor = m_rig->content().notesEditor();
        // Key events are sent to the inner text view and not to the surrounding editor widget. The
        // text then reaches the view model through the editor, so the check waits for it.
        editor->textView()->setFocus();
        QTest::keyClicks(editor->textView(), u"Budget"_s);
        QTRY_VERIFY(m_rig->recordings().notes().contains(u"Budget"_s));
    }

    // Typing that never pauses long enough to be saved on still reaches the recovery folder while it
    // goes on, within two seconds of the first key after the last save, so a crash loses at most the
    // last two seconds of it; once it pauses, all of it is there half a second later.
    void notesTypedWithoutAPauseReachTheRecoveryFolderWhileTheTypingGoesOn()
    {
        m_rig->makePanel();
        m_rig->recording.startRecording();
        BulletNotesInputView *editor = m_rig->content().notesEditor();
        editor->textView()->setFocus();
        // The folder exists for the recording in progress, so the path is read after the start and
        // kept for the later reads.
        const QString notes = QDir(m_rig->recordings().currentRecoveryDirectory()->toLocalFile())
                                  .filePath(QString(recoveryfile::notes));
        // Timers fall due in order: when this one fires, a save due by then has run. Two seconds, and the
        // twentieth of them a coarse timer may fire late, with a margin.
        QTimer check;
        check.setSingleShot(true);
        check.setTimerType(Qt::PreciseTimer);
        bool checkDue = false;
        // The timer sets a flag and no more. The typing loop looks at the flag between keys, so
        // the file is read from the test function itself.
        connect(&check, &QTimer::timeout, this, [&checkDue] { checkDue = true; });
        QString kept;
        int keys = 0;
        // The second round shows that saving goes on. A single save after the first keys would
        // satisfy one round.
        for (int round = 0; round < 2; ++round) {
            checkDue = false;
            // The promised 2000 ms plus a twentieth of it makes 2100, which leaves 150 ms of
            // margin.
            check.start(2250ms);
            while (!checkDue) {
                // Runs through a to z and starts over, with the count carried across the rounds.
                // At 150 ms or more between keys a round types about fifteen.
                QTest::keyClick(editor->textView(), char('a' + keys++ % 26));
                // Keys closer together than the pause the notes are saved on.
                QTest::qWait(150);
            }
            const QString saved = readFile(notes);
            // The file must have grown since the last round. In the first round the earlier text
            // is empty, so any saved note is enough.
            QVERIFY2(saved.size() > kept.size(), qPrintable(u"saved after %1 keys: \"%2\""_s.arg(keys).arg(saved)));
            // The file may be a few keys behind the model, but what it holds must be the beginning
            // of the notes, not a garbled or older text.
            QVERIFY2(m_rig->recordings().notes().startsWith(saved), qPrintable(saved));
            kept = saved;
        }
        checkDue = false;
        check.start(1s);
        // Typing has stopped, and the second that passes here is twice the half second a pause
        // needs before its save.
        QVERIFY(QTest::qWaitFor([&checkDue] { return checkDue; }));
        QCOMPARE(readFile(notes), m_rig->recordings().notes());
    }

    // The notes reached by Tab show the keyboard's ring round their box, in both looks.
    void theNotesReachedByTabShowTheKeyboardRing_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void theNotesReachedByTabShowTheKeyboardRing()
    {
        QFETCH(Appearance, appearance);
        // Set before the panel is made so that its widgets are built in the look under test;
        // cleanup() puts light back.
        QApplication::setPalette(paletteFor(appearance));
        m_rig->makePanel();
        m_rig->recording.startRecording();
        m_rig->settle();
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Keyboard focus goes to a widget in the active window, and showing the panel does not
        // activate it, so the test has to.
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        BulletNotesInputView *notes = m_rig->content().notesEditor();
        QWidget *box = notes->parentWidget();
        QWidget *card = m_rig->content().card();
        QWidget *stop = m_rig->content().stopButton();
        // Starts one Tab away from the notes. The reason given is not a Tab, so the button does
        // not begin in the state a keyboard user would have put it in.
        stop->setFocus(Qt::OtherFocusReason);
        // The box's surroundings, where only a ring can change: inside, the caret blinks.
        constexpr int margin = 6;
        const QRect shown(box->mapTo(card, QPoint(0, 0)), box->size());
        // The picture reaches 6 pixels beyond the box on each side, so the box itself starts at
        // (6, 6) in it. That is the rectangle left out of the comparison below.
        const QRect around = shown.adjusted(-margin, -margin, margin, margin);
        const QImage unringed = card->grab(around).toImage();

        QTest::keyClick(stop, Qt::Key_Tab);

        QCOMPARE(QApplication::focusWidget(), notes->textView());
        const QImage ringed = card->grab(around).toImage();
        const int changed = pixelsChangedOutside(unringed, ringed, QRect(QPoint(margin, margin), shown.size()));
        // Asks for at least the box's perimeter in changed pixels. A box of 300 by 100 needs 800,
        // and a closed ring one pixel wide just outside it has 804, so a ring with a side missing
        // fails.
        QVERIFY2(
            changed >= 2 * (shown.width() + shown.height()), qPrintable(u"%1 pixels ring the notes"_s.arg(changed)));
        static_cast<void>(renderPanel(*panel, appearance, u"meeting-panel-notes-ring"_s));
    }

    // A microphone lost while recording is said in the card for as long as it lasts; the pill, which
    // has no room for it, opens to say it.
    void aLostMicrophoneIsSaidInTheCard_data()
    {
        QTest::addColumn<CardStart>("start");
        QTest::newRow("expanded") << CardStart::expanded;
        QTest::newRow("compact") << CardStart::compact;
    }

    void aLostMicrophoneIsSaidInTheCard()
    {
        QFETCH(CardStart, start);
        bringTo(*m_rig, start);
        UnifiedMeetingPanelContentView &content = m_rig->content();
        QWidget *row = content.microphoneLostRow();
        QVERIFY(!row->isVisible());

        m_rig->recording.scriptedEngine->emitMicrophoneAvailability(false);
        QVERIFY(m_rig->recordings().isMicrophoneLost());
        // In the compact row this is the pill opening by itself; in the expanded row it shows that
        // the card did not collapse.
        QVERIFY(!content.showCompact());
        m_rig->settle();
        QTRY_VERIFY(row->isVisible());
        const auto *text = row->findChild<QLabel *>(u"microphoneLostText"_s);
        QCOMPARE(text->text(), u"Your microphone was disconnected. Recording continues with system audio only."_s);
        // The whole text shows inside the card, above the notes.
        QVERIFY(text->heightForWidth(text->width()) <= text->height());
        // The row is not necessarily a direct child of the card, so its position is mapped into
        // the card before the two are compared.
        const QRect rowInCard(row->mapTo(content.card(), QPoint(0, 0)), row->size());
        QVERIFY(content.card()->rect().contains(rowInCard));
        QVERIFY(rowInCard.bottom() < content.notesEditor()->mapTo(content.card(), QPoint(0, 0)).y());
        // Losing the microphone must not pause or stop the recording, which goes on with system
        // audio.
        QCOMPARE(m_rig->recordings().recordingState(), RecordingViewState::recording);

        m_rig->recording.scriptedEngine->emitMicrophoneAvailability(true);
        QVERIFY(!m_rig->recordings().isMicrophoneLost());
        QTRY_VERIFY(!row->isVisible());
    }

    void callEndStopsTheRecording()
    {
        m_rig->makePanel();
        // With no recording in progress the end of a call must change nothing; the second half
        // then checks the case where there is one to stop.
        m_rig->callSensor->callDidEnd();
        QCOMPARE(m_rig->recordings().recordingState(), RecordingViewState::idle);
        m_rig->recording.startRecording();
        // Calls the controller's handler directly, so this half does not depend on how the sensor
        // decides that a call has ended.
        m_rig->controller->handleCallEnded();
        QTRY_COMPARE(m_rig->recordings().recordingState(), RecordingViewState::idle);
    }

    void signingOutStopsDetectionAndDestroysThePanel()
    {
        m_rig->makePanel();
        m_rig->detectCall(u"Zoom"_s);
        // A QPointer turns null when its object is destroyed, so it can tell a destroyed panel
        // from one the controller has merely let go of.
        const QPointer<FocusableMeetingPanel> panel = m_rig->controller->panel();
        m_rig->authViewModel->logout();
        QTRY_VERIFY(!m_rig->authViewModel->isAuthenticated());
        QVERIFY(!m_rig->callSensor->isMonitoring());
        QVERIFY(!m_rig->callSensor->showCallDetection());
        QVERIFY(!m_rig->controller->panel());
        // The wait runs the event loop, so a panel whose deletion was put off until then passes as
        // well.
        QTRY_VERIFY(!panel);
    }

    void showingTakesNoFocusAndLosingItCollapsesTheRecordingCard()
    {
        // A window that plays another application. It is active before the panel appears, so any
        // loss of focus can be blamed on the panel.
        QWidget witness;
        witness.setWindowTitle(u"Other application"_s);
        witness.resize(300, 200);
        witness.show();
        QVERIFY(QTest::qWaitForWindowExposed(&witness));
        witness.activateWindow();
        QTRY_VERIFY(witness.isActiveWindow());

        m_rig->makePanel();
        m_rig->recording.startRecording();
        FocusableMeetingPanel *panel = m_rig->controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Leaves time for a late activation by the window manager, which a check made straight
        // after exposure would miss.
        QTest::qWait(300);
        QVERIFY(witness.isActiveWindow());
        QVERIFY(!panel->isActiveWindow());
        QVERIFY(!m_rig->content().showCompact());

        // A click into the notes, as the window manager sees it, gives the panel the keyboard.
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            // Skipping here comes after the checks that showing takes no focus, so those still
            // ran.
            QSKIP("xdotool is needed to click as a user does");
        }
        BulletNotesInputView *notes = m_rig->content().notesEditor();
        const QPoint target = notes->mapToGlobal(QPoint(notes->width() / 2, notes->height() / 2));
        // The click goes through the X server, so the window manager sees it and can activate the
        // panel. QTest::mouseClick hands its event straight to the widget and would not test that.
        QCOMPARE(QProcess::execute(u"xdotool"_s,
                     { u"mousemove"_s, QString::number(target.x()), QString::number(target.y()), u"click"_s, u"1"_s }),
            0);
        QTRY_VERIFY(panel->isActiveWindow());
        QTRY_VERIFY(notes->textView()->hasFocus());

        // Once the panel had the focus, giving it back to another window leaves the pill.
        witness.activateWindow();
        // The collapse is tied to having had the focus and lost it: before the click, with the
        // witness active all along, the card stayed expanded.
        QTRY_VERIFY(m_rig->content().showCompact());
        QTest::mouseClick(m_rig->content().compactPill(), Qt::LeftButton);
        QVERIFY(!m_rig->content().showCompact());
    }
};

// Every state of the panel in both appearances, kept as pictures and checked for a drawn card.
class UnifiedMeetingPanelRenderingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;

    // Settles the panel, saves its picture and checks that something was drawn. A failed check
    // returns from this helper and not from the test that called it, so the test is marked failed
    // but carries on.
    static void render(PanelRig &rig, Appearance appearance, const QString &name)
    {
        rig.settle();
        FocusableMeetingPanel &panel = *rig.controller->panel();
        const QImage image = renderPanel(panel, appearance, name);
        QVERIFY(!image.isNull());
        const QRect logical = rig.content().card()->geometry();
        QVERIFY(logical.width() > 20 && logical.height() > 20);
        const qreal ratio = image.devicePixelRatio();
        // Card geometry is in logical pixels and the image in device pixels. At a ratio of 2, a
        // card at (3, 10) of 358 by 200 becomes (6, 20) of 716 by 400.
        const QRect card(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)), logical.size() * ratio);
        // Trims 4 pixels from each side so that the card's outline does not count as content.
        const double share = drawnShare(
            image, SemanticColors::forAppearance(appearance).windowBackground, card.adjusted(4, 4, -4, -4));
        QVERIFY2(share > 0.3, qPrintable(name + u": "_s + QString::number(share)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }
    void cleanupTestCase() { m_bus.reset(); }

    // The X server shapes the window to whole pixels; what shows along the rounded edge is a blend of
    // the desktop behind and the card, never the dark fringe of a transparent pixel with no compositor
    // to blend it.
    void cornersBlendIntoTheDesktopWithoutACompositor_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void cornersBlendIntoTheDesktopWithoutACompositor()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        // A clear green, far from black and from a grey card, so that a blend of desktop and card
        // can be told from a dark fringe.
        const QColor desktop(0x40, 0xa0, 0x40);
        QWidget backdrop(nullptr, Qt::FramelessWindowHint);
        backdrop.setAutoFillBackground(true);
        QPalette palette = backdrop.palette();
        palette.setColor(QPalette::Window, desktop);
        backdrop.setPalette(palette);
        // Smaller than the screen: a window manager keeps a screen-sized window above all others.
        backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, -10, -10));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

        PanelRig rig(*m_bus);
        rig.makePanel();
        rig.detectCall(u"Zoom"_s);
        rig.finishFade();
        FocusableMeetingPanel &panel = *rig.controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Being exposed does not mean the screen already shows the painted card, so the grab waits
        // a little longer.
        QTest::qWait(250);
        const QRect card(rig.content().card()->mapToGlobal(QPoint(0, 0)), rig.content().card()->size());
        // Grabs from the screen and not from the widget, because the shaping by the X server shows
        // only there. The square at the card's top left, one corner radius on a side, holds the
        // whole arc.
        const QImage corner = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, card.x(), card.y(), UnifiedMeetingPanelContentView::cardCornerRadius,
                                      UnifiedMeetingPanelContentView::cardCornerRadius)
                                  .toImage();
        corner.save(QCoreApplication::applicationDirPath() + u"/screens/meeting-panel-corner-"_s
            + (appearance == Appearance::dark ? u"dark"_s : u"light"_s) + u".png"_s);
        // The card's surface: the middle of its top edge, a few pixels in. Its outline is a faint line a
        // little darker or lighter than the surface.
        const QColor surface = QGuiApplication::primaryScreen()
                                   ->grabWindow(0, card.center().x(), card.y() + 4, 1, 1)
                                   .toImage()
                                   .pixelColor(0, 0);
        // Measures how far a pixel is from the nearest allowed colour, as the sum of its three
        // channel differences. There are 13 shades of the surface with 21 mixes each, 273
        // candidates in all. With an edge of (240, 240, 240), the half mix is (152, 200, 152), and
        // a pixel of exactly that colour scores 0.
        const auto distanceToBlend = [&](const QColor &pixel) {
            double best = 1e9;
            for (int shade = -60; shade <= 60; shade += 10) {
                const QColor edge(std::clamp(surface.red() + shade, 0, 255),
                    std::clamp(surface.green() + shade, 0, 255), std::clamp(surface.blue() + shade, 0, 255));
                for (int step = 0; step <= 20; ++step) {
                    // Runs from 0, pure desktop, to 1, pure edge colour, in steps of a twentieth.
                    const double t = step / 20.0;
                    best = std::min(best,
                        std::abs(pixel.red() - (desktop.red() * (1 - t) + edge.red() * t))
                            + std::abs(pixel.green() - (desktop.green() * (1 - t) + edge.green() * t))
                            + std::abs(pixel.blue() - (desktop.blue() * (1 - t) + edge.blue() * t)));
                }
            }
            return best;
        };
        // The band a few pixels either side of the rounded edge; inside it the card's own controls begin.
        const double radius = UnifiedMeetingPanelContentView::cardCornerRadius;
        QStringList strays;
        for (int y = 0; y < corner.height(); ++y) {
            for (int x = 0; x < corner.width(); ++x) {
                // Measures from the centre of the arc, which is the inner corner of the square, to
                // the middle of the pixel. With a radius of 12, pixel (3, 3) is 12.02 away and
                // lies in the band; pixel (0, 0) is 16.26 away, more than 3 beyond the edge, and
                // is skipped.
                const double fromCentre = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
                if (std::abs(fromCentre - radius) <= 3 && distanceToBlend(corner.pixelColor(x, y)) > 60) {
                    strays.append(u"(%1,%2) %3"_s.arg(x).arg(y).arg(corner.pixelColor(x, y).name()));
                }
            }
        }
        // Reports each stray pixel with its place and colour, so a failure can be read without
        // opening the picture.
        QVERIFY2(strays.isEmpty(), qPrintable(strays.join(u", "_s)));
    }

    void goingWithoutACompositorNeverPaintsBlack_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<bool>("recording");
        QTest::newRow("a recording stops, light") << Appearance::light << true;
        QTest::newRow("a recording stops, dark") << Appearance::dark << true;
        QTest::newRow("the call prompt is dismissed, light") << Appearance::light << false;
        QTest::newRow("the call prompt is dismissed, dark") << Appearance::dark << false;
    }

    // Without a compositor the X server shows a transparent pixel black and ignores a window's
    // opacity. As the X server shows it, the panel that goes leaves the desktop behind it as it was:
    // for as long as a fade would take, nothing beside the card shows black, and then nothing at all
    // (where the card was, the window manager may show black for a frame until the window beneath
    // repaints). A fade that starts is held at its start, as a slow one would stand.
    void goingWithoutACompositorNeverPaintsBlack()
    {
        QFETCH(Appearance, appearance);
        QFETCH(bool, recording);
        QApplication::setPalette(paletteFor(appearance));
        DesktopBackdrop backdrop(QColor(0x40, 0xa0, 0x40));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

        // Made after the backdrop and so destroyed before it, which keeps the green behind the
        // panel until the panel is gone.
        PanelRig rig(*m_bus);
        rig.makePanel();
        if (recording) {
            rig.recording.startRecording();
        } else {
            rig.detectCall(u"Zoom"_s);
        }
        rig.settle();
        FocusableMeetingPanel &panel = *rig.controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QRect area = panel.geometry();
        // The mask is in window coordinates and is moved to screen coordinates here. It has to be
        // read now, because the shape is emptied when the panel goes.
        const QRegion card = panel.mask().translated(area.topLeft());
        QVERIFY(!card.isEmpty());
        // Waits for a start without black, so that any black seen later comes from the panel
        // leaving. At one device pixel per logical pixel the area is 364 by 700, or 254,800
        // pixels, and the limit allows 254 of them.
        QTRY_VERIFY(blackShareOnScreen(area) < 0.001);

        // Attached once the fade in is over, so what it would catch is a fade out. Held at its
        // start, such a fade keeps the window up for the whole watch and any black beside the card
        // is seen.
        holdAtEachStart(*rig.controller->fadeAnimation());
        if (recording) {
            waitForTask(rig.recordings().stopRecording(false));
        } else {
            rig.callSensor->dismissCallDetection();
        }
        QCOMPARE(rig.controller->currentMode(), UnifiedPanelMode::hidden);
        double blackest = 0;
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < UnifiedMeetingPanelView::fadeOutMs + 200) {
            // Keeps the worst reading, so black that shows in a single sample fails the test even
            // if it is gone by the next.
            blackest = std::max(blackest, blackShareOnScreen(area, card));
            QTest::qWait(20);
        }
        QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QCoreApplication::applicationDirPath()
                + u"/screens/meeting-panel-gone-%1-%2.png"_s.arg(recording ? u"recording"_s : u"detected"_s,
                    appearance == Appearance::dark ? u"dark"_s : u"light"_s));
        QVERIFY2(blackest < 0.001, qPrintable(QString::number(blackest)));
        // Now the place where the card was counts too. The check is repeated until the window
        // beneath has had time to repaint.
        QTRY_VERIFY(blackShareOnScreen(area) < 0.001);
        QVERIFY(!panel.isVisible());
    }

    void rendersEveryState()
    {
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            QApplication::setPalette(paletteFor(appearance));
            // A new rig for each appearance, made after the palette is set, so nothing carries
            // over from the first round. Within a round each picture builds on the state left by
            // the one before, so the steps cannot be reordered freely.
            PanelRig rig(*m_bus);
            // Routes the path the rig already answers, this time with one message, so that the Ask
            // AI picture has a conversation to show.
            rig.askAI.service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
                .respond(HttpResponse::json(QJsonObject { { u"id"_s, 42 }, { u"created_at"_s, u"x"_s },
                    { u"updated_at"_s, u"x"_s },
                    { u"related_messages"_s,
                        QJsonArray { QJsonObject { { u"id"_s, 1 }, { u"question"_s, u"What are the action items?"_s },
                            { u"answer"_s,
                                u"- Ada sends the **budget** draft by Thursday\n- Grace books the venue"_s } } } } }));
            rig.makePanel();
            rig.detectCall(u"Zoom"_s);
            render(rig, appearance, u"meeting-panel-detected"_s);

            rig.recording.startRecording(u"Zoom"_s);
            rig.recordings().setNotes(u"- Budget review\n- Venue options"_s);
            // Gives the level display and the transcript something to draw, so the picture is not
            // of an idle recording.
            rig.recordings().waveformAmplitudeSubject().send(0.2);
            rig.recordings().handleCommittedTranscript(u"Let us start with the budget."_s, 1, 0, 2000);
            render(rig, appearance, u"meeting-panel-recording-notes"_s);

            rig.content().setSelectedTab(RecordingTabs::askAI);
            // Opening the tab is what brings the thread in. The picture waits for the one routed
            // message to become an entry, or it might show an empty tab.
            QTRY_COMPARE(rig.controller->askAIViewModel().entries().size(), 1);
            render(rig, appearance, u"meeting-panel-recording-askai"_s);

            rig.recordings().pauseRecording();
            QTRY_COMPARE(rig.recordings().recordingState(), RecordingViewState::paused);
            rig.content().setSelectedTab(RecordingTabs::notes);
            render(rig, appearance, u"meeting-panel-paused"_s);

            rig.recordings().resumeRecording();
            rig.content().setShowCompact(true);
            render(rig, appearance, u"meeting-panel-compact"_s);

            // The panel is compact at this point, so the picture also depends on the pill opening
            // to make room for the message.
            rig.recording.scriptedEngine->emitMicrophoneAvailability(false);
            render(rig, appearance, u"meeting-panel-microphone-lost"_s);
            // Draws the same state again because render() does not return its image, and the row's
            // pixels are needed here.
            const QImage lost = renderPanel(*rig.controller->panel(), appearance, u"meeting-panel-microphone-lost"_s);
            QWidget *row = rig.content().microphoneLostRow();
            QVERIFY(row->isVisible());
            const qreal ratio = lost.devicePixelRatio();
            const QPoint rowOrigin = row->mapTo(&rig.content(), QPoint(0, 0));
            const QRect rowArea(
                QPoint(qRound(rowOrigin.x() * ratio), qRound(rowOrigin.y() * ratio)), row->size() * ratio);
            // Takes the background from the picture itself, near the row's top right corner, so
            // the comparison does not rest on a colour written into the test.
            const QColor cardBackground = lost.pixelColor(rowArea.right() - 2, rowArea.top() + 1);
            // Thin letters cover little of their row, so the limit is far below the 0.3 asked of a
            // whole card. A row of 300 by 40 has 12,000 pixels and needs more than 360 drawn.
            QVERIFY2(drawnShare(lost, cardBackground, rowArea) > 0.03, "the lost microphone's line rendered blank");
            rig.recording.scriptedEngine->emitMicrophoneAvailability(true);
            // Ends the recording before the rig goes out of scope, so that teardown does not
            // happen in the middle of one.
            waitForTask(rig.recordings().stopRecording(false));
        }
    }
};

// The tests depend on which window is active, on the compositor selection and on what the screen
// shows, all shared by a whole display, so the two classes do not share one.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(UnifiedMeetingPanelViewTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(UnifiedMeetingPanelRenderingTest)
#include "UnifiedMeetingPanelViewTest.moc"
