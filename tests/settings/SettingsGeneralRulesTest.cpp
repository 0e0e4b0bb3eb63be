/*
 * Checks the rules that the general settings screen relies on: searching languages, naming the
 * current one, reading the names to remember and building the update for a save. Qt Test pairs
 * each slot ending in _data with the slot of the same name: the first fills a table, the second
 * runs once for each row and fetches the columns by name, so a column and its QFETCH must agree in
 * name and type. The rules are called as static functions, so the tests need no service and no
 * set-up.
 */
#include "settings/general/SettingsGeneralRules.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the list, so comparing the result checks the order of the languages as well
// as which ones were found.
QStringList namesOf(const QList<SettingsLanguage> &languages)
{
    QStringList names;
    for (const SettingsLanguage &language : languages) {
        names.append(language.name);
    }
    return names;
}

// A name of std::nullopt means the service holds none, which differs from an empty or blank name.
User userWith(std::optional<QString> name, std::optional<UserSettings> settings)
{
    User user;
    user.id = 3;
    user.name = std::move(name);
    user.email = u"grace@example.com"_s;
    user.settings = std::move(settings);
    return user;
}

} // namespace

class SettingsGeneralRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filtersLanguagesByName_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("french among spaces") << u"  fren "_s << QStringList { u"French"_s };
        // The automatic choice is searched by its name like the real languages.
        QTest::newRow("only the automatic choice says lang") << u"lang"_s << QStringList { u"Detect language"_s };
        // German and Romanian hold "ma" in the middle, so the search matches anywhere in the name
        // and not just at its start.
        QTest::newRow("any letter case, in list order")
            << u"MA"_s
            << QStringList { u"German"_s, u"Macedonian"_s, u"Malay"_s, u"Malayalam"_s, u"Maori"_s, u"Marathi"_s,
                   u"Romanian"_s };
        // This is the code of a language in the table, yet no name contains it, so the result is
        // empty.
        QTest::newRow("codes are not searched") << u"zh-Hans"_s << QStringList {};
        QTest::newRow("nothing matches") << u"klingon"_s << QStringList {};
    }

    void filtersLanguagesByName()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        QCOMPARE(namesOf(SettingsGeneralRules::filteredLanguages(search)), expected);
    }

    void aBlankSearchListsEveryLanguage()
    {
        // A null string, spaces and line breaks all trim to nothing, which means no filter rather
        // than no match.
        for (const QString &blank : { QString(), u"   "_s, u"\n\t"_s }) {
            const QList<SettingsLanguage> all = SettingsGeneralRules::filteredLanguages(blank);
            QCOMPARE(all.size(), 60);
            QCOMPARE(all.first().name, u"Detect language"_s);
            QCOMPARE(all, SettingsLanguage::all());
        }
    }

    void namesTheCurrentLanguage_data()
    {
        QTest::addColumn<std::optional<UserSettings>>("settings");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("no settings") << std::optional<UserSettings>() << QString() << u"Detect language"_s;
        QTest::newRow("no language") << std::optional(UserSettings {}) << QString() << u"Detect language"_s;
        QTest::newRow("known") << std::optional(UserSettings { u"mi"_s, {}, {}, {}, {} }) << u"mi"_s << u"Maori"_s;
        // The stored code is handed on as it is, and only the name falls back: "tlh" stays "tlh"
        // but is shown as the automatic choice.
        QTest::newRow("a code the table lacks")
            << std::optional(UserSettings { u"tlh"_s, {}, {}, {}, {} }) << u"tlh"_s << u"Detect language"_s;
    }

    void namesTheCurrentLanguage()
    {
        QFETCH(std::optional<UserSettings>, settings);
        QFETCH(QString, code);
        QFETCH(QString, name);
        const User user = userWith(u"Grace"_s, settings);
        QCOMPARE(SettingsGeneralRules::currentLanguageCode(user), code);
        // The expected code serves as input here; the comparison above has already ended the test
        // if the user's code differs from it.
        QCOMPARE(SettingsGeneralRules::languageName(code), name);
    }

    void parsesNamesToRemember_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // Splitting at the commas gives " Kairo ", "", " Lumena " and "  "; after trimming, the
        // two empty pieces are dropped.
        QTest::newRow("empty entries, spaces and a trailing comma")
            << u" Kairo ,, Lumena ,  "_s << QStringList { u"Kairo"_s, u"Lumena"_s };
        QTest::newRow("order and repeats kept") << u"b, a, b"_s << QStringList { u"b"_s, u"a"_s, u"b"_s };
        QTest::newRow("new lines are blank too") << u"\n, Quenvira\n"_s << QStringList { u"Quenvira"_s };
        QTest::newRow("nothing") << u" , "_s << QStringList {};
    }

    void parsesNamesToRemember()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(SettingsGeneralRules::parsedRememberedNames(text), names);
    }

    void comparesNamesExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("changed");
        // The text is parsed before it is compared with the stored Kairo and Lumena, so spacing
        // alone is no change.
        QTest::newRow("same names, other spacing") << u" Kairo,Lumena "_s << false;
        QTest::newRow("other letter case") << u"kairo, Lumena"_s << true;
        QTest::newRow("other order") << u"Lumena, Kairo"_s << true;
        // The lists are compared entry by entry, not as sets: a repeated Kairo counts as a change.
        QTest::newRow("one more") << u"Kairo, Lumena, Kairo"_s << true;
    }

    void comparesNamesExactly()
    {
        QFETCH(QString, text);
        QFETCH(bool, changed);
        const User user
            = userWith(u"Grace"_s, UserSettings { u"en"_s, {}, QStringList { u"Kairo"_s, u"Lumena"_s }, {}, {} });
        QCOMPARE(SettingsGeneralRules::hasRememberedNamesChanges(text, user), changed);
        // A user without settings counts as having no names, so an empty text leaves nothing to
        // save.
        QCOMPARE(SettingsGeneralRules::hasRememberedNamesChanges(u""_s, userWith(u"Grace"_s, std::nullopt)), false);
    }

    void buildsTheUpdateOfEachSave_data()
    {
        QTest::addColumn<User>("user");
        QTest::addColumn<bool>("isLanguageSave");
        QTest::addColumn<SettingsUpdate>("expected");
        const SettingsGeneralRules::Fallbacks fallbacks { false, u"from the screen"_s };
        // UserSettings and SettingsUpdate are filled by position and order their fields
        // differently: the language comes first here but fourth in the update. The spaces around
        // the name are deliberate, since a save must send it back untrimmed.
        const User stored = userWith(u"  Grace Hopper "_s,
            UserSettings { u"de"_s, true, QStringList { u"COBOL"_s }, u"Admiral"_s, std::nullopt });
        QTest::newRow("language save keeps the rest")
            << stored << true
            << SettingsUpdate { u"  Grace Hopper "_s, true, QStringList { u"COBOL"_s }, u"fr"_s, u"Admiral"_s };
        QTest::newRow("names save keeps the language")
            << stored << false
            << SettingsUpdate { u"  Grace Hopper "_s, true, QStringList { u"Kairo"_s }, u"de"_s, u"Admiral"_s };
        // Fallbacks apply to each value separately. With no settings at all, both the punctuation
        // flag and the about text come from the screen; in the next row the stored flag, true,
        // wins and only the missing about text is replaced.
        QTest::newRow("without settings the screen's values stand in")
            << userWith(u"Grace"_s, std::nullopt) << false
            << SettingsUpdate { u"Grace"_s, false, QStringList { u"Kairo"_s }, QString(), u"from the screen"_s };
        // The service holds no name: none goes back, not the e-mail address shown in its place.
        QTest::newRow("a missing name stays missing")
            << userWith(std::nullopt, UserSettings { u"de"_s, true, {}, {}, {} }) << true
            << SettingsUpdate { QString(), true, {}, u"fr"_s, u"from the screen"_s };
        // Automatic detection is no language: a names save must not switch the user to English.
        QTest::newRow("a user on automatic detection stays on it")
            << userWith(u"Grace"_s, UserSettings { std::nullopt, true, {}, {}, {} }) << false
            << SettingsUpdate { u"Grace"_s, true, QStringList { u"Kairo"_s }, QString(), u"from the screen"_s };
    }

    void buildsTheUpdateOfEachSave()
    {
        QFETCH(User, user);
        QFETCH(bool, isLanguageSave);
        QFETCH(SettingsUpdate, expected);
        // Both values differ from the stored ones, false against true and another about text, so a
        // fallback used in the wrong place shows up.
        const SettingsGeneralRules::Fallbacks fallbacks { false, u"from the screen"_s };
        // Each save replaces one value, the language with "fr" or the names with Kairo, and must
        // carry the others over, because the update holds all five.
        const SettingsUpdate update = isLanguageSave
            ? SettingsGeneralRules::languageUpdate(user, u"fr"_s, fallbacks)
            : SettingsGeneralRules::namesUpdate(user, { u"Kairo"_s }, fallbacks);
        // Comparing field by field makes a failure name the value that went wrong.
        QCOMPARE(update.name, expected.name);
        QCOMPARE(update.fixPunctuation, expected.fixPunctuation);
        QCOMPARE(update.rememberWords, expected.rememberWords);
        QCOMPARE(update.language, expected.language);
        QCOMPARE(update.about, expected.about);
    }
};

KESTRELUNE_TEST_CLASS(SettingsGeneralRulesTest)
#include "SettingsGeneralRulesTest.moc"
