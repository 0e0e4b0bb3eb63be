/*
 * Checks how a user, with the settings and team nested in it, passes between JSON, the record in
 * memory and the UserDefaults file, and how the with functions return a changed copy. Several
 * tests start from completeUser(), which decodes a fixture that the first test compares with
 * values written by hand. Others feed inline bodies through row tables, where a _data slot
 * supplies the rows of its partner. Broken bodies go through decodingOutcome, whose result is
 * compared with the expected error as JSON text.
 */
#include "model/User.h"
#include "DecodingFailureTable.h"
#include "foundation/UserDefaults.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Decodes the fixture anew on each call, so a caller may change its copy freely.
User completeUser()
{
    return decodeJSON<User>(readFixture(u"user-full.json"_s));
}

const RecordDecoders userDecoders {
    { u"User"_s, decodeAs<User> },
    { u"ProfilePictureResponse"_s, decodeAs<ProfilePictureResponse> },
};

} // namespace

class UserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesCompleteUser()
    {
        User expected;
        expected.id = 4821;
        expected.name = u"Mira Okonkwo"_s;
        expected.email = u"mira@example.org"_s;
        expected.photoUrl = u"https://cdn.example.org/avatars/4821.png"_s;
        expected.settings = UserSettings { u"en"_s, true, QStringList { u"Kestrelune"_s, u"Okonkwo"_s, u"ULID"_s },
            u"Product designer; writes in English and Yoruba."_s, 15230 };
        expected.isPasswordSet = true;
        expected.isEmailVerified = false;
        expected.isNewUser = false;
        Team team;
        team.ulid = u"01HQ8Z3K4M5N6P7Q8R9S0T1V2W"_s;
        team.name = u"Field Notes"_s;
        team.userId = 4821;
        team.icon = u"https://cdn.example.org/teams/field-notes.png"_s;
        team.members = QList<TeamMember> {
            { 4821, u"Mira Okonkwo"_s, u"mira@example.org"_s, u"https://cdn.example.org/avatars/4821.png"_s },
            { 5002, std::nullopt, u"tomas@example.org"_s, std::nullopt },
        };
        team.pendingInvites = QList<TeamInvite> { { 77, u"01HQ9A0B1C2D3E4F5G6H7J8K9M"_s, u"ines@example.org"_s } };
        expected.team = team;
        expected.createdAt = u"2023-11-02T08:15:00.000000Z"_s;

        QCOMPARE(completeUser(), expected);
    }

    void rejectsMalformedAnswers_data() { addDecodingFailureRows(u"user-decoding-failures.json"_s); }

    void rejectsMalformedAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(userDecoders, record, body, expected), expected);
    }

    // What decoding keeps is exactly what encoding writes: absent stays absent, empty stays empty,
    // and keys the record does not list are neither kept nor written.
    void encodesWhatItDecoded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("only id and email") << R"({"id":7,"email":"a@example.org"})"_ba
                                           << R"({"email":"a@example.org","id":7})"_ba;
        QTest::newRow("null optionals left out")
            << R"({"id":7,"email":"a@example.org","name":null,"photo_url":null,"settings":null,"is_password_set":null,"is_email_verified":null,"is_new_user":null,"team":null,"created_at":null})"_ba
            << R"({"email":"a@example.org","id":7})"_ba;
        // An empty settings object is present without holding anything, which differs from no
        // settings, so {} must be written back.
        QTest::newRow("empty settings kept") << R"({"id":7,"email":"a@example.org","settings":{}})"_ba
                                             << R"({"email":"a@example.org","id":7,"settings":{}})"_ba;
        QTest::newRow("empty word list kept")
            << R"({"id":7,"email":"a@example.org","settings":{"remember_words":[]}})"_ba
            << R"({"email":"a@example.org","id":7,"settings":{"remember_words":[]}})"_ba;
        QTest::newRow("missing word list stays missing")
            << R"({"id":7,"email":"a@example.org","settings":{"language":"de"}})"_ba
            << R"({"email":"a@example.org","id":7,"settings":{"language":"de"}})"_ba;
        // False and an empty text are values, so an encoder that skips falsy or empty fields would
        // fail here. The negative id shows that ids are not limited to positive numbers.
        QTest::newRow("false flags and empty texts kept")
            << R"({"id":-3,"email":"","name":"","is_new_user":false,"settings":{"fix_punctuation":false,"about":""}})"_ba
            << R"({"email":"","id":-3,"is_new_user":false,"name":"","settings":{"about":"","fix_punctuation":false}})"_ba;
        // Unlisted keys sit at three levels here: plan in the user, theme in the settings and
        // color in the team. The settings stay as {} even though their one key is dropped.
        QTest::newRow("unknown keys dropped")
            << R"({"id":7,"email":"a@example.org","plan":"pro","settings":{"theme":"dark"},"team":{"ulid":"t","name":"T","user_id":7,"color":"red"}})"_ba
            << R"({"email":"a@example.org","id":7,"settings":{},"team":{"name":"T","ulid":"t","user_id":7}})"_ba;
        // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value. A double has 53 bits
        // of precision and would round it to 9223372036854775808, so the id must stay an integer
        // all the way through.
        QTest::newRow("largest ids") << R"({"id":9223372036854775807,"email":"a@example.org"})"_ba
                                     << R"({"email":"a@example.org","id":9223372036854775807})"_ba;
    }

    void encodesWhatItDecoded()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encoding);
        const User user = decodeJSON<User>(body);
        QCOMPARE(compact(user.toJSON()), encoding);
        QCOMPARE(decodeJSON<User>(encoding), user);
    }

    void completeUserRoundTrips()
    {
        const User user = completeUser();
        const QJsonObject encoded = user.toJSON();
        // These two checks have force only if user-full.json holds the keys they name; without
        // them they would pass whatever the encoder did.
        QVERIFY(!encoded.contains(u"subscription"));
        QVERIFY(!encoded.value(u"settings").toObject().contains(u"theme"));
        QCOMPARE(decodeJSON<User>(compact(encoded)), user);
    }

    void withPhotoUrlReplacesOnlyThePhoto()
    {
        const User user = completeUser();
        const User changed = user.withPhotoUrl(u"https://cdn.example.org/avatars/new.png"_s);
        QCOMPARE(changed.photoUrl, u"https://cdn.example.org/avatars/new.png"_s);
        User expected = user;
        // The new URL was checked against its literal above, so copying it over leaves the
        // comparison to show that the other fields did not change.
        expected.photoUrl = changed.photoUrl;
        QCOMPARE(changed, expected);
        QCOMPARE(user.photoUrl, u"https://cdn.example.org/avatars/4821.png"_s);
    }

    void withEmailSetsTheFlagOnlyWhenGiven_data()
    {
        QTest::addColumn<std::optional<bool>>("currentFlag");
        QTest::addColumn<std::optional<bool>>("givenFlag");
        QTest::addColumn<std::optional<bool>>("expectedFlag");
        // An empty optional as the given flag means no news about the verification, so the current
        // flag stays, whether false or absent. A given value wins over the current one in either
        // direction.
        QTest::newRow("absent keeps false") << std::optional(false) << std::optional<bool>() << std::optional(false);
        QTest::newRow("absent keeps absent") << std::optional<bool>() << std::optional<bool>() << std::optional<bool>();
        QTest::newRow("true over false") << std::optional(false) << std::optional(true) << std::optional(true);
        QTest::newRow("false over true") << std::optional(true) << std::optional(false) << std::optional(false);
    }

    void withEmailSetsTheFlagOnlyWhenGiven()
    {
        QFETCH(std::optional<bool>, currentFlag);
        QFETCH(std::optional<bool>, givenFlag);
        QFETCH(std::optional<bool>, expectedFlag);
        User user = completeUser();
        user.isEmailVerified = currentFlag;

        const User changed = user.withEmail(u"mira.new@example.org"_s, givenFlag);

        QCOMPARE(changed.email, u"mira.new@example.org"_s);
        QCOMPARE(changed.isEmailVerified, expectedFlag);
        User expected = user;
        expected.email = changed.email;
        expected.isEmailVerified = expectedFlag;
        QCOMPARE(changed, expected);
        QCOMPARE(user.email, u"mira@example.org"_s);
    }

    void withTeamReplacesOrRemovesTheTeam()
    {
        const User user = completeUser();

        // Here an empty optional removes the team, unlike the flag of withEmail, where it means
        // leave as it is.
        const User withoutTeam = user.withTeam(std::nullopt);
        QVERIFY(!withoutTeam.team);
        User expected = user;
        expected.team.reset();
        QCOMPARE(withoutTeam, expected);
        QVERIFY(user.team);

        Team renamed = *user.team;
        renamed.name = u"Renamed"_s;
        renamed.members.reset();
        // Starts from the user without a team, so it covers adding one. The team must arrive as
        // given: renamed, and without a member list.
        const User withRenamedTeam = withoutTeam.withTeam(renamed);
        expected.team = renamed;
        QCOMPARE(withRenamedTeam, expected);
    }

    // The sign-in state stores the encoding as data and reads it back at the next launch.
    void cachedUserReadsBackFromUserDefaults_data()
    {
        QTest::addColumn<User>("user");
        QTest::newRow("complete, after a photo change")
            << completeUser().withPhotoUrl(u"https://cdn.example.org/avatars/changed.png"_s);
        QTest::newRow("only id and email") << decodeJSON<User>(R"({"id":12,"email":"b@example.org"})"_ba);
        // This user never had a team, so the call sets an empty optional over an empty one. The
        // empty word list must come back from the file as empty and not as missing.
        QTest::newRow("team removed, empty words")
            << decodeJSON<User>(R"({"id":12,"email":"b@example.org","settings":{"remember_words":[]}})"_ba)
                   .withTeam(std::nullopt);
    }

    void cachedUserReadsBackFromUserDefaults()
    {
        QFETCH(User, user);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString path = directory.filePath(u"defaults.json"_s);
        {
            // The inner scope ends this object before the same path is opened again, as when the
            // app quits and starts anew, so the second one has to read what synchronize() wrote.
            UserDefaults defaults(path);
            defaults.set(u"cached_current_user"_s, compact(user.toJSON()));
            QVERIFY(defaults.synchronize());
        }

        const UserDefaults relaunched(path);
        const std::optional<QByteArray> cached = relaunched.data(u"cached_current_user"_s);
        QVERIFY(cached);
        QCOMPARE(decodeJSON<User>(*cached), user);
    }

    // Bodies come from the network: whatever their shape, decoding ends in a DecodingError.
    void hostileBodiesFailCleanly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        // The text stops at the value of an unlisted key, and the row below adds 100,000 opening
        // brackets, as many closing ones and the last brace. Although the key itself would be
        // dropped, the body as a whole fails, hence the empty path.
        const QByteArray user = R"({"id":1,"email":"a@example.org","x":)"_ba;
        QTest::newRow("deep nesting in an ignored key") << user + QByteArray(100'000, '[') + QByteArray(100'000, ']')
                + '}' << R"({"kind":"dataCorrupted","path":[]})"_ba;
        // A double ends near 1.8e308, so 1e400 does not fit, and the body is refused as a whole
        // rather than for a wrong id.
        QTest::newRow("number beyond a double") << R"({"id":1e400,"email":"a@example.org"})"_ba
                                                << R"({"kind":"dataCorrupted","path":[]})"_ba;
        // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold. It is
        // still a valid JSON number, so the error is a wrong type at this key and not a corrupt
        // body.
        QTest::newRow("number beyond 64 bits as a flag")
            << R"({"id":1,"email":"a@example.org","is_new_user":18446744073709551616})"_ba
            << R"({"kind":"typeMismatch","path":["is_new_user"]})"_ba;
        QTest::newRow("truncated after a long text")
            << "{\"id\":1,\"email\":\""_ba + QByteArray(1 << 20, 'a') << R"({"kind":"dataCorrupted","path":[]})"_ba;
        // The bytes FF and FE occur nowhere in valid UTF-8. A raw string would keep the escapes as
        // text, so this one is an ordinary literal.
        QTest::newRow("invalid UTF-8") << "{\"id\":1,\"email\":\"\xff\xfe\"}"_ba
                                       << R"({"kind":"dataCorrupted","path":[]})"_ba;
        QTest::newRow("two documents") << R"({"id":1,"email":"a"} {"id":2,"email":"b"})"_ba
                                       << R"({"kind":"dataCorrupted","path":[]})"_ba;
    }

    void hostileBodiesFailCleanly()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(userDecoders, u"User"_s, body, expected), expected);
    }

    void longTextsAndListsDecode()
    {
        const QString name(1 << 20, u'n');
        QJsonArray words;
        // The words are the numbers 0 to 99999 as text, so a list that was cut short shows in the
        // size and in the last word.
        for (int index = 0; index < 100'000; ++index)
            words.append(QString::number(index));
        const QJsonObject body { { u"id"_s, 1 }, { u"email"_s, u"a@example.org"_s }, { u"name"_s, name },
            { u"settings"_s, QJsonObject { { u"remember_words"_s, words } } } };
        const User user = decodeJSON<User>(compact(body));
        QCOMPARE(user.name, name);
        QCOMPARE(user.settings->rememberWords->size(), 100'000);
        QCOMPARE(user.settings->rememberWords->last(), u"99999"_s);
    }

    void decodesProfilePicture()
    {
        // Not a raw string: moc reads "//" inside one as a comment.
        const auto response = decodeJSON<ProfilePictureResponse>(
            "{\"photo_url\":\"https://cdn.example.org/avatars/9.png\",\"message\":\"Uploaded\"}"_ba);
        QCOMPARE(response.photoUrl, u"https://cdn.example.org/avatars/9.png"_s);
    }
};

KESTRELUNE_TEST_CLASS(UserTest)

#include "UserTest.moc"
