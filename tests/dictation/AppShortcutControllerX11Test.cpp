/*
 * Checks the global shortcut grabs end to end on a private X server: which presses are kept from
 * the focused window and which actions are reported for them. A test starts a controller with
 * startController(), sends keys through m_keyboard, and compares two records, the keysyms in
 * m_window and the kinds in m_actions. These fill up independently, so delivered() settles the
 * window's record and the QTRY macros wait for the actions. The tests share one server, while
 * peers, settings and controller are built anew for each, so a test that toggles a lock key has to
 * toggle it back.
 */
#include "dictation/AppShortcutController.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "support/AccountsTestHarness.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Kind = AppShortcutController::Action::Kind;
using Keys = QList<quint32>;

// Bound to nothing: once the window has it, everything sent before has been delivered.
constexpr quint32 sentinel = XK_F8;

// X modifier masks where Xvfb's default keyboard map puts Caps Lock, Alt and Num Lock.
constexpr unsigned int capsLockMask = 1U << 1;
// This is Mod1, value 8. The protocol fixes the bits of Shift, Lock and Control, but which key
// sits on Mod1 to Mod5 depends on the keyboard map.
constexpr unsigned int altMask = 1U << 3;
constexpr unsigned int numLockMask = 1U << 4;

// Used to look up the record in the system log, so it has to stay the same text the controller
// logs when the server refuses a grab.
const QString refusedGrabsMessage = u"App shortcut keys are grabbed by another application"_s;

} // namespace

// Lets Kind travel through the QVariant-based test data, as addColumn<Kind>() and QFETCH need. The
// macro specializes a Qt template, so it stands outside the unnamed namespace and before the first
// use.
Q_DECLARE_METATYPE(Kind)

// Grabs on an Xvfb of the test's own: a key sent through XTEST either reaches the focused window or
// is withheld, and the tap reports what it matched.
class AppShortcutControllerX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test. If it fails, QtTest runs none of the tests, so a server
    // that does not start is reported once, with its own error.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    // Runs before every test and every data row. The controller is not made here, because tests
    // differ in the settle time they pass and in whether a dictation is already active when it
    // starts.
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_defaults = std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_shared<ShortcutSettingsStore>(m_defaults, u"mac_shortcut_settings_v2"_s);
        // A new recorder for each run, so that checks for exactly one record count only what the
        // current test logged.
        m_systemLog = std::make_shared<test::RecordingSystemLog>();
        AppLogger::Options options;
        options.logsFolder = m_folder.filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = m_systemLog;
        m_logger = std::make_shared<AppLogger>(std::move(options));
        m_dictationActive = false;
        m_actions.clear();
        QVERIFY(openPeers());
    }

    // Runs after every row, also after a failed one. The controller goes first, because its
    // callbacks point into this object and it works with the store and the server.
    void cleanup()
    {
        m_controller.reset();
        m_keyboard.reset();
        m_window.reset();
        m_store.reset();
        m_defaults.reset();
        // The folder lives as long as the test object, so without this the shortcuts saved by one
        // test would be loaded by the next.
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
    }

    // Alt+N is bound, Z alone is not, and Shift+Alt+N differs from the bound combination by one
    // modifier, so it must not match.
    void aBoundCombinationIsWithheldAndOtherKeysPass()
    {
        startController();
        m_keyboard->tap({ XK_Alt_L, XK_n });
        m_keyboard->tap({ XK_z });
        m_keyboard->tap({ XK_Shift_L, XK_Alt_L, XK_n });
        QVERIFY(delivered());
        // The first tap leaves only its Alt, as the N is withheld. The third leaves all three
        // keys. The N typed with Shift is expected as XK_n, so the window records the unshifted
        // keysym.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Alt_L, XK_z, XK_Shift_L, XK_Alt_L, XK_n, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });
    }

    // A passive X grab matches the exact modifier state, lock bits included. A grab for Alt+N
    // alone would miss the press while Caps Lock is on, hence a row for each lock and one for
    // both.
    void capsLockAndNumLockDoNotDefeatAGrab_data()
    {
        QTest::addColumn<QList<quint32>>("locks");
        QTest::newRow("caps lock") << QList<quint32> { XK_Caps_Lock };
        QTest::newRow("num lock") << QList<quint32> { XK_Num_Lock };
        QTest::newRow("both") << QList<quint32> { XK_Caps_Lock, XK_Num_Lock };
    }

    void capsLockAndNumLockDoNotDefeatAGrab()
    {
        QFETCH(QList<quint32>, locks);
        startController();
        // A tap toggles a lock and leaves it on, so the shortcuts below are pressed with the lock
        // bits set.
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        m_keyboard->tap({ XK_Alt_L, XK_c });
        m_keyboard->tap({ XK_Control_L, XK_Super_L, XK_v });
        // Toggled back, for the tests that follow on this server.
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        QVERIFY(delivered());
        // Only the absence of the shortcut keys is checked, not the whole list, so the same checks
        // fit every row whatever the lock keys added.
        const QList<quint32> received = m_window->pressedKeysyms();
        QVERIFY2(!received.contains(XK_c), "the cancel key reached the window");
        QVERIFY2(!received.contains(XK_v), "the paste key reached the window");
        QVERIFY2(!received.contains(XK_Super_L), "the chord reached the window");
        QTRY_COMPARE(m_actions, (QList<Kind> { Kind::cancelRecording, Kind::pasteLastDictatedText }));
    }

    void theChordIsWithheldInEitherPressOrder_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("second");
        // The casts matter: the keysym macros are plain int literals, and QtTest requires a
        // streamed value to have exactly the type of its column.
        QTest::newRow("ctrl, then super") << quint32(XK_Control_L) << quint32(XK_Super_L);
        QTest::newRow("super, then ctrl") << quint32(XK_Super_L) << quint32(XK_Control_L);
        QTest::newRow("right keys") << quint32(XK_Control_R) << quint32(XK_Super_R);
    }

    void theChordIsWithheldInEitherPressOrder()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, second);
        // The settle time is short, so the chord held by itself soon counts as push to talk. With
        // the default of an hour, pushToTalkBegan would not come while the test waits.
        startController(10ms);
        m_keyboard->press(first);
        m_keyboard->press(second);
        // Waiting here puts the Z after the chord has settled. Typed earlier, it would be a key
        // that follows an unsettled chord, which is a different case.
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::pushToTalkBegan });
        // Only the completing press is withheld: a key typed meanwhile still reaches the window.
        m_keyboard->tap({ XK_z });
        m_keyboard->release(first);
        m_keyboard->release(second);
        QVERIFY(delivered());
        // The first modifier passes because on its own it completes nothing. In the row "ctrl,
        // then super" the window gets Control_L, Z and the sentinel, but no Super_L.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { first, XK_z, sentinel }));
        QTRY_COMPARE(m_actions, (QList<Kind> { Kind::pushToTalkBegan, Kind::pushToTalkEnded }));
    }

    void theChordFollowedBySpaceIsHandsFreeDictation()
    {
        // An hour of settle time keeps push to talk from beginning before the space arrives,
        // however slow the machine is, so handsFreeDictation must be the only action.
        startController(1h);
        m_keyboard->tap({ XK_Control_L, XK_Super_L, XK_space });
        QVERIFY(delivered());
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Control_L, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::handsFreeDictation });
    }

    void escapeIsWithheldOnlyDuringADictation()
    {
        startController();
        // Alt+N after each step: once it is reported, the tap has seen the Escape before it, whose
        // meaning depends on when it is seen.
        m_keyboard->tap({ XK_Escape });
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QVERIFY(delivered());
        // With no dictation the Escape belongs to the window. Of Alt+N it sees the Alt only.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Escape, XK_Alt_L, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });

        // Needed before delivered() is called again: the old sentinel is still in the record and
        // would end the wait at once. The actions are not cleared here, so the next list starts
        // with the startStopRecording from above.
        m_window->clear();
        m_dictationActive = true;
        // Announces the change, after the flag the controller's callback returns has been set. No
        // event loop runs before the next tap, so the Escape grab has to be in place when this
        // call returns.
        m_controller->dictationActivityChanged();
        m_keyboard->tap({ XK_Escape });
        m_keyboard->tap({ XK_Shift_L, XK_Escape });
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QVERIFY(delivered());
        // Neither Escape arrives, with or without Shift. The modifiers still do, since only the
        // key that completes a combination is withheld.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Shift_L, XK_Alt_L, sentinel }));
        QTRY_COMPARE(m_actions,
            (QList<Kind> {
                Kind::startStopRecording, Kind::stopDictation, Kind::stopDictation, Kind::startStopRecording }));

        m_window->clear();
        m_actions.clear();
        m_dictationActive = false;
        // The way back: once the dictation is over, the grab has to be gone, or every application
        // on the display would lose its Escape key.
        m_controller->dictationActivityChanged();
        m_keyboard->tap({ XK_Escape });
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QVERIFY(delivered());
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Escape, XK_Alt_L, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });
    }

    // The four rows are all pairs of the state at the press and the state when the tap reads it.
    // Only the first of the two may decide the outcome.
    void anEscapeStopsExactlyWhenPressedDuringADictation_data()
    {
        QTest::addColumn<bool>("dictatingWhenPressed");
        QTest::addColumn<bool>("dictatingWhenRead");
        QTest::newRow("pressed just before a dictation began") << false << true;
        QTest::newRow("pressed just before the dictation ended") << true << false;
        QTest::newRow("pressed during a dictation") << true << true;
        QTest::newRow("pressed with no dictation") << false << false;
    }

    // The tap reads a key some time after it was pressed, and a dictation may begin or end meanwhile.
    // The focused window has had the press or not by then, so the press must be a stop exactly when it
    // was withheld: never both, never neither.
    void anEscapeStopsExactlyWhenPressedDuringADictation()
    {
        QFETCH(bool, dictatingWhenPressed);
        QFETCH(bool, dictatingWhenRead);
        m_dictationActive = dictatingWhenPressed;
        startController();
        m_keyboard->tap({ XK_Escape });
        // X stamps events in whole milliseconds. Moving past the stamp of the press makes it
        // clearly older than the change below, where equal stamps would leave their order open.
        m_keyboard->waitForServerClockToMoveOn();
        // No event loop has run since the press: the tap has not read it yet.
        m_dictationActive = dictatingWhenRead;
        m_controller->dictationActivityChanged();
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QVERIFY(delivered());
        // Pressed before a dictation, the Escape reaches the window even if a dictation is active
        // by the time the tap reads it. Pressed during one, it is withheld even if the dictation
        // has ended by then.
        QCOMPARE(m_window->pressedKeysyms().contains(XK_Escape), !dictatingWhenPressed);
        QTRY_VERIFY(m_actions.contains(Kind::startStopRecording));
        // dictatingWhenRead plays no part here. The row false, true expects only
        // startStopRecording, and the row true, false expects stopDictation before it.
        const QList<Kind> expected = dictatingWhenPressed
            ? QList<Kind> { Kind::stopDictation, Kind::startStopRecording }
            : QList<Kind> { Kind::startStopRecording };
        QCOMPARE(m_actions, expected);
    }

    // The keys of a row are pressed as one combination. The locks are switched on around that
    // press only, so the marking shortcut afterwards is always sent with them off.
    void onePressReportsOneAction_data()
    {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<Keys>("locks");
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<Kind>("action");
        QTest::newRow("escape during a dictation") << Keys { XK_Escape } << Keys {} << true << Kind::stopDictation;
        QTest::newRow("shift+escape during a dictation")
            << Keys { XK_Shift_L, XK_Escape } << Keys {} << true << Kind::stopDictation;
        QTest::newRow("escape with both locks on")
            << Keys { XK_Escape } << Keys { XK_Caps_Lock, XK_Num_Lock } << true << Kind::stopDictation;
        QTest::newRow("alt+n") << Keys { XK_Alt_L, XK_n } << Keys {} << false << Kind::startStopRecording;
        QTest::newRow("alt+n with both locks on")
            << Keys { XK_Alt_L, XK_n } << Keys { XK_Caps_Lock, XK_Num_Lock } << false << Kind::startStopRecording;
        QTest::newRow("alt+c") << Keys { XK_Alt_L, XK_c } << Keys {} << false << Kind::cancelRecording;
        QTest::newRow("ctrl+super+v") << Keys { XK_Control_L, XK_Super_L, XK_v } << Keys {} << false
                                      << Kind::pasteLastDictatedText;
        QTest::newRow("ctrl+super+space")
            << Keys { XK_Control_L, XK_Super_L, XK_space } << Keys {} << false << Kind::handsFreeDictation;
    }

    // One press of a grabbed combination is one action, however its grab is registered (once for
    // each state of Caps Lock and Num Lock, or for any modifiers).
    void onePressReportsOneAction()
    {
        QFETCH(Keys, keys);
        QFETCH(Keys, locks);
        QFETCH(bool, dictating);
        QFETCH(Kind, action);
        startController();
        m_dictationActive = dictating;
        // The dictation begins after the controller has started, so Escape is grabbed through this
        // call. The test with a foreign grab covers the other way, a dictation already active at
        // the start.
        m_controller->dictationActivityChanged();
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        m_keyboard->tap(keys);
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        // Reported after everything the press reported, so the list is whole once it is there.
        const bool markIsCancel = action == Kind::startStopRecording;
        // The mark has to differ from the action under test, or a doubled report would pass for
        // the mark. For Alt+N it is therefore Alt+C, and for the rest Alt+N.
        const Kind mark = markIsCancel ? Kind::cancelRecording : Kind::startStopRecording;
        m_keyboard->tap({ XK_Alt_L, markIsCancel ? quint32(XK_c) : quint32(XK_n) });
        QTRY_VERIFY(m_actions.contains(mark));
        // Comparing the whole list catches doubles: an action reported by two of its grabs would
        // give action, action, mark.
        QCOMPARE(m_actions, (QList<Kind> { action, mark }));
    }

    void aCombinationHeldByAnotherClientCostsOnlyThatCombination_data()
    {
        QTest::addColumn<quint32>("heldKey");
        QTest::addColumn<unsigned int>("heldModifiers");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<Keys>("locks");
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<Kind>("action");
        QTest::addColumn<QString>("refused");
        QTest::newRow("escape, alt+escape held") << quint32(XK_Escape) << altMask << Keys { XK_Escape } << Keys {}
                                                 << true << Kind::stopDictation << u"ALT+ESCAPE"_s;
        QTest::newRow("escape with both locks on, alt+escape held")
            << quint32(XK_Escape) << altMask << Keys { XK_Escape } << Keys { XK_Caps_Lock, XK_Num_Lock } << true
            << Kind::stopDictation << u"ALT+ESCAPE"_s;
        // Here the other client holds Escape only for the state with Num Lock on. The log names
        // the combination without the lock, and Shift+Escape has to go on working.
        QTest::newRow("shift+escape, escape with num lock held")
            << quint32(XK_Escape) << numLockMask << Keys { XK_Shift_L, XK_Escape } << Keys {} << true
            << Kind::stopDictation << u"ESCAPE"_s;
        // The other client's own combination goes to it, and is still seen once.
        QTest::newRow("alt+escape, alt+escape held") << quint32(XK_Escape) << altMask << Keys { XK_Alt_L, XK_Escape }
                                                     << Keys {} << true << Kind::stopDictation << u"ALT+ESCAPE"_s;
        // The held mask is 8 | 2 = 10, Alt with Caps Lock. Alt+N is pressed with the lock off, so
        // the grab for that state has to survive the refusal of its sibling.
        QTest::newRow("alt+n, alt+n with caps lock held")
            << quint32(XK_n) << (altMask | capsLockMask) << Keys { XK_Alt_L, XK_n } << Keys {} << false
            << Kind::startStopRecording << u"ALT+N"_s;
    }

    // A window manager holds some combinations of its own (openbox: Alt+Escape). The server refuses a
    // grab request that names any of them, so the press of a combination grabbed with them would reach
    // the focused window as well as the tap: when that window is ours, it acts on the key a second time.
    void aCombinationHeldByAnotherClientCostsOnlyThatCombination()
    {
        QFETCH(quint32, heldKey);
        QFETCH(unsigned int, heldModifiers);
        QFETCH(Keys, keys);
        QFETCH(Keys, locks);
        QFETCH(bool, dictating);
        QFETCH(Kind, action);
        QFETCH(QString, refused);
        // Taken before the controller starts, because X gives a key and modifier pair to the first
        // client that asks and refuses later ones. The grab is held until this variable goes out
        // of scope.
        const test::ForeignKeyGrab held(m_server.displayName(), heldKey, heldModifiers);
        QVERIFY(held.isHeld());
        m_dictationActive = dictating;
        startController();
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        m_keyboard->tap(keys);
        for (const quint32 lock : locks) {
            m_keyboard->tap({ lock });
        }
        const bool markIsCancel = action == Kind::startStopRecording;
        const Kind mark = markIsCancel ? Kind::cancelRecording : Kind::startStopRecording;
        m_keyboard->tap({ XK_Alt_L, markIsCancel ? quint32(XK_c) : quint32(XK_n) });
        QTRY_VERIFY(m_actions.contains(mark));
        QCOMPARE(m_actions, (QList<Kind> { action, mark }));
        QVERIFY(delivered());
        // The last of the keys is the one that is not a modifier. The modifiers before it may
        // reach the window.
        QVERIFY2(!m_window->pressedKeysyms().contains(keys.constLast()), "the pressed key reached the window");

        m_logger->flush();
        const auto records = m_systemLog->recordsWithMessage(refusedGrabsMessage);
        // All the refusals of one start are gathered in a single record, not one for each lock
        // state.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().metadata.value(u"combinations"_s), refused);
    }

    void aKeyRepeatOfAShortcutReportsNothingMore()
    {
        startController();
        m_keyboard->press(XK_Alt_L);
        m_keyboard->press(XK_n);
        // A second press with no release between imitates the auto-repeat of a held key.
        m_keyboard->press(XK_n);
        m_keyboard->release(XK_n);
        m_keyboard->release(XK_Alt_L);
        QVERIFY(delivered());
        QVERIFY(!m_window->pressedKeysyms().contains(XK_n));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });
        // The comparison above passes as soon as the first action is there. This wait gives a late
        // second one time to show up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(m_actions.size(), 1);
    }

    void savedShortcutsAreGrabbedInsteadOfTheOldOnes()
    {
        startController();
        // The table is saved as a whole, so it is loaded first and only startStopRecording is
        // changed, from Alt+N to Alt+R.
        ShortcutTable table = m_store->loadShortcuts();
        table.insert(ShortcutAction::startStopRecording, { { u"⌥ Opt"_s, u"R"_s }, { u"ALT"_s, u"R"_s }, {} });
        m_store->saveShortcuts(table);
        m_store->postShortcutSettingsDidChange();
        // Gives a notice that travels through the event loop the chance to arrive, so the keys
        // below meet the new grabs and not the old.
        QCoreApplication::processEvents();
        m_keyboard->tap({ XK_Alt_L, XK_n });
        m_keyboard->tap({ XK_Alt_L, XK_r });
        QVERIFY(delivered());
        // The old N now passes to the window and the new R is withheld, so both the release of the
        // old grab and the new one are checked.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Alt_L, XK_n, XK_Alt_L, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });
    }

    void reconnectsWhenTheXServerComesBack()
    {
        startController();
        // Keyboard and window are connected to the server that is about to stop. They are closed
        // first, and openPeers() makes new ones once it is back.
        m_keyboard.reset();
        m_window.reset();
        m_server.stop();
        QTRY_VERIFY(!m_controller->isEventTapRunning());
        QTRY_VERIFY(m_controller->unavailableReason().has_value());
        // The controller still uses the display name it got in startController(), so the server
        // has to return under that name for a retry to find it.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QTRY_VERIFY(m_controller->isEventTapRunning());
        QVERIFY(!m_controller->unavailableReason());

        QVERIFY(openPeers());
        m_keyboard->tap({ XK_Alt_L, XK_n });
        QVERIFY(delivered());
        // Grabs end with the connection that made them, so a withheld N shows that they were
        // requested again after the reconnect.
        QCOMPARE(m_window->pressedKeysyms(), (QList<quint32> { XK_Alt_L, sentinel }));
        QTRY_COMPARE(m_actions, QList<Kind> { Kind::startStopRecording });
        m_logger->flush();
        QCOMPARE(m_systemLog->recordsWithMessage(u"App shortcut event tap disabled; restarting"_s).size(), 1);
        // Waiting for the server logs its absence once, not at every attempt.
        QCOMPARE(m_systemLog->recordsWithMessage(u"Failed to create app shortcut event tap"_s).size(), 1);
    }

    // An empty optional means that no display name is given, while the other row names a display
    // on which no server is expected.
    void withoutADisplayTheTapSaysWhy_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("displayName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no display set") << std::optional<QByteArray>()
                                        << u"Global shortcuts need an X11 display, and none is set."_s;
        QTest::newRow("display gone") << std::optional(QByteArray(":4711"))
                                      << u"Global shortcuts need an X11 display, and “:4711” could not be opened."_s;
    }

    void withoutADisplayTheTapSaysWhy()
    {
        QFETCH(std::optional<QByteArray>, displayName);
        QFETCH(QString, reason);
        const QByteArray display = qgetenv("DISPLAY");
        // The guard puts DISPLAY back on every way out, including the early return of a failed
        // check. The value has to be read before the variable is unset.
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
        // Otherwise the display of the session running the tests could stand in for the missing
        // name.
        qunsetenv("DISPLAY");

        AppShortcutController::Options options;
        options.displayName = displayName;
        // Built by hand, because startController() requires a running tap and sets the name of the
        // private server.
        m_controller = std::make_unique<AppShortcutController>(
            AppShortcutController::Dependencies { m_store, m_logger }, [] { return false; },
            [](const AppShortcutController::Action &) {}, options);
        m_controller->start();
        QVERIFY(!m_controller->isEventTapRunning());
        // Only the beginning is compared, so the reason may go on with more detail. A missing
        // reason becomes an empty string, which fails the check.
        QVERIFY2(m_controller->unavailableReason().value_or(QString()).startsWith(reason),
            qPrintable(m_controller->unavailableReason().value_or(QString())));
        m_logger->flush();
        const auto records = m_systemLog->recordsWithMessage(u"Failed to create app shortcut event tap"_s);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().category, AppLogCategory::dictation);
    }

private:
    // Returns a result instead of checking it here, because a QVERIFY in a helper leaves only the
    // helper. The caller's QVERIFY ends the test itself.
    bool openPeers()
    {
        m_window = std::make_unique<test::FocusedWitnessWindow>(m_server.displayName());
        m_keyboard = std::make_unique<test::XTestKeyboard>(m_server.displayName());
        return m_window->isReady() && m_keyboard->isOpen();
    }

    // The long default settle time keeps push to talk out of tests that press Ctrl+Super on the
    // way to another key, such as V.
    void startController(std::chrono::milliseconds settleTime = 1h)
    {
        AppShortcutController::Options options;
        options.displayName = m_server.displayName();
        // Short enough for several attempts within the time a QTRY macro waits by default.
        options.reconnectInterval = 50ms;
        options.pushToTalkChordSettleTime = settleTime;
        m_controller = std::make_unique<AppShortcutController>(
            AppShortcutController::Dependencies { m_store, m_logger }, [this] { return m_dictationActive; },
            [this](const AppShortcutController::Action &action) { m_actions.append(action.kind); }, options);
        m_controller->start();
        QVERIFY(m_controller->isEventTapRunning());
    }

    // Sends the sentinel and waits until the window has it.
    [[nodiscard]] bool delivered()
    {
        m_keyboard->tap({ sentinel });
        // Waiting runs the event loop, which also lets the controller work. After the first call
        // in a test the window has to be cleared, or the old sentinel satisfies this at once.
        // False means that five seconds passed without it.
        return QTest::qWaitFor([this] { return m_window->pressedKeysyms().contains(sentinel); }, 5000);
    }

    // Declared first and so destroyed last, after the controller, window and keyboard that connect
    // to it.
    test::PrivateXServer m_server;
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<ShortcutSettingsStore> m_store;
    std::shared_ptr<test::RecordingSystemLog> m_systemLog;
    std::shared_ptr<AppLogger> m_logger;
    std::unique_ptr<test::XTestKeyboard> m_keyboard;
    std::unique_ptr<test::FocusedWitnessWindow> m_window;
    std::unique_ptr<AppShortcutController> m_controller;
    // What the controller's callback returns. Changing it has to be followed by
    // dictationActivityChanged(), unless the controller has yet to start.
    bool m_dictationActive = false;
    QList<Kind> m_actions;
};

KESTRELUNE_TEST_CLASS(AppShortcutControllerX11Test)

#include "AppShortcutControllerX11Test.moc"
