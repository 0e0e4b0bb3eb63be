/*
 * Performs shortcut actions on an AppShortcutCoordinator and checks what becomes of the recording
 * behind it. Most tests hand the action straight to handleAction(), so no key is pressed; the
 * event tap itself is tested by starting and stopping it on a private X server. The bus and the X
 * server are started once for the class, while the recording, the dictation rig and the
 * coordinator are built anew for each test. The coordinator holds references to the others, so it
 * is built last and destroyed first.
 */
#include "app/AppShortcutCoordinator.h"
#include "accounts/AuthViewModel.h"
#include "dictation/DictationAudioStreamer.h"
#include "dictation/DictationManager.h"
#include "dictation/ShortcutSettingsStore.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/AccountsTestHarness.h"
#include "support/DictationManagerTestSupport.h"
#include "support/PrivateSystemBus.h"
#include "support/PrivateXServer.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The shortcut actions over a real recording controller and dictation manager, with the event tap on
// an X server of the test's own.
class AppShortcutCoordinatorTest : public QObject {
    Q_OBJECT

    void makeCoordinator()
    {
        // Shared by the first microphone and by each one the factory makes later, so all of them
        // follow the same script.
        auto script = std::make_shared<MicrophoneScript>();
        m_dictation = std::make_unique<DictationManagerRig>();
        m_dictation->makeManager(std::make_unique<DictationAudioStreamer>(m_dictation->logs.logger(),
            std::make_unique<ScriptedMicrophone>(script),
            [script] { return std::make_unique<ScriptedMicrophone>(script); }));
        AppShortcutCoordinator::Dependencies dependencies;
        dependencies.controller.shortcutSettingsStore
            = std::make_shared<ShortcutSettingsStore>(m_dictation->defaults, u"mac_shortcut_settings_v2"_s);
        dependencies.controller.appLogger = m_dictation->logs.logger();
        // Points the event tap at the test's own X server, whatever display the process was
        // started on.
        dependencies.controllerOptions.displayName = m_server.displayName();
        // Stands in for the question to the user. It reads m_answer when it is asked, so a test
        // can choose the answer after the coordinator has been built, and m_questions shows
        // whether it was asked at all.
        dependencies.confirmCancelRecording = [this] {
            ++m_questions;
            return m_answer;
        };
        m_coordinator = std::make_unique<AppShortcutCoordinator>(
            *m_auth, *m_fixture->controller, *m_dictation->manager, std::move(dependencies));
    }

    [[nodiscard]] RecordingViewModel &recording() { return *m_fixture->controller; }

    void perform(AppShortcutController::Action::Kind kind)
    {
        m_coordinator->handleAction(AppShortcutController::Action { kind, false });
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()
            || QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
            QSKIP("dbus-daemon or Xvfb is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void init()
    {
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        m_fixture->answerUploads();
        static_cast<void>(m_fixture->makeController());
        m_auth = m_harness.makeViewModel();
        m_questions = 0;
        m_answer = false;
        makeCoordinator();
    }

    // The coordinator goes first because it refers to the three objects after it. A recording that
    // a test left running is then reset while its controller still exists, before the fixture that
    // owns the controller is destroyed.
    void cleanup()
    {
        m_coordinator.reset();
        m_dictation.reset();
        if (recording().recordingState() != RecordingViewState::idle) {
            recording().resetRecordingSession();
        }
        m_auth.reset();
        m_fixture.reset();
    }

    void cleanupTestCase()
    {
        m_server.stop();
        m_bus.reset();
    }

    void startingTwiceInstallsOneTapAndStoppingRemovesIt()
    {
        m_coordinator->startShortcuts();
        AppShortcutController *controller = m_coordinator->shortcutController();
        QVERIFY(controller != nullptr);
        QVERIFY2(controller->isEventTapRunning(), qPrintable(controller->unavailableReason().value_or(QString())));

        // A second start must keep the controller it already has. A new one would change the
        // pointer, and two taps would each act on the same key press.
        m_coordinator->startShortcuts();
        QCOMPARE(m_coordinator->shortcutController(), controller);

        m_coordinator->stopShortcuts();
        QCOMPARE(m_coordinator->shortcutController(), nullptr);
    }

    // Both numbers include what the test does to reach the state. For idle it starts and stops
    // once and the shortcut starts again, giving 2 and 1. For recording the start is the test's
    // and the stop is the shortcut's. For stopping both are the test's, so a shortcut that did
    // something would raise one of them.
    void theRecordingShortcutFollowsTheState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::newRow("idle starts") << u"idle"_s << 2 << 1;
        QTest::newRow("recording stops") << u"recording"_s << 1 << 1;
        QTest::newRow("paused stops") << u"paused"_s << 1 << 1;
        QTest::newRow("stopping does nothing") << u"stopping"_s << 1 << 1;
    }

    void theRecordingShortcutFollowsTheState()
    {
        QFETCH(QString, state);
        QFETCH(int, starts);
        QFETCH(int, stops);
        if (state == u"stopping"_s) {
            // The stop holds at the blank recording, which the service answers late.
            m_fixture->api.route("POST", u"/api/recordings/new-blank"_s)
                .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                                QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 },
                                                    { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                             .withDelay(400ms));
            waitForTask(recording().startRecording(std::nullopt, std::nullopt));
        } else {
            m_fixture->startRecording();
        }
        if (state == u"idle"_s) {
            QVERIFY(waitForTask(recording().stopRecording(false)));
        } else if (state == u"paused"_s) {
            recording().pauseRecording();
        }
        // Keeps the unfinished stop alive while the shortcut is handled. A QCoro task runs at once
        // up to its first wait, so the state is already stopping when the call returns.
        std::optional<QCoro::Task<bool>> stopping;
        if (state == u"stopping"_s) {
            stopping = recording().stopRecording(false);
            QCOMPARE(recording().recordingState(), RecordingViewState::stopping);
        }

        perform(AppShortcutController::Action::Kind::startStopRecording);

        QTRY_COMPARE(m_fixture->scriptedEngine->startedPaths.size(), starts);
        QTRY_COMPARE(m_fixture->scriptedEngine->stops, stops);
        if (stopping) {
            // Lets the stop run to its end before cleanup() destroys the controller it works on.
            waitForTask(std::move(*stopping));
        }
    }

    // Up to twenty seconds a recording is thrown away without a question; longer, only when the user
    // says so.
    void cancellingAsksOnlyAfterTwentySeconds_data()
    {
        // A tick is a tenth of a second, so 199 ticks make 19.9 s and 201 make 20.1 s, one tick on
        // either side of the limit.
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("just started") << 0 << false << 0 << true;
        QTest::newRow("19.9 s") << 199 << false << 0 << true;
        QTest::newRow("20.1 s, No, continue") << 201 << false << 1 << false;
        QTest::newRow("20.1 s, Yes, cancel") << 201 << true << 1 << true;
    }

    void cancellingAsksOnlyAfterTwentySeconds()
    {
        QFETCH(int, ticks);
        QFETCH(bool, answer);
        QFETCH(int, questions);
        QFETCH(bool, cancelled);
        m_fixture->startRecording();
        // The recording's own timer has ticked while it started; no event runs between these ticks and
        // the shortcut, so the duration is exactly the row's.
        for (int tick = qRound(recording().recordingDuration() * 10); tick < ticks; ++tick) {
            recording().handleDurationTimerTick();
        }
        m_answer = answer;

        perform(AppShortcutController::Action::Kind::cancelRecording);

        QCOMPARE(m_questions, questions);
        if (cancelled) {
            QTRY_COMPARE(recording().recordingState(), RecordingViewState::idle);
            // Cancelling also deletes the recording at the service, and does so once. The request
            // may arrive after the state is idle again, so it is polled for.
            QTRY_COMPARE(m_fixture->apiRequests("DELETE", u"/api/recordings/rec-42"_s).size(), 1);
        } else {
            // Gives a cancel that was wrongly begun time to show itself; checked at once, the
            // state could still read recording.
            QTest::qWait(50);
            QCOMPARE(recording().recordingState(), RecordingViewState::recording);
        }
    }

    // Without a recording there is nothing to throw away, so the action must neither ask nor
    // change the state.
    void cancellingWhileIdleAsksNothing()
    {
        perform(AppShortcutController::Action::Kind::cancelRecording);
        QCOMPARE(m_questions, 0);
        QCOMPARE(recording().recordingState(), RecordingViewState::idle);
    }

    // Escape belongs to the program in front unless a dictation is running, so the coordinator
    // must not claim it while idle.
    void escapeStopsNothingWithoutADictation()
    {
        QCOMPARE(m_dictation->manager->state(), DictationManager::State::idle);
        QVERIFY(!m_coordinator->shouldStopDictationWithEscape());
    }

private:
    // Members are destroyed in reverse order, so even without cleanup() the coordinator would go
    // before the objects it refers to, and the bus and X server last.
    PrivateXServer m_server;
    std::unique_ptr<PrivateSystemBus> m_bus;
    AuthHarness m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    std::unique_ptr<RecordingSessionFixture> m_fixture;
    std::unique_ptr<DictationManagerRig> m_dictation;
    std::unique_ptr<AppShortcutCoordinator> m_coordinator;
    int m_questions = 0;
    bool m_answer = false;
};

KESTRELUNE_TEST_CLASS(AppShortcutCoordinatorTest)
#include "AppShortcutCoordinatorTest.moc"
