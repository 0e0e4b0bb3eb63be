/*
 * Checks which name is shown for a user and which name a new team is offered. Both start from the
 * trimmed user name and fall back to the e-mail address when it is missing or blank; the team name
 * has a fixed last resort as well.
 */
#include "settings/account/SettingsNameRules.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

User userNamed(std::optional<QString> name, const QString &email)
{
    User user;
    user.id = 1;
    user.name = std::move(name);
    user.email = email;
    return user;
}

} // namespace

class SettingsNameRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayName_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("trimmed name") << std::optional<QString>(u"  Ada Lovelace \n"_s) << u"ada@example.com"_s
                                      << u"Ada Lovelace"_s;
        QTest::newRow("no name") << std::optional<QString>() << u"ada@example.com"_s << u"ada@example.com"_s;
        // Only the name is trimmed. The address that takes its place keeps its spaces and
        // capitals.
        QTest::newRow("blank name, e-mail untouched")
            << std::optional<QString>(u" \t "_s) << u" Ada@Example.com "_s << u" Ada@Example.com "_s;
    }

    void displayName()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, email);
        QFETCH(QString, shown);

        QCOMPARE(SettingsNameRules::displayName(userNamed(name, email)), shown);
    }

    void accountDisplayName_data()
    {
        QTest::addColumn<QString>("nameText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("edited name, trimmed") << u" Grace  "_s << u"Grace"_s;
        // The edit trims to nothing, so the stored name, Ada, is shown and not the e-mail address.
        QTest::newRow("blank edit falls back to the opened user") << u"  "_s << u"Ada"_s;
    }

    void accountDisplayName()
    {
        QFETCH(QString, nameText);
        QFETCH(QString, shown);

        QCOMPARE(SettingsNameRules::accountDisplayName(nameText, userNamed(u"Ada"_s, u"ada@example.com"_s)), shown);
    }

    void defaultTeamName_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("teamName");
        QTest::newRow("first word of the name")
            << std::optional<QString>(u"  Ada Lovelace "_s) << u"x@y.z"_s << u"Ada's team"_s;
        // Dots and plus signs do not end a word, so the whole part before the @ is used.
        QTest::newRow("e-mail prefix stays whole")
            << std::optional<QString>() << u"grace.hopper+ai@example.com"_s << u"grace.hopper+ai's team"_s;
        QTest::newRow("blank name counts as missing")
            << std::optional<QString>(u"   "_s) << u"grace@example.com"_s << u"grace's team"_s;
        // Splitting at @ gives "", "team" and "example.com"; the first piece that is not empty
        // wins.
        QTest::newRow("leading @ takes the next piece")
            << std::optional<QString>() << u"@team@example.com"_s << u"team's team"_s;
        // Here each piece is empty, as with an empty address in the next row, so the fixed name
        // steps in.
        QTest::newRow("only @") << std::optional<QString>() << u"@@"_s << u"Kestrelune's team"_s;
        QTest::newRow("empty e-mail") << std::optional<QString>() << QString() << u"Kestrelune's team"_s;
        // The first-word rule holds for the address too: the prefix "ada l" is cut at the space
        // and gives "ada".
        QTest::newRow("prefix with a space") << std::optional<QString>() << u"ada l@example.com"_s << u"ada's team"_s;
    }

    void defaultTeamName()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, email);
        QFETCH(QString, teamName);

        QCOMPARE(SettingsNameRules::defaultTeamName(userNamed(name, email)), teamName);
    }
};

KESTRELUNE_TEST_CLASS(SettingsNameRulesTest)
#include "SettingsNameRulesTest.moc"
