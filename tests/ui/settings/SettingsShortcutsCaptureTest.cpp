/*
 * Presses real shortcuts into the settings window's Shortcuts tab and checks what the recorder,
 * the row, the screen and the store make of them. Before each test, init opens a fresh screen over
 * an empty defaults file, then a keyboard that injects keys into the X display. A test clicks a
 * row's key caps to start a capture, taps keys or blocks the keyboard, and reads the outcome from
 * the row, the screen and, where a shortcut was captured, the store. Injected keys come back
 * through the X server, so their effects are waited for, while the effects of direct calls are
 * mostly checked at once.
 */
#include "ui/settings/SettingsScreen.h"

#include "accounts/AuthViewModel.h"
#include "foundation/UserDefaults.h"
#include "support/AccountsTestHarness.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"
#include "ui/settings/NativeShortcutCaptureRecorder.h"
#include "ui/settings/SettingsShortcutControls.h"

#include <QAbstractButton>
#include <QScopeGuard>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The Shortcuts tab with real captures: the keys go through the display's keyboard, which the row's
// recorder holds while it records, so the class runs on a display of its own.
class SettingsShortcutsCaptureTest : public QObject {
    Q_OBJECT

private:
    // Filled from top to bottom by init and emptied in reverse by cleanup, so the screen goes
    // before the store and the view model it was built with.
    std::unique_ptr<AuthHarness> m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    // Belongs to the test object and not to one test, so files written in it outlast cleanup.
    QTemporaryDir m_folder;
    std::shared_ptr<ShortcutSettingsStore> m_store;
    std::unique_ptr<SettingsScreen> m_screen;
    std::unique_ptr<XTestKeyboard> m_keyboard;

private Q_SLOTS:
    void init()
    {
        m_harness = std::make_unique<AuthHarness>();
        const QJsonObject user = userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s);
        m_harness->signInAs(user);
        m_auth = m_harness->makeViewModel();
        // Shortcuts saved by an earlier test would still be in the folder, and the row would then
        // count as changed. On the first run there is no file, and the failed removal is ignored.
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_shared<ShortcutSettingsStore>(
            std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s)), u"mac_shortcut_settings_v2"_s);
        SettingsScreen::Dependencies dependencies { *m_auth, m_store, nullptr,
            AppPaths(m_folder.filePath(u"support"_s), m_folder.filePath(u"config/Kestrelune"_s)), AppInfo({}),
            [](const QUrl &) { return true; }, std::nullopt, nullptr };
        m_screen = std::make_unique<SettingsScreen>(
            std::move(dependencies), *m_auth->currentUser(), SettingsScreenTab::shortcuts, [] {}, [] {});
        m_screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
        m_keyboard = std::make_unique<XTestKeyboard>(qgetenv("DISPLAY"));
        QVERIFY(m_keyboard->isOpen());
    }

    void cleanup()
    {
        m_keyboard.reset();
        m_screen.reset();
        m_store.reset();
        m_auth.reset();
        m_harness.reset();
    }

    void aDefaultRowRecordsAtOnceAndSavesTheCombination()
    {
        SettingsShortcutRow *row = m_screen->shortcutRow(ShortcutAction::startStopRecording);
        QTest::mouseClick(row->keyCapsButton(), Qt::LeftButton);
        QCOMPARE(m_screen->recordingShortcutAction(), ShortcutAction::startStopRecording);
        QVERIFY(row->recorder().isRecording());
        QCOMPARE(row->display()->message(), u"Press shortcut"_s);
        m_keyboard->tap({ XK_Alt_L, XK_Shift_L, XK_r });
        // The keys arrive as X events after tap returns, so the count is polled. One applied
        // change takes a fresh screen to revision 1.
        QTRY_COMPARE(m_screen->shortcutRevision(), 1);
        // The keys were tapped as Alt, Shift, R. The caps keep the modifiers first (Opt, Shift,
        // R), while the stored names come out in alphabetical order: ALT, R, SHIFT.
        QCOMPARE(m_store->shortcut(ShortcutAction::startStopRecording),
            (SavedShortcut { { u"⌥ Opt"_s, u"⇧ Shift"_s, u"R"_s }, { u"ALT"_s, u"R"_s, u"SHIFT"_s }, std::nullopt }));
        QVERIFY(!m_screen->recordingShortcutAction());
    }

    void aChangedRowOffersEditAndRestore()
    {
        // Sets a shortcut without a capture. The row now differs from its default, so a click
        // opens the menu instead of recording at once, and the revision already stands at 1.
        m_screen->applyShortcutChange(
            { { u"⌥ Opt"_s, u"R"_s }, { u"ALT"_s, u"R"_s }, std::nullopt }, ShortcutAction::startStopRecording);
        SettingsShortcutRow *row = m_screen->shortcutRow(ShortcutAction::startStopRecording);
        QTest::mouseClick(row->keyCapsButton(), Qt::LeftButton);
        QTRY_VERIFY(row->isShowingShortcutMenu());
        QVERIFY(!m_screen->recordingShortcutAction());
        row->editMenuItem()->click();
        QCOMPARE(m_screen->recordingShortcutAction(), ShortcutAction::startStopRecording);
        QVERIFY(row->recorder().isRecording());
        // Escape without a modifier is no combination: the capture ends with an error, which both
        // the screen's map and the row report. The revision staying at 1 shows that nothing was
        // saved.
        m_keyboard->tap({ XK_Escape });
        QTRY_VERIFY(!row->recorder().isRecording());
        QCOMPARE(m_screen->shortcutErrors().value(ShortcutAction::startStopRecording), u"Need combination of keys"_s);
        QCOMPARE(row->errorMessage(), u"Need combination of keys"_s);
        QCOMPARE(m_screen->shortcutRevision(), 1);
    }

    // Another client holding the keyboard (an open menu, a screen locker): the row says so instead
    // of waiting for keys that never come.
    void aKeyboardHeldElsewhereEndsTheRecordingWithItsReason()
    {
        // A second connection counts as another client to the X server. A grab made on the
        // recorder's own connection would not stand in its way, as a client may replace its own
        // grab.
        Display *other = XOpenDisplay(nullptr);
        QVERIFY(other != nullptr);
        // A failing check returns from the test early; closing the connection on that path too
        // releases the grab, which would otherwise block the captures of later tests.
        const auto close = qScopeGuard([other] { XCloseDisplay(other); });
        QCOMPARE(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
        XSync(other, False);
        SettingsShortcutRow *row = m_screen->shortcutRow(ShortcutAction::pushToTalk);
        // The refusal is known by the time the click returns, so the checks below need no waiting.
        row->keyCapsButton()->click();
        QVERIFY(!row->recorder().isRecording());
        QVERIFY(!m_screen->recordingShortcutAction());
        QVERIFY(!row->isRecording());
        QVERIFY(row->display()->message() != u"Press shortcut"_s);
        QVERIFY(row->errorMessage().value_or(QString()).startsWith(u"Another application holds the keyboard"_s));
    }

    void aTapOnTheRecordingRowsCapsDoesNothing()
    {
        SettingsShortcutRow *row = m_screen->shortcutRow(ShortcutAction::cancelRecording);
        QTest::mouseClick(row->keyCapsButton(), Qt::LeftButton);
        QVERIFY(row->recorder().isRecording());
        // A second click on the same row must neither restart nor cancel the capture.
        row->keyCapsButton()->click();
        QVERIFY(row->recorder().isRecording());
        QCOMPARE(m_screen->recordingShortcutAction(), ShortcutAction::cancelRecording);
        // Another row's caps end the first capture and start their own.
        SettingsShortcutRow *other = m_screen->shortcutRow(ShortcutAction::pushToTalk);
        other->keyCapsButton()->click();
        QVERIFY(!row->recorder().isRecording());
        QVERIFY(other->recorder().isRecording());
        m_screen->cancelShortcutRecording();
        QVERIFY(!other->recorder().isRecording());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsShortcutsCaptureTest)

#include "SettingsShortcutsCaptureTest.moc"
