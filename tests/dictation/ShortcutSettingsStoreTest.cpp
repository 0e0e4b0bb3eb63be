/*
 * Checks how keyboard shortcuts are stored, loaded, compared and named. The store keeps a table of
 * actions as JSON data in the user defaults and fills the gaps with default shortcuts when it
 * loads. The conflict check builds on normalised key names, so the free functions that produce
 * those names are tested here too. Most tests write a value to the defaults or save a table, then
 * read it back through the store. The last one goes through the service container and a second
 * look at the file on disk.
 */
#include "dictation/ShortcutSettingsStore.h"
#include "app/ServiceRegistrations.h"
#include "foundation/AppPaths.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Must be the key the registered service uses as well; the last test compares the two.
const QString storageKey = u"mac_shortcut_settings_v2"_s;

// The stored form of the defaults, as the store writes it.
const QByteArray defaultsJSON
    = R"([)"
      R"({"action":"start_stop_recording","shortcut":{"keyCaps":["⌥ Opt","N"],"keys":["ALT","N"]}},)"
      R"({"action":"cancel_recording","shortcut":{"keyCaps":["⌥ Opt","C"],"keys":["ALT","C"]}},)"
      R"({"action":"hands_free_dictation","shortcut":{"keyCaps":["⌃ Ctrl","⌘ Cmd","Space"],"keys":["CTRL","CMD","SPACE"]}},)"
      R"({"action":"push_to_talk","shortcut":{"keyCaps":["⌃ Ctrl","⌘ Cmd"],"keys":["CTRL","CMD"]}},)"
      R"({"action":"paste_last_dictated_text","shortcut":{"keyCaps":["⌃ Ctrl","⌘ Cmd","V"],"keys":["CTRL","CMD","V"]}})"
      R"(])";

} // namespace

class ShortcutSettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A new store over new defaults for each test, but always at the same file path, because the
    // folder is shared by all tests.
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_defaults = std::make_shared<UserDefaults>(m_folder.filePath(u"defaults.json"_s));
        m_store = std::make_unique<ShortcutSettingsStore>(m_defaults, storageKey);
    }

    void cleanup()
    {
        m_store.reset();
        m_defaults.reset();
        // The folder stays, so without this the next test would load the shortcuts saved by this
        // one. Store and defaults are released first.
        QFile::remove(m_folder.filePath(u"defaults.json"_s));
    }

    void withNothingStoredEveryActionHasItsDefault()
    {
        const ShortcutTable loaded = m_store->loadShortcuts();
        QCOMPARE(loaded, ShortcutSettingsStore::defaultShortcuts());
        QCOMPARE(loaded.size(), 5);
        QCOMPARE(loaded.value(ShortcutAction::pushToTalk).keys, (QStringList { u"CTRL"_s, u"CMD"_s }));
        // Defaults are described by labels and names alone, without a key code.
        for (const SavedShortcut &shortcut : loaded) {
            QVERIFY(!shortcut.keyboardShortcut);
        }
        // Loading only reads; the defaults it returns are not written back.
        QVERIFY(!m_defaults->contains(storageKey));
    }

    void savesCompactJSONAsDataInDeclarationOrder()
    {
        m_store->saveShortcuts(ShortcutSettingsStore::defaultShortcuts());
        const auto stored = m_defaults->value(storageKey);
        QVERIFY(stored);
        // The kind matters as much as the bytes, since a value stored as text is not accepted on
        // loading.
        QCOMPARE(stored->kind(), DefaultsValue::Kind::data);
        // A byte for byte comparison: it fixes the order of the actions, the sorted field names,
        // the lack of white space, and that an absent keyboardShortcut writes no field.
        QCOMPARE(*stored->data(), defaultsJSON);
    }

    void savesOnlyTheActionsGiven()
    {
        ShortcutTable table;
        table.insert(ShortcutAction::pasteLastDictatedText, { { u"⌥ Opt"_s, u"P"_s }, { u"ALT"_s, u"P"_s }, {} });
        m_store->saveShortcuts(table);
        // One action in the table gives an array of one entry; the four others are not written.
        QCOMPARE(*m_defaults->data(storageKey),
            R"([{"action":"paste_last_dictated_text","shortcut":{"keyCaps":["⌥ Opt","P"],"keys":["ALT","P"]}}])");
        // On loading, the missing four come from the defaults, so the result has five actions
        // again.
        ShortcutTable expected = ShortcutSettingsStore::defaultShortcuts();
        expected.insert(ShortcutAction::pasteLastDictatedText, table.value(ShortcutAction::pasteLastDictatedText));
        QCOMPARE(m_store->loadShortcuts(), expected);
    }

    void anUnreadableStoredValueGivesTheDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        const QByteArray valid = R"({"action":"push_to_talk","shortcut":{"keyCaps":["⌥ Opt","Space"]}})";
        // The first entry is valid by itself. One unknown action still rejects the whole array,
        // and the valid entry is not kept.
        QTest::newRow("unknown action") << QByteArray(
            R"([)" + valid + R"(,{"action":"dance","shortcut":{"keyCaps":["A"]}}])");
        QTest::newRow("not JSON") << QByteArray("[{");
        // The entry that is valid inside an array fails without the brackets.
        QTest::newRow("an object, not an array") << valid;
        QTest::newRow("missing shortcut") << QByteArray(R"([{"action":"push_to_talk"}])");
        // The labels are required, although the names in "keys" may be missing.
        QTest::newRow("missing keyCaps") << QByteArray(R"([{"action":"push_to_talk","shortcut":{"keys":["A"]}}])");
        QTest::newRow("keyCaps of numbers")
            << QByteArray(R"([{"action":"push_to_talk","shortcut":{"keyCaps":[1,2]}}])");
        QTest::newRow("keys a text") << QByteArray(
            R"([{"action":"push_to_talk","shortcut":{"keyCaps":["A"],"keys":"A"}}])");
        QTest::newRow("action a number") << QByteArray(R"([{"action":3,"shortcut":{"keyCaps":["A"]}}])");
        // The field is optional, but once present it needs both numbers.
        QTest::newRow("keyboardShortcut without carbonModifiers") << QByteArray(
            R"([{"action":"push_to_talk","shortcut":{"keyCaps":["A"],"keyboardShortcut":{"carbonKeyCode":0}}}])");
        // A fraction is not cut down to 0; it makes the value unreadable.
        QTest::newRow("keyboardShortcut with a fractional code") << QByteArray(
            R"([{"action":"push_to_talk","shortcut":{"keyCaps":["A"],"keyboardShortcut":{"carbonKeyCode":0.5,"carbonModifiers":1}}}])");
    }

    void anUnreadableStoredValueGivesTheDefaults()
    {
        QFETCH(QByteArray, json);
        m_defaults->set(storageKey, json);
        QCOMPARE(m_store->loadShortcuts(), ShortcutSettingsStore::defaultShortcuts());
        // Nothing rewrites the bad value: the next save does.
        QCOMPARE(*m_defaults->data(storageKey), json);
    }

    // The text is valid JSON with SHIFT in place of ALT. If it were read despite its kind, the
    // result would differ from the defaults and the test would fail.
    void aStoredTextInsteadOfDataGivesTheDefaults()
    {
        m_defaults->set(storageKey, QString::fromUtf8(defaultsJSON).replace(u"ALT"_s, u"SHIFT"_s));
        QCOMPARE(m_store->loadShortcuts(), ShortcutSettingsStore::defaultShortcuts());
    }

    void anEntryWithoutKeysTakesItsLabelsAndTheRestKeepTheirDefaults()
    {
        // A null "keys" counts as missing, and the order of the fields within an entry doesn't
        // matter.
        m_defaults->set(storageKey,
            QByteArray(R"([{"shortcut":{"keyCaps":["⌥ Opt","Space"],"keys":null},"action":"push_to_talk"}])"));
        ShortcutTable expected = ShortcutSettingsStore::defaultShortcuts();
        // The labels are copied as written: "⌥ Opt" stays so and is not turned into ALT at this
        // point.
        expected.insert(ShortcutAction::pushToTalk, { { u"⌥ Opt"_s, u"Space"_s }, { u"⌥ Opt"_s, u"Space"_s }, {} });
        QCOMPARE(m_store->loadShortcuts(), expected);
        // Asking for one action has to agree with the whole table, for a stored action and for one
        // left at its default.
        QCOMPARE(m_store->shortcut(ShortcutAction::pushToTalk), expected.value(ShortcutAction::pushToTalk));
        QCOMPARE(m_store->shortcut(ShortcutAction::cancelRecording),
            ShortcutSettingsStore::defaultShortcuts().value(ShortcutAction::cancelRecording));
    }

    void theLaterOfTwoEntriesForOneActionWins()
    {
        // Two entries for one action are no error: the first gives A, the second overwrites it
        // with B.
        m_defaults->set(storageKey,
            QByteArray(R"([{"action":"cancel_recording","shortcut":{"keyCaps":["A"],"keys":["A"]}},)"
                       R"({"action":"cancel_recording","shortcut":{"keyCaps":["B"],"keys":["B"]}}])"));
        QCOMPARE(m_store->shortcut(ShortcutAction::cancelRecording).keys, QStringList { u"B"_s });
    }

    void aStoredKeyboardShortcutSurvivesLoadAndSave()
    {
        const QByteArray stored
            = R"([{"action":"hands_free_dictation","shortcut":{"keyboardShortcut":{"carbonModifiers":2048,"carbonKeyCode":49},)"
              R"("keyCaps":["⌥ Opt","Space"],"keys":["ALT","SPACE"]}}])";
        m_defaults->set(storageKey, stored);
        const ShortcutTable loaded = m_store->loadShortcuts();
        // The key code comes first and the modifiers second, the other way round than in the JSON
        // above.
        QCOMPARE(loaded.value(ShortcutAction::handsFreeDictation).keyboardShortcut, (KeyboardShortcut { 49, 2048 }));

        m_store->saveShortcuts(loaded);
        QCOMPARE(m_store->loadShortcuts(), loaded);
        const QJsonArray saved = QJsonDocument::fromJson(*m_defaults->data(storageKey)).array();
        // The loaded table was complete, so saving it writes five entries where one was stored.
        QCOMPARE(saved.size(), 5);
        // Hands-free dictation is third in declaration order, hence index 2. The comparison is of
        // parsed JSON, so the different order of the fields doesn't count.
        QCOMPARE(saved.at(2), QJsonDocument::fromJson(stored).array().at(0));
    }

    void theConflictCheckComparesNormalisedNamesOfTheOtherActions_data()
    {
        QTest::addColumn<QStringList>("keyCaps");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<ShortcutAction>("edited");
        QTest::addColumn<bool>("inUse");
        const QStringList pasteLabels { u"⌃ Ctrl"_s, u"⌘ Cmd"_s, u"V"_s };
        // With no names given, the labels describe the shortcut. They normalise to CMD, CTRL and
        // V, the same as the default for pasting.
        QTest::newRow("paste's labels while editing start/stop")
            << pasteLabels << QStringList() << ShortcutAction::startStopRecording << true;
        // The same shortcut, but the action being edited is left out of the comparison, or keeping
        // one's own shortcut would be a conflict.
        QTest::newRow("paste's labels while editing paste")
            << pasteLabels << QStringList() << ShortcutAction::pasteLastDictatedText << false;
        // The names become N and ALT and sort to ALT, N, which is the default for start and stop.
        // The label alone would not match.
        QTest::newRow("synonyms, case and order") << QStringList { u"n"_s } << QStringList { u" n "_s, u"option"_s }
                                                  << ShortcutAction::cancelRecording << true;
        // The labels say ALT and N, but the names are present and say M, so they decide.
        QTest::newRow("keys describe it, not the labels")
            << QStringList { u"⌥ Opt"_s, u"N"_s } << QStringList { u"ALT"_s, u"M"_s } << ShortcutAction::cancelRecording
            << false;
        QTest::newRow("a subset is no conflict")
            << QStringList { u"⌃ Ctrl"_s } << QStringList() << ShortcutAction::startStopRecording << false;
        // HOLD is kept as a third name, and three names don't equal the two of start and stop.
        QTest::newRow("hold counts as a name") << QStringList { u"Hold"_s, u"⌥ Opt"_s, u"N"_s } << QStringList()
                                               << ShortcutAction::cancelRecording << false;
        QTest::newRow("empty lists never conflict")
            << QStringList() << QStringList() << ShortcutAction::startStopRecording << false;
        // A blank name is dropped, which leaves an empty list, and that never conflicts.
        QTest::newRow("blank names only")
            << QStringList { u" "_s } << QStringList() << ShortcutAction::startStopRecording << false;
    }

    void theConflictCheckComparesNormalisedNamesOfTheOtherActions()
    {
        QFETCH(QStringList, keyCaps);
        QFETCH(QStringList, keys);
        QFETCH(ShortcutAction, edited);
        QFETCH(bool, inUse);
        QCOMPARE(m_store->isShortcutInUse({ keyCaps, keys, {} }, edited), inUse);
    }

    void theConflictCheckReadsTheStoredTable()
    {
        const SavedShortcut candidate { { u"F5"_s }, { u"F5"_s }, {} };
        // F5 is no default, so at first nobody uses it. After the save the same question gets the
        // other answer, without a new store being made.
        QVERIFY(!m_store->isShortcutInUse(candidate, ShortcutAction::pushToTalk));
        ShortcutTable table = m_store->loadShortcuts();
        table.insert(ShortcutAction::cancelRecording, candidate);
        m_store->saveShortcuts(table);
        QVERIFY(m_store->isShortcutInUse(candidate, ShortcutAction::pushToTalk));
        QVERIFY(!m_store->isShortcutInUse(candidate, ShortcutAction::cancelRecording));
    }

    void postingAnnouncesTheChange()
    {
        QSignalSpy changes(m_store.get(), &ShortcutSettingsStore::shortcutSettingsDidChange);
        // Saving is silent. Whoever saves has to post the change, or listeners won't hear of it.
        m_store->saveShortcuts(m_store->loadShortcuts());
        QCOMPARE(changes.size(), 0);
        m_store->postShortcutSettingsDidChange();
        QCOMPARE(changes.size(), 1);
    }

    void normalisesOneKeyCap_data()
    {
        // The table covers symbols, labels with a symbol before the word, and left or right
        // variants, which all lead to one name per modifier.
        QTest::addColumn<QString>("keyCap");
        QTest::addColumn<QString>("name");
        QTest::newRow("globe character") << u"🌐"_s << u"FN"_s;
        QTest::newRow("globe in any case") << u"gLoBe"_s << u"FN"_s;
        QTest::newRow("fn") << u"fn"_s << u"FN"_s;
        QTest::newRow("right alt") << u"Right Alt"_s << u"ALT"_s;
        QTest::newRow("command label") << u"⌘ Cmd"_s << u"CMD"_s;
        QTest::newRow("meta") << u"left meta"_s << u"CMD"_s;
        QTest::newRow("control label") << u"⌃ Ctrl"_s << u"CTRL"_s;
        QTest::newRow("shift label") << u"⇧ Shift"_s << u"SHIFT"_s;
        QTest::newRow("hold") << u"Hold"_s << u"HOLD"_s;
        // A name the table doesn't know is trimmed and put in upper case, not refused.
        QTest::newRow("outside the table") << u"tab"_s << u"TAB"_s;
        QTest::newRow("line breaks around") << u"\n space \t"_s << u"SPACE"_s;
        // Gives an empty string, which the list version below drops.
        QTest::newRow("only blanks") << u"  "_s << QString();
    }

    void normalisesOneKeyCap()
    {
        QFETCH(QString, keyCap);
        QFETCH(QString, name);
        QCOMPARE(normalizedKeyCap(keyCap), name);
    }

    void normalisesAListSortedWithoutEmptiesAndStably()
    {
        // The empty entry disappears, while the repeated "a" stays twice. A second pass changes
        // nothing, so names that are already normalised can be passed in again.
        const QStringList names = normalizedKeyCaps({ u"⌘ Cmd"_s, u" shift "_s, u"a"_s, QString(), u"a"_s });
        QCOMPARE(names, (QStringList { u"A"_s, u"A"_s, u"CMD"_s, u"SHIFT"_s }));
        QCOMPARE(normalizedKeyCaps(names), names);
    }

    void namesModifierFlagsInFixedOrder()
    {
        // Combined flags carry no order of their own, so the function has to set one: CMD comes
        // first although it is third in this expression. Caps lock yields no name.
        QCOMPARE(keyCapsForModifierFlags(modifierflag::secondaryFunction | modifierflag::shift | modifierflag::command
                     | modifierflag::capsLock),
            (QStringList { u"CMD"_s, u"SHIFT"_s, u"FN"_s }));
        QCOMPARE(keyCapsForModifierFlags(modifierflag::option | modifierflag::control),
            (QStringList { u"CTRL"_s, u"ALT"_s }));
    }

    void namesVirtualKeyCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("30") << 30 << u"SQUARE BRACKET CLOSE"_s;
        QTest::newRow("33") << 33 << u"SQUARE BRACKET OPEN"_s;
        QTest::newRow("63") << 63 << u"FN"_s;
        QTest::newRow("179") << 179 << u"MUTE"_s;
        // A code without a name falls back to KEY_ and its number, so different unnamed keys stay
        // distinct.
        QTest::newRow("36 has no name") << 36 << u"KEY_36"_s;
        QTest::newRow("keypad") << 82 << u"KEY_82"_s;
    }

    void namesVirtualKeyCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        // These are virtual key codes; the X11 codes of the next test number the same keys
        // differently.
        QCOMPARE(keyCapNameForKeyCode(static_cast<quint16>(code)), name);
    }

    void namesX11KeysThroughTheirKeysyms_data()
    {
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("letter") << quint32(XK_v) << 55 << u"V"_s;
        // Code 29 is the place of Y on a US keyboard. The name follows the keysym, so a layout
        // with Z there gets Z.
        QTest::newRow("letter of another layout's place") << quint32(XK_z) << 29 << u"Z"_s;
        QTest::newRow("digit") << quint32(XK_7) << 16 << u"7"_s;
        QTest::newRow("space") << quint32(XK_space) << 65 << u"SPACE"_s;
        QTest::newRow("escape") << quint32(XK_Escape) << 9 << u"ESCAPE"_s;
        // X11 code 35 gives the same name that virtual code 30 gives above, so both sources can be
        // compared with one stored shortcut.
        QTest::newRow("bracket") << quint32(XK_bracketright) << 35 << u"SQUARE BRACKET CLOSE"_s;
        QTest::newRow("grave") << quint32(XK_grave) << 49 << u"BACKTICK"_s;
        QTest::newRow("function key") << quint32(XK_F11) << 95 << u"F11"_s;
        QTest::newRow("mute") << quint32(XF86XK_AudioMute) << 121 << u"MUTE"_s;
        // Only here and in the row below does the code show in the result, because the keysym has
        // no name in the table.
        QTest::newRow("unnamed key by its code") << quint32(XK_Return) << 36 << u"KEY_36"_s;
        QTest::newRow("F13 is not in the vocabulary") << quint32(XK_F13) << 191 << u"KEY_191"_s;
    }

    void namesX11KeysThroughTheirKeysyms()
    {
        QFETCH(quint32, keysym);
        QFETCH(int, code);
        QFETCH(QString, name);
        // X11 key codes fit in eight bits, so the narrowing loses nothing.
        QCOMPARE(keyCapNameForKeysym(keysym, static_cast<quint8>(code)), name);
    }

    void isRegisteredOncePerProcessOverTheStandardDefaults()
    {
        QTemporaryDir folder;
        // Both paths lie in a temporary folder, so registering the real services doesn't touch the
        // user's own settings.
        const AppPaths paths(folder.path() + u"/data"_s, folder.path() + u"/config"_s);
        {
            // The inner scope ends the container and the local store before the file is opened
            // again.
            ServiceContainer container;
            registerServices(container, paths);
            const auto store = container.resolve(servicekey::shortcutSettingsStore);
            // Two requests must give the same object, not two stores over one key.
            QCOMPARE(container.resolve(servicekey::shortcutSettingsStore), store);
            QCOMPARE(store->storageKey(), storageKey);
            store->saveShortcuts(ShortcutSettingsStore::defaultShortcuts());
        }
        // A separate object that reads from disk: it shows that the shortcuts reached the file and
        // not just the memory of the first defaults.
        const UserDefaults reopened(paths);
        QCOMPARE(reopened.data(storageKey), std::optional(defaultsJSON));
    }

private:
    // Declared first and so destroyed last, after the defaults whose file it holds.
    QTemporaryDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutSettingsStore> m_store;
};

KESTRELUNE_TEST_CLASS(ShortcutSettingsStoreTest)

#include "ShortcutSettingsStoreTest.moc"
