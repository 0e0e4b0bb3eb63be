/*
 * Feeds hand-made keyboard events to an AppShortcutController and checks two results: the value
 * handleEvent returns, which tells whether the event was swallowed, and the actions the controller
 * reports through its callback. Actions arrive on a later event loop turn, so tests either wait
 * for an expected list or process events once and then compare. makeController loads the shortcuts
 * from the store, so a test that wants other bindings saves them first; otherwise the defaults
 * apply. The settle time given to makeController decides whether a held Ctrl and Cmd chord can
 * turn into push-to-talk by waiting.
 */
#include "dictation/AppShortcutController.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "support/AccountsTestHarness.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Event = AppShortcutController::KeyboardEvent;
using Kind = AppShortcutController::Action::Kind;

constexpr quint64 ctrl = modifierflag::control;
// The flag called super here belongs to the key that events name CMD, so both spellings in the
// tests mean one modifier.
constexpr quint64 super = modifierflag::command;
constexpr quint64 alt = modifierflag::option;
constexpr quint64 shift = modifierflag::shift;
constexpr quint64 capsLock = modifierflag::capsLock;

// Events made here carry no server time: Escape is decided by the dictation as it is then.
Event keyDown(const QString &name, quint64 flags = 0, bool isAutorepeat = false)
{
    // The third field is the chord key mark that modifierChange works out; it stays false for
    // ordinary keys, even when the chord's flags are held.
    return { Event::Type::keyDown, name, false, flags, isAutorepeat, std::nullopt };
}

Event keyUp(const QString &name, quint64 flags = 0)
{
    return { Event::Type::keyUp, name, false, flags, false, std::nullopt };
}

// A modifier key went down or up; `flags` are those held afterwards.
Event modifierChange(const QString &name, quint64 flags)
{
    // Only the two keys that form the chord carry the mark. ALT, SHIFT and KEY_66 changes arrive
    // without it, even while the chord is down.
    const bool chordKey = name == u"CTRL"_s || name == u"CMD"_s;
    return { Event::Type::flagsChanged, name, chordKey, flags, false, std::nullopt };
}

// Turns an action into text so that a whole sequence can be compared as one string list. The flag
// is spelled out for the two push-to-talk kinds only; for other kinds it is not checked.
QString describe(const AppShortcutController::Action &action)
{
    switch (action.kind) {
    case Kind::pushToTalkBegan:
        return action.flag ? u"pushToTalkBegan(true)"_s : u"pushToTalkBegan(false)"_s;
    case Kind::pushToTalkEnded:
        return action.flag ? u"pushToTalkEnded(true)"_s : u"pushToTalkEnded(false)"_s;
    case Kind::startStopRecording:
        return u"startStopRecording"_s;
    case Kind::cancelRecording:
        return u"cancelRecording"_s;
    case Kind::handsFreeDictation:
        return u"handsFreeDictation"_s;
    case Kind::pushToTalkPromotedToHandsFree:
        return u"pushToTalkPromotedToHandsFree"_s;
    case Kind::stopDictation:
        return u"stopDictation"_s;
    case Kind::pasteLastDictatedText:
        return u"pasteLastDictatedText"_s;
    }
    // Reached only by a kind with no case above. The empty text then matches no expected entry, so
    // the comparison fails visibly.
    return {};
}

SavedShortcut shortcutOf(const QStringList &keys)
{
    return { keys, keys, std::nullopt };
}

} // namespace

class AppShortcutControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again for each data row, on the same
    // object. Whatever one run could leave behind has to be replaced or cleared here or in
    // cleanup.
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_defaults = std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_shared<ShortcutSettingsStore>(m_defaults, u"mac_shortcut_settings_v2"_s);
        AppLogger::Options options;
        options.logsFolder = m_folder.filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = std::make_shared<test::RecordingSystemLog>();
        m_logger = std::make_shared<AppLogger>(std::move(options));
        // Tests set this to true and never set it back, so without the reset the next run would
        // start with a dictation active.
        m_dictationActive = false;
        m_actions.clear();
    }

    // Runs after each function or data row, also after a failed one. The controller goes before
    // the store it was given, and the defaults file is deleted last: the folder is shared by all
    // runs, so shortcuts saved by one test would otherwise be loaded by the next.
    void cleanup()
    {
        m_controller.reset();
        m_store.reset();
        m_defaults.reset();
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
    }

    void actionsArriveOnALaterTurnAndNotAfterTheControllerIsGone()
    {
        makeController();
        QVERIFY(m_controller->handleEvent(keyDown(u"N"_s, alt)));
        // Checked before any event loop turn, so a callback made from inside handleEvent would
        // show up here.
        QVERIFY(m_actions.isEmpty());
        QTRY_COMPARE(reported(), QStringList { u"startStopRecording"_s });

        QVERIFY(m_controller->handleEvent(keyDown(u"C"_s, alt)));
        // The cancel action is still waiting for its turn at this point. Destroying the controller
        // must drop it, so processing events afterwards leaves the list with its single earlier
        // entry.
        m_controller.reset();
        QCoreApplication::processEvents();
        QCOMPARE(reported(), QStringList { u"startStopRecording"_s });
    }

    // Each row holds one event, the expected return value and the expected actions. In these rows,
    // an event that is not swallowed also reports nothing.
    void keyShortcutsMatchTheirExactCombination_data()
    {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("swallowed");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("start/stop") << keyDown(u"N"_s, alt) << true << QStringList { u"startStopRecording"_s };
        QTest::newRow("cancel") << keyDown(u"C"_s, alt) << true << QStringList { u"cancelRecording"_s };
        QTest::newRow("caps lock on does not matter")
            << keyDown(u"N"_s, alt | capsLock) << true << QStringList { u"startStopRecording"_s };
        QTest::newRow("an extra modifier is another combination")
            << keyDown(u"N"_s, alt | shift) << false << QStringList();
        QTest::newRow("the key alone") << keyDown(u"N"_s) << false << QStringList();
        QTest::newRow("a key repeat of a shortcut") << keyDown(u"N"_s, alt, true) << false << QStringList();
        QTest::newRow("escape without a dictation is just a key") << keyDown(u"ESCAPE"_s) << false << QStringList();
        QTest::newRow("the key up of a shortcut") << keyUp(u"N"_s, alt) << false << QStringList();
    }

    void keyShortcutsMatchTheirExactCombination()
    {
        QFETCH(Event, event);
        QFETCH(bool, swallowed);
        QFETCH(QStringList, actions);
        makeController();
        QCOMPARE(m_controller->handleEvent(event), swallowed);
        // A retrying comparison would not do here: for rows that expect no actions it would pass
        // at once, before a wrongly queued action could arrive.
        QCoreApplication::processEvents();
        QCOMPARE(reported(), actions);
    }

    // The recorded stop does not change the active flag, so the second Escape finds the dictation
    // still running and reports another stop. Shift does not matter, but a key repeat is passed
    // on, which is why three events give two actions.
    void escapeStopsADictationWhateverIsHeld()
    {
        makeController();
        m_dictationActive = true;
        QVERIFY(m_controller->handleEvent(keyDown(u"ESCAPE"_s)));
        QVERIFY(m_controller->handleEvent(keyDown(u"ESCAPE"_s, shift)));
        QVERIFY(!m_controller->handleEvent(keyDown(u"ESCAPE"_s, 0, true)));
        QTRY_COMPARE(reported(), (QStringList { u"stopDictation"_s, u"stopDictation"_s }));
    }

    void holdIsAMarkerNotAKey()
    {
        // No event named after the first cap is ever sent, so the shortcut must work as plain
        // Option and Space.
        saveShortcut(ShortcutAction::pushToTalk, { u"Hold"_s, u"⌥ Opt"_s, u"Space"_s });
        makeController();
        // No separate Option event comes first: the flags carried by the key event are enough for
        // a match.
        QVERIFY(m_controller->handleEvent(keyDown(u"SPACE"_s, alt)));
        QVERIFY(m_controller->handleEvent(keyUp(u"SPACE"_s, alt)));
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s }));
    }

    void aKeyWithoutAVocabularyNameCanBeAShortcut()
    {
        // The cap is stored in the same spelling that the event uses, and has to survive
        // normalizing to match.
        saveShortcut(ShortcutAction::cancelRecording, { u"⌃ Ctrl"_s, u"KEY_36"_s });
        makeController();
        QVERIFY(m_controller->handleEvent(keyDown(u"KEY_36"_s, ctrl)));
        QTRY_COMPARE(reported(), QStringList { u"cancelRecording"_s });
    }

    // The two lists run in parallel, one expected return value for each release event, and must
    // have equal length because the test indexes both. In every row the first event ends
    // push-to-talk and is swallowed, and the second is passed on.
    void aKeyPushToTalkEndsAtWhicheverReleaseComesFirst_data()
    {
        QTest::addColumn<QList<Event>>("releases");
        QTest::addColumn<QList<bool>>("swallowed");
        QTest::newRow("space first") << QList<Event> { keyUp(u"SPACE"_s, alt), modifierChange(u"ALT"_s, 0) }
                                     << QList<bool> { true, false };
        QTest::newRow("option first") << QList<Event> { modifierChange(u"ALT"_s, 0), keyUp(u"SPACE"_s) }
                                      << QList<bool> { true, false };
        // Any modifier change ends it: a held key is never among the modifiers.
        QTest::newRow("shift joins") << QList<Event> { modifierChange(u"SHIFT"_s, alt | shift), keyUp(u"SPACE"_s) }
                                     << QList<bool> { true, false };
    }

    void aKeyPushToTalkEndsAtWhicheverReleaseComesFirst()
    {
        QFETCH(QList<Event>, releases);
        QFETCH(QList<bool>, swallowed);
        saveShortcut(ShortcutAction::pushToTalk, { u"⌥ Opt"_s, u"Space"_s });
        makeController();
        QVERIFY(!m_controller->handleEvent(modifierChange(u"ALT"_s, alt)));
        QVERIFY(m_controller->handleEvent(keyDown(u"SPACE"_s, alt)));
        // The repeat is neither swallowed nor counted as a second press; the final list has a
        // single begin.
        QVERIFY(!m_controller->handleEvent(keyDown(u"SPACE"_s, alt, true)));
        for (qsizetype index = 0; index < releases.size(); ++index) {
            QCOMPARE(m_controller->handleEvent(releases.at(index)), swallowed.at(index));
        }
        // The controller was built with a settle time of one hour, so this begin shows that a key
        // push-to-talk does not wait for it.
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s }));
    }

    // Two press orders times two release orders give the four rows. Flags are those left after
    // each change: releasing Ctrl first leaves super, then nothing; releasing Cmd first leaves
    // ctrl, then nothing.
    void theChordPushToTalkEndsOnceInEitherReleaseOrder_data()
    {
        QTest::addColumn<QList<Event>>("presses");
        QTest::addColumn<QList<Event>>("releases");
        const QList<Event> ctrlThenSuper { modifierChange(u"CTRL"_s, ctrl), modifierChange(u"CMD"_s, ctrl | super) };
        const QList<Event> superThenCtrl { modifierChange(u"CMD"_s, super), modifierChange(u"CTRL"_s, ctrl | super) };
        const QList<Event> ctrlFirst { modifierChange(u"CTRL"_s, super), modifierChange(u"CMD"_s, 0) };
        const QList<Event> superFirst { modifierChange(u"CMD"_s, ctrl), modifierChange(u"CTRL"_s, 0) };
        QTest::newRow("ctrl down first, ctrl up first") << ctrlThenSuper << ctrlFirst;
        QTest::newRow("ctrl down first, super up first") << ctrlThenSuper << superFirst;
        QTest::newRow("super down first, ctrl up first") << superThenCtrl << ctrlFirst;
        QTest::newRow("super down first, super up first") << superThenCtrl << superFirst;
    }

    void theChordPushToTalkEndsOnceInEitherReleaseOrder()
    {
        QFETCH(QList<Event>, presses);
        QFETCH(QList<Event>, releases);
        makeController(10ms);
        // One half of the chord is passed on. Only the press that completes it is swallowed, and
        // on the way up only the release that breaks it.
        QVERIFY(!m_controller->handleEvent(presses.at(0)));
        QVERIFY(m_controller->handleEvent(presses.at(1)));
        // Waiting here lets the 10 ms settle time run out, so the release below ends a
        // push-to-talk that has really begun.
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
        QVERIFY(m_controller->handleEvent(releases.at(0)));
        QVERIFY(!m_controller->handleEvent(releases.at(1)));
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s }));
    }

    void theChordGivesWayToTheShortcutsItBegins_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("space: hands-free, no promotion") << u"SPACE"_s << QStringList { u"handsFreeDictation"_s };
        QTest::newRow("v: paste") << u"V"_s << QStringList { u"pasteLastDictatedText"_s };
        QTest::newRow("an unbound key: nothing") << u"X"_s << QStringList();
    }

    // With a settle time of one hour the chord cannot begin push-to-talk by waiting, so the key
    // pressed during the chord decides the outcome. Even the unbound key cancels the pending
    // begin: without it, the same press and release would count as a tap and report a begin and an
    // end.
    void theChordGivesWayToTheShortcutsItBegins()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, actions);
        makeController(1h);
        pressChord();
        m_controller->handleEvent(keyDown(key, ctrl | super));
        m_controller->handleEvent(keyUp(key, ctrl | super));
        // The release that breaks the chord is swallowed in every row, although no push-to-talk
        // was begun.
        QVERIFY(m_controller->handleEvent(modifierChange(u"CMD"_s, ctrl)));
        m_controller->handleEvent(modifierChange(u"CTRL"_s, 0));
        QCoreApplication::processEvents();
        QCOMPARE(reported(), actions);
    }

    void aChordHeldPastTheSettleTimeBeginsAndSpacePromotesIt()
    {
        makeController(10ms);
        pressChord();
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
        // Same key and flags as the hands-free shortcut, but push-to-talk is already running, so
        // the action is a promotion instead of a new hands-free dictation.
        QVERIFY(m_controller->handleEvent(keyDown(u"SPACE"_s, ctrl | super)));
        QVERIFY(!m_controller->handleEvent(keyUp(u"SPACE"_s, ctrl | super)));
        // After the promotion the release is still swallowed, yet it must not report an end, since
        // that would stop what has just become hands-free.
        QVERIFY(m_controller->handleEvent(modifierChange(u"CTRL"_s, super)));
        QCoreApplication::processEvents();
        QCOMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkPromotedToHandsFree"_s }));
    }

    // The flag of the end action is true only in the row where hands-free is bound to the chord
    // with no further key.
    void aChordTapBeginsAndEndsAtOnce_data()
    {
        QTest::addColumn<bool>("handsFreeIsTheChordToo");
        QTest::addColumn<QString>("ended");
        QTest::newRow("defaults") << false << u"pushToTalkEnded(false)"_s;
        QTest::newRow("hands-free on the chord alone") << true << u"pushToTalkEnded(true)"_s;
    }

    void aChordTapBeginsAndEndsAtOnce()
    {
        QFETCH(bool, handsFreeIsTheChordToo);
        QFETCH(QString, ended);
        if (handsFreeIsTheChordToo) {
            saveShortcut(ShortcutAction::handsFreeDictation, { u"fn"_s });
        }
        makeController(1h);
        pressChord();
        // Released long before the one-hour settle time. The tap is not lost: begin and end are
        // both reported, in that order.
        QVERIFY(m_controller->handleEvent(modifierChange(u"CTRL"_s, super)));
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, ended }));
    }

    // Moving hands-free and paste to Option leaves no other shortcut that starts with the chord,
    // so there is nothing to wait for. With one hour of settle time, the begin can only arrive in
    // time if the wait is skipped.
    void withoutAnotherChordShortcutTheChordBeginsAtOnce()
    {
        saveShortcut(ShortcutAction::handsFreeDictation, { u"⌥ Opt"_s, u"Space"_s });
        saveShortcut(ShortcutAction::pasteLastDictatedText, { u"⌥ Opt"_s, u"V"_s });
        makeController(1h);
        pressChord();
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
    }

    // Both the globe cap and the fn cap must match Ctrl and Cmd held together. Paste stays on the
    // chord with V, so push-to-talk has to wait, and V follows with no event loop turn in between;
    // paste alone is expected.
    void aStoredFnMeansTheChord()
    {
        saveShortcut(ShortcutAction::pushToTalk, { u"🌐"_s });
        saveShortcut(ShortcutAction::handsFreeDictation, { u"⌥ Opt"_s, u"Space"_s });
        saveShortcut(ShortcutAction::pasteLastDictatedText, { u"fn"_s, u"V"_s });
        makeController(10ms);
        pressChord();
        QVERIFY(m_controller->handleEvent(keyDown(u"V"_s, ctrl | super)));
        QTRY_COMPARE(reported(), QStringList { u"pasteLastDictatedText"_s });
    }

    // With a dictation active, completing the chord reports a stop without waiting for the settle
    // time. The release is swallowed but adds nothing: no push-to-talk began, so none may end.
    void theChordStopsARunningDictation()
    {
        makeController(1h);
        m_dictationActive = true;
        pressChord();
        QTRY_COMPARE(reported(), QStringList { u"stopDictation"_s });
        QVERIFY(m_controller->handleEvent(modifierChange(u"CTRL"_s, super)));
        QCoreApplication::processEvents();
        QCOMPARE(reported(), QStringList { u"stopDictation"_s });
    }

    void anotherModifierEndsTheChordPushToTalk()
    {
        makeController(10ms);
        pressChord();
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
        QVERIFY(m_controller->handleEvent(modifierChange(u"SHIFT"_s, ctrl | super | shift)));
        // The flags equal the chord again, but this must not begin a second push-to-talk. The
        // earlier one is over, so this change and the Ctrl release after it are passed on.
        QVERIFY(!m_controller->handleEvent(modifierChange(u"SHIFT"_s, ctrl | super)));
        QVERIFY(!m_controller->handleEvent(modifierChange(u"CTRL"_s, super)));
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s }));
    }

    void aPushToTalkEndedByAnotherModifierIsNotPromotedLater()
    {
        // Hands-free on a key combination, so that its press is matched while no chord is held.
        saveShortcut(ShortcutAction::handsFreeDictation, { u"⌥ Opt"_s, u"Space"_s });
        saveShortcut(ShortcutAction::pasteLastDictatedText, { u"⌥ Opt"_s, u"V"_s });
        // One hour does not delay the begin here, because both saves above take the other
        // shortcuts off the chord.
        makeController(1h);
        pressChord();
        m_controller->handleEvent(modifierChange(u"SHIFT"_s, ctrl | super | shift));
        m_controller->handleEvent(modifierChange(u"SHIFT"_s, ctrl | super));
        m_controller->handleEvent(modifierChange(u"CTRL"_s, super));
        m_controller->handleEvent(modifierChange(u"CMD"_s, 0));
        // If the ended push-to-talk were still remembered, this press would report a promotion
        // instead of a fresh hands-free dictation.
        QVERIFY(m_controller->handleEvent(keyDown(u"SPACE"_s, alt)));
        QTRY_COMPARE(reported(),
            (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s, u"handsFreeDictation"_s }));
    }

    void capsLockDoesNotBreakTheChord()
    {
        makeController(10ms);
        QVERIFY(!m_controller->handleEvent(modifierChange(u"KEY_66"_s, capsLock)));
        QVERIFY(!m_controller->handleEvent(modifierChange(u"CTRL"_s, ctrl | capsLock)));
        QVERIFY(m_controller->handleEvent(modifierChange(u"CMD"_s, ctrl | super | capsLock)));
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
        // Unlike Shift, which ends a push-to-talk when it joins, a caps lock change during the
        // chord is passed on and leaves it running until Cmd is released.
        QVERIFY(!m_controller->handleEvent(modifierChange(u"KEY_66"_s, ctrl | super)));
        QVERIFY(m_controller->handleEvent(modifierChange(u"CMD"_s, ctrl)));
        QTRY_COMPARE(reported(), (QStringList { u"pushToTalkBegan(false)"_s, u"pushToTalkEnded(false)"_s }));
    }

    // Both kinds of push-to-talk are covered, because one ends on a key release and the other on a
    // modifier change.
    void savingShortcutsDropsAHeldPushToTalkSilently_data()
    {
        QTest::addColumn<bool>("chord");
        QTest::newRow("key push-to-talk") << false;
        QTest::newRow("chord push-to-talk") << true;
    }

    void savingShortcutsDropsAHeldPushToTalkSilently()
    {
        QFETCH(bool, chord);
        if (!chord) {
            saveShortcut(ShortcutAction::pushToTalk, { u"⌥ Opt"_s, u"Space"_s });
        }
        makeController(10ms);
        // Needed for the controller to react to the posted change; makeController loads the
        // shortcuts once but does not subscribe.
        m_controller->observeShortcutSettings();
        if (chord) {
            pressChord();
        } else {
            m_controller->handleEvent(keyDown(u"SPACE"_s, alt));
        }
        QTRY_COMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });

        // The table is written back unchanged: a settings change drops a held push-to-talk even
        // when its shortcut stays the same.
        m_store->saveShortcuts(m_store->loadShortcuts());
        m_store->postShortcutSettingsDidChange();
        QCoreApplication::processEvents();
        if (chord) {
            // The release is now an ordinary event and is passed on. No end is reported, so the
            // list keeps only the begin.
            QVERIFY(!m_controller->handleEvent(modifierChange(u"CTRL"_s, super)));
        } else {
            QVERIFY(!m_controller->handleEvent(keyUp(u"SPACE"_s, alt)));
        }
        QCoreApplication::processEvents();
        QCOMPARE(reported(), QStringList { u"pushToTalkBegan(false)"_s });
    }

    void aSavedChangeTakesEffectForTheNextEvent()
    {
        makeController(10ms);
        m_controller->observeShortcutSettings();
        saveShortcut(ShortcutAction::startStopRecording, { u"⌥ Opt"_s, u"R"_s });
        // Saving alone changes nothing for the controller: the old Option and N still works until
        // the change is posted. The final list therefore has two entries, one from N before the
        // post and one from R after it.
        QVERIFY(m_controller->handleEvent(keyDown(u"N"_s, alt)));
        m_store->postShortcutSettingsDidChange();
        QCoreApplication::processEvents();
        QVERIFY(!m_controller->handleEvent(keyDown(u"N"_s, alt)));
        QVERIFY(m_controller->handleEvent(keyDown(u"R"_s, alt)));
        QTRY_COMPARE(reported(), (QStringList { u"startStopRecording"_s, u"startStopRecording"_s }));
    }

private:
    // The default of one hour means the settle time never runs out during a test; tests that need
    // it to run out pass 10 ms. The active flag is read through the callback at the time of
    // asking, so a test may set it after this call.
    void makeController(std::chrono::milliseconds settleTime = 1h)
    {
        AppShortcutController::Options options;
        options.pushToTalkChordSettleTime = settleTime;
        m_controller = std::make_unique<AppShortcutController>(
            AppShortcutController::Dependencies { m_store, m_logger }, [this] { return m_dictationActive; },
            [this](const AppShortcutController::Action &action) { m_actions.append(action); }, options);
        m_controller->reloadShortcuts();
    }

    // Loads the whole table, replaces one entry and writes it back, so several calls in a test add
    // up and other actions keep their bindings. It posts no change: call it before makeController,
    // or post the change to an observing controller.
    void saveShortcut(ShortcutAction action, const QStringList &keyCaps)
    {
        ShortcutTable table = m_store->loadShortcuts();
        table.insert(action, shortcutOf(normalizedKeyCaps(keyCaps)));
        m_store->saveShortcuts(table);
    }

    // Presses the default push-to-talk chord, Ctrl first, and checks that only the completing
    // press is swallowed. It does not turn the event loop, so the caller decides when actions
    // arrive.
    void pressChord()
    {
        QVERIFY(!m_controller->handleEvent(modifierChange(u"CTRL"_s, ctrl)));
        QVERIFY(m_controller->handleEvent(modifierChange(u"CMD"_s, ctrl | super)));
    }

    // Covers everything since init, in order of arrival. Later checks in a test must therefore
    // repeat the entries already seen.
    [[nodiscard]] QStringList reported() const
    {
        QStringList descriptions;
        for (const auto &action : m_actions) {
            descriptions.append(describe(action));
        }
        return descriptions;
    }

    // Created once with the test object and removed with it, so its files outlast single tests
    // unless cleanup deletes them.
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<ShortcutSettingsStore> m_store;
    std::shared_ptr<AppLogger> m_logger;
    std::unique_ptr<AppShortcutController> m_controller;
    bool m_dictationActive = false;
    // Filled by the controller's callback, which captures this object; cleanup destroys the
    // controller while the list still exists.
    QList<AppShortcutController::Action> m_actions;
};

KESTRELUNE_TEST_CLASS(AppShortcutControllerTest)

#include "AppShortcutControllerTest.moc"
