/*
 * Drives push-to-talk from synthetic key presses on a private X display to the pasted and stored
 * text, with only the far ends faked. Key events reach an AppShortcutController, whose actions
 * perform() turns into DictationManager calls, while the manager's state changes flow back to the
 * controller. Audio comes from a private sound server and ends up at a loopback proxy connection,
 * where the tests count bytes and inject transcripts. Each test needs the same order: the sound
 * server first, then the rig and its manager, then the shortcuts, and only then the keys.
 */
#include "support/DictationManagerTestSupport.h"

#include "dictation/AppShortcutController.h"
#include "dictation/ShortcutSettingsStore.h"
#include "support/CaptureTestRig.h"
#include "support/PrivateXServer.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QTest>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// One whole push-to-talk dictation: the default shortcut held through XTEST on an Xvfb of the test's
// own, a tone from a pipe source of a private sound server through the real capture, the realtime
// proxy and the dictation history on loopback.
class DictationManagerX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The display is started once and shared by both tests. A failure here makes Qt Test leave the
    // test functions out instead of letting them fail one by one.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void holdingTheShortcutDictatesAndStores()
    {
        // Declared before the rig so that it is destroyed after it: the streamer handed to the
        // manager keeps a lambda that refers to this object.
        CaptureTestRig capture;
        QVERIFY2(capture.start(), qPrintable(capture.errorString()));
        QVERIFY(capture.addPipeSource(u"mic"_s, u"Built-in Microphone"_s, u"pci"_s));
        PipeToneWriter tone(capture.fifoOf(u"mic"_s), 1);
        QVERIFY(tone.start(0.3));
        capture.settle();

        DictationManagerRig rig;
        // The streamer gets one capture ready for use and a factory for making further ones from
        // the same dependencies.
        rig.makeManager(std::make_unique<DictationAudioStreamer>(capture.logger,
            DictationAudioStreamer::makeDictationAudioCapture(capture.dependencies()),
            [&capture] { return DictationAudioStreamer::makeDictationAudioCapture(capture.dependencies()); }));
        DictationManager &manager = *rig.manager;
        rig.manager->setCurrentUser(dictatingUser());

        // Declared after the rig, so it goes first at the end of the test. Its callbacks hold a
        // reference to the rig's manager.
        const auto controller = startShortcuts(rig);
        QVERIFY(controller->isEventTapRunning());

        XTestKeyboard keyboard(m_server.displayName());
        QVERIFY(keyboard.isOpen());
        // Push to talk by default: Ctrl and Super held together.
        keyboard.press(XK_Control_L);
        keyboard.press(XK_Super_L);
        QTRY_COMPARE(manager.state(), DictationManager::State::listening);
        QVERIFY(rig.waitForLog(u"Connected transcription for dictation session"_s));
        FakeWebSocketConnection *connection = rig.env.connection(0);
        QVERIFY(connection);
        // Installed while the keys are still down, so the reply is in place before the release
        // ends the stream.
        DictationManagerRig::finishOnEndOfStream(connection);
        // Half a second of the tone, resampled to 16 kHz 16-bit.
        QVERIFY(waitUntil([connection] { return DictationManagerRig::audioBytes(connection) >= 16'000; }, 10'000));
        // Silence would also fill the byte count above. A waveform level over 0.06 shows that the
        // tone itself came through.
        QTRY_VERIFY(manager.waveformSamples().front() > 0.06);
        DictationManagerRig::commit(connection, u"Hello from the keyboard"_s);
        // The text has to reach the manager before the keys go up, otherwise the commit would race
        // with the end of the session.
        QTRY_COMPARE(manager.committedTranscript(), u"Hello from the keyboard"_s);

        keyboard.release(XK_Super_L);
        keyboard.release(XK_Control_L);
        QTRY_COMPARE(manager.state(), DictationManager::State::idle);
        // Checked without waiting, so the paste must already have happened by the time the state
        // reads idle. The stored dictation travels over loopback HTTP and is therefore polled for.
        QCOMPARE(rig.paster->pastes.size(), 1);
        // The pasted text ends in a space and the stored transcript does not, so the two are
        // compared with different strings.
        QCOMPARE(rig.paster->pastes.front().first, u"Hello from the keyboard "_s);
        QTRY_COMPARE(rig.storedDictations().size(), 1);
        QCOMPARE(rig.storedDictations().front().value(u"transcript").toString(), u"Hello from the keyboard"_s);
        // Text has to be the last message on the connection, which rules out a binary frame
        // trailing the end of the stream.
        QVERIFY(connection->messages().constLast().kind == WebSocketMessage::Kind::Text);
        controller->stop();
    }

    // A sound server without a microphone is no refused permission: the shortcut's dictation says
    // that no microphone was found, in the words a recording uses, and the states that keep the
    // window from the notes stay granted. A microphone plugged in afterwards dictates at the next press.
    void withoutAMicrophoneTheShortcutSaysSoUntilOneIsPluggedIn()
    {
        CaptureTestRig capture;
        QVERIFY2(capture.start(), qPrintable(capture.errorString()));
        // A null sink brings its own monitor source, so the server does have something to record
        // from. The error expected below means that a monitor must not pass for a microphone.
        QVERIFY(capture.server.loadNullSink(u"speakers"_s, {}));
        QVERIFY(capture.server.setDefaultSink(u"speakers"_s));
        capture.settle();

        DictationManagerRig rig;
        // These probes look at this test's own sound server and display, so the granted states
        // asserted below are found where no microphone exists.
        rig.permissionManager = std::make_unique<PermissionManagerV2>(
            PermissionManagerV2::Probes::system(capture.context, m_server.displayName()));
        QVERIFY(rig.permissionManager->allPermissionsGranted());
        rig.makeManager(std::make_unique<DictationAudioStreamer>(capture.logger,
            DictationAudioStreamer::makeDictationAudioCapture(capture.dependencies()),
            [&capture] { return DictationAudioStreamer::makeDictationAudioCapture(capture.dependencies()); }));
        DictationManager &manager = *rig.manager;
        const auto controller = startShortcuts(rig);
        QVERIFY(controller->isEventTapRunning());

        XTestKeyboard keyboard(m_server.displayName());
        QVERIFY(keyboard.isOpen());
        keyboard.press(XK_Control_L);
        keyboard.press(XK_Super_L);
        QTRY_COMPARE(manager.state(), DictationManager::State::failed);
        QCOMPARE(manager.errorMessage(),
            u"No microphone was found. Connect one, or turn one on in your system’s sound settings, and try "
            "again."_s);
        // Both keys go up so that the later press is a new chord and not a continuation of the
        // failed one.
        keyboard.release(XK_Super_L);
        keyboard.release(XK_Control_L);
        QCOMPARE(rig.permissionManager->audioPermission(), PermissionManagerV2::PermissionStatus::granted);
        // The refresh runs asynchronously. Waiting for it makes the next check judge a new probe,
        // where the line above judged the status left by the failed attempt.
        waitForTask(rig.permissionManager->refreshPermissions());
        QVERIFY(rig.permissionManager->allPermissionsGranted());
        QVERIFY(allRequiredPermissionsGranted());

        // The manager and the controller stay the same from here on, so the next press has to lead
        // out of the failed state without a restart.
        QVERIFY(capture.addPipeSource(u"mic"_s, u"USB Microphone"_s, u"usb"_s));
        PipeToneWriter tone(capture.fifoOf(u"mic"_s), 1);
        QVERIFY(tone.start(0.3));
        capture.settle();
        keyboard.press(XK_Control_L);
        keyboard.press(XK_Super_L);
        QTRY_COMPARE(manager.state(), DictationManager::State::listening);
        QVERIFY(rig.waitForLog(u"Connected transcription for dictation session"_s));
        // Connection 0 has to carry this session's audio, which relies on the failed attempt not
        // having opened one.
        FakeWebSocketConnection *connection = rig.env.connection(0);
        QVERIFY(connection);
        DictationManagerRig::finishOnEndOfStream(connection);
        QVERIFY(waitUntil([connection] { return DictationManagerRig::audioBytes(connection) >= 16'000; }, 10'000));
        keyboard.release(XK_Super_L);
        keyboard.release(XK_Control_L);
        QTRY_COMPARE(manager.state(), DictationManager::State::idle);
        // A successful session must also clear the message left by the failed one.
        QVERIFY(manager.errorMessage().isEmpty());
        controller->stop();
    }

private:
    // The global shortcuts on the test's display, driving the rig's manager as the coordinator does.
    std::unique_ptr<AppShortcutController> startShortcuts(DictationManagerRig &rig)
    {
        // The manager is captured by reference below, so makeManager() has to run before this and
        // the returned controller must not outlive the rig.
        DictationManager &manager = *rig.manager;
        // The settings live in the rig's temporary defaults, where these tests store no shortcut,
        // so the default chord of Ctrl and Super applies.
        const auto store = std::make_shared<ShortcutSettingsStore>(rig.defaults, u"mac_shortcut_settings_v2"_s);
        AppShortcutController::Options options;
        options.displayName = m_server.displayName();
        options.pushToTalkChordSettleTime = 10ms;
        auto controller = std::make_unique<AppShortcutController>(
            AppShortcutController::Dependencies { store, rig.logs.logger() },
            [&manager] {
                // Listening and finalizing are tested besides isSessionActive(), so the controller
                // sees dictation as busy until the transcript is settled.
                return manager.isSessionActive() || manager.state() == DictationManager::State::listening
                    || manager.state() == DictationManager::State::finalizing;
            },
            [&manager](const AppShortcutController::Action &action) { perform(manager, action); }, options);
        // Connected before start(), so no state change is missed once keys are watched. With the
        // controller as receiver, the connection ends when either object is destroyed.
        QObject::connect(&manager, &DictationManager::stateChanged, controller.get(),
            &AppShortcutController::dictationActivityChanged);
        controller->start();
        return controller;
    }

    // What the shortcut coordinator does with the dictation actions.
    static void perform(DictationManager &manager, const AppShortcutController::Action &action)
    {
        using Kind = AppShortcutController::Action::Kind;
        switch (action.kind) {
        case Kind::pushToTalkBegan:
            manager.handlePushToTalkKeyDown(action.flag);
            break;
        case Kind::pushToTalkEnded:
            manager.handlePushToTalkKeyUp(action.flag);
            break;
        case Kind::handsFreeDictation:
            manager.toggleHandsFreeDictation();
            break;
        case Kind::pushToTalkPromotedToHandsFree:
            manager.handlePushToTalkPromotedToHandsFree();
            break;
        case Kind::stopDictation:
            manager.stopDictation();
            break;
        // These actions do not drive a dictation session. They are listed instead of covered by a
        // default, so a compiler can warn when a new kind is left unhandled.
        case Kind::startStopRecording:
        case Kind::cancelRecording:
        case Kind::pasteLastDictatedText:
            break;
        }
    }

    PrivateXServer m_server;
};

KESTRELUNE_TEST_CLASS(DictationManagerX11Test)

#include "DictationManagerX11Test.moc"
