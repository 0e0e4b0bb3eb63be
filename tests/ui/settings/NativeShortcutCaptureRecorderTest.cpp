/*
 * Sends real key presses to a private X server and checks who receives them: the shortcut
 * recorder, a focused window or the app's global shortcuts. Each test gets a new window, keyboard
 * and recorder, while the server is started once for the class. Results are collected in
 * m_recorded through the callback that start() installs. To show that keys did not arrive
 * somewhere, the tests send a later sentinel key and wait for it, or give a stray action a short
 * time to appear.
 */
#include "ui/settings/NativeShortcutCaptureRecorder.h"
#include "dictation/AppShortcutController.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "platform/x11/X11KeyboardCapture.h"
#include "support/AccountsTestHarness.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Bound to nothing: once the window has it, everything sent before has been delivered.
constexpr quint32 sentinel = XK_F8;

using Keys = QList<QList<quint32>>;

} // namespace

// Captures on an Xvfb of the test's own, with keys sent through XTEST: what the recorder makes of
// them, and that neither the focused window nor the global shortcuts get them meanwhile.
class NativeShortcutCaptureRecorderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void init()
    {
        m_window = std::make_unique<test::FocusedWitnessWindow>(m_server.displayName());
        m_keyboard = std::make_unique<test::XTestKeyboard>(m_server.displayName());
        QVERIFY(m_window->isReady() && m_keyboard->isOpen());
        m_recorder = std::make_unique<NativeShortcutCaptureRecorder>(m_server.displayName());
        m_recorded.clear();
    }

    void cleanup()
    {
        // The recorder goes first, while the display still has its other clients, and pending
        // events are run before the check. Capturing is a static, process-wide state, so one left
        // on here would spill into the next test.
        m_recorder.reset();
        QCoreApplication::processEvents();
        QVERIFY(!X11KeyboardCapture::isCapturing());
        m_keyboard.reset();
        m_window.reset();
    }

    void recordsTheFirstCombination_data()
    {
        QTest::addColumn<Keys>("taps");
        // The expected keys are in alphabetical order, whatever order they were pressed in. The
        // key caps put modifiers first, in an order of their own: Shift before Cmd, Ctrl before
        // Opt and Cmd.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("keyCaps");
        QTest::newRow("super shift k") << Keys { { XK_Super_L, XK_Shift_L, XK_k } }
                                       << QStringList { u"CMD"_s, u"K"_s, u"SHIFT"_s }
                                       << QStringList { u"⇧ Shift"_s, u"⌘ Cmd"_s, u"K"_s };
        QTest::newRow("ctrl alt space") << Keys { { XK_Control_L, XK_Alt_L, XK_space } }
                                        << QStringList { u"ALT"_s, u"CTRL"_s, u"SPACE"_s }
                                        << QStringList { u"⌃ Ctrl"_s, u"⌥ Opt"_s, u"Space"_s };
        // Ctrl with Super alone is this keyboard's fn: the default push to talk.
        QTest::newRow("ctrl super alone")
            << Keys { { XK_Control_L, XK_Super_L } } << QStringList { u"CMD"_s, u"CTRL"_s }
            << QStringList { u"⌃ Ctrl"_s, u"⌘ Cmd"_s };
        // Pressed in the opposite order and with the right-hand keys, this must give the same
        // result as the row above, so neither side nor press order counts.
        QTest::newRow("super then ctrl, right keys")
            << Keys { { XK_Super_R, XK_Control_R } } << QStringList { u"CMD"_s, u"CTRL"_s }
            << QStringList { u"⌃ Ctrl"_s, u"⌘ Cmd"_s };
        QTest::newRow("ctrl super v") << Keys { { XK_Control_L, XK_Super_L, XK_v } }
                                      << QStringList { u"CMD"_s, u"CTRL"_s, u"V"_s }
                                      << QStringList { u"⌃ Ctrl"_s, u"⌘ Cmd"_s, u"V"_s };
        QTest::newRow("escape does not cancel")
            << Keys { { XK_Escape } } << QStringList { u"ESCAPE"_s } << QStringList { u"Esc"_s };
        // Each inner list is one tap. Super and Alt, tapped singly, leave the capture running, and
        // only Z ends it.
        QTest::newRow("a modifier alone records nothing")
            << Keys { { XK_Super_L }, { XK_Alt_L }, { XK_z } } << QStringList { u"Z"_s } << QStringList { u"Z"_s };
        // Ctrl with Super would be recorded by itself, but Shift joins before the release, so the
        // first tap gives nothing and F5 becomes the result.
        QTest::newRow("a third modifier breaks the chord") << Keys { { XK_Control_L, XK_Super_L, XK_Shift_L },
            { XK_F5 } } << QStringList { u"F5"_s } << QStringList { u"F5"_s };
    }

    void recordsTheFirstCombination()
    {
        QFETCH(Keys, taps);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, keyCaps);
        start();
        for (const QList<quint32> &tap : taps) {
            m_keyboard->tap(tap);
        }
        // The result arrives through the event loop, so this has to wait. A size of exactly one
        // also shows that the earlier modifier taps gave no result.
        QTRY_COMPARE(m_recorded.size(), 1);
        QCOMPARE(m_recorded.constFirst().keys, keys);
        QCOMPARE(m_recorded.constFirst().keyCaps, keyCaps);
        QVERIFY(!m_recorded.constFirst().keyboardShortcut);
        QVERIFY(!m_recorder->isRecording());
        // Nothing of the capture reached the focused window; what follows it does.
        QVERIFY(delivered());
        QCOMPARE(m_window->pressedKeysyms(), QList<quint32> { sentinel });
    }

    void theGlobalShortcutsIgnoreKeysWhileCapturing()
    {
        // The folder is new, so the store starts with no saved shortcuts and Alt+N below acts
        // through the default binding.
        QTemporaryDir folder;
        auto defaults = std::make_shared<UserDefaults>(folder.filePath(u"defaults.json"_s));
        auto store = std::make_shared<ShortcutSettingsStore>(defaults, u"mac_shortcut_settings_v2"_s);
        AppLogger::Options logOptions;
        logOptions.logsFolder = folder.filePath(u"Logs"_s);
        logOptions.subsystem = u"test.kestrelune"_s;
        logOptions.systemLog = std::make_shared<test::RecordingSystemLog>();
        auto logger = std::make_shared<AppLogger>(std::move(logOptions));
        // Declared before the controller, whose callback refers to it, so that it is destroyed
        // after the controller.
        QList<AppShortcutController::Action::Kind> actions;
        AppShortcutController::Options options;
        options.displayName = m_server.displayName();
        AppShortcutController controller(
            { store, logger }, [] { return false; },
            [&actions](const AppShortcutController::Action &action) { actions.append(action.kind); }, options);
        controller.start();
        QVERIFY(controller.isEventTapRunning());

        // The capture begins while the shortcut listener is already running, so both could see the
        // same keys.
        start();
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QTRY_COMPARE(m_recorded.size(), 1);
        QCOMPARE(m_recorded.constFirst().keys, (QStringList { u"ALT"_s, u"N"_s }));
        QVERIFY(delivered());
        // An action that must not happen cannot be waited for, so a late one gets 50 ms to show
        // up.
        QTest::qWait(50);
        QVERIFY2(actions.isEmpty(), "a global shortcut acted on a recorded key");

        // Once the capture has ended the same keys are the shortcut again.
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QTRY_COMPARE(actions,
            QList<AppShortcutController::Action::Kind> { AppShortcutController::Action::Kind::startStopRecording });
    }

    void startingAgainEndsTheOldCaptureWithoutAResult()
    {
        QList<int> calls;
        // The two callbacks add different numbers, so the list tells which capture delivered. Only
        // 2 may appear, even after the extra wait.
        m_recorder->startRecording([&calls](const SavedShortcut &) { calls.append(1); });
        m_recorder->startRecording([&calls](const SavedShortcut &) { calls.append(2); });
        m_keyboard->tap({ XK_Alt_L, XK_q });
        QTRY_COMPARE(calls, QList<int> { 2 });
        QTest::qWait(50);
        QCOMPARE(calls, QList<int> { 2 });
    }

    void stoppingGivesTheKeyboardBack()
    {
        start();
        QVERIFY(X11KeyboardCapture::isCapturing());
        // Nothing runs the event loop between this call and the checks, so stopping has to release
        // the keyboard before it returns.
        m_recorder->stopRecording();
        QVERIFY(!m_recorder->isRecording());
        QVERIFY(!X11KeyboardCapture::isCapturing());
        m_keyboard->tap({ XK_z });
        QVERIFY(delivered());
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_z, sentinel }));
        QVERIFY(m_recorded.isEmpty());
    }

    // Another client holding the keyboard (an open menu) leaves nothing to record with.
    void aKeyboardHeldElsewhereEndsTheCaptureAtOnce()
    {
        // A second connection counts as a different X client, and a keyboard grabbed by one client
        // cannot be grabbed by another.
        Display *other = XOpenDisplay(m_server.displayName().constData());
        QVERIFY(other != nullptr);
        QCOMPARE(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
        XSync(other, False);
        start();
        // Checked without waiting: a failed start has to be settled by the time startRecording
        // returns, with a reason set and no result delivered.
        QVERIFY(!m_recorder->isRecording());
        QVERIFY(m_recorder->failureReason().has_value());
        QVERIFY(!X11KeyboardCapture::isCapturing());
        // Closing the connection ends its grab, which frees the keyboard for the next start.
        XCloseDisplay(other);

        // The next start works again.
        start();
        QVERIFY(m_recorder->isRecording());
        // The reason from the failed attempt must be gone after a successful start.
        QVERIFY(!m_recorder->failureReason());
        m_keyboard->tap({ XK_Alt_L, XK_c });
        QTRY_COMPARE(m_recorded.size(), 1);
    }

private:
    void start()
    {
        m_recorder->startRecording([this](const SavedShortcut &shortcut) { m_recorded.append(shortcut); });
    }

    // Sends the sentinel and waits up to five seconds for the window to get it. X delivers keys in
    // order, so whatever was sent earlier and meant for the window is in its list by then. Use it
    // once per test: the list keeps its entries, so a second call would find the first sentinel
    // and return at once.
    [[nodiscard]] bool delivered()
    {
        m_keyboard->tap({ sentinel });
        return QTest::qWaitFor([this] { return m_window->pressedKeysyms().contains(sentinel); }, 5000);
    }

    // Declared first and so destroyed last, after the members that connect to it.
    test::PrivateXServer m_server;
    std::unique_ptr<test::XTestKeyboard> m_keyboard;
    std::unique_ptr<test::FocusedWitnessWindow> m_window;
    std::unique_ptr<NativeShortcutCaptureRecorder> m_recorder;
    QList<SavedShortcut> m_recorded;
};

KESTRELUNE_TEST_CLASS(NativeShortcutCaptureRecorderTest)

#include "NativeShortcutCaptureRecorderTest.moc"
