/*
 * Checks how team records and the answers to team requests are decoded from JSON, and how a team
 * is encoded back. The table-driven tests come in pairs: Qt Test runs the slot whose name ends in
 * _data to fill the rows, then the slot without that ending once per row, where QFETCH reads the
 * columns by name and type. Malformed bodies and invite answers come from JSON fixtures, the
 * others are written inline. The tests keep no state for one another, so their order does not
 * matter.
 */
#include "model/Team.h"
#include "DecodingFailureTable.h"
#include "model/EmptyResponse.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const RecordDecoders teamDecoders {
    { u"Team"_s, decodeAs<Team> },
    { u"TeamCreateResponse"_s, decodeAs<TeamCreateResponse> },
    { u"TeamCanInviteResponse"_s, decodeAs<TeamCanInviteResponse> },
    { u"TeamInviteMembersResponse"_s, decodeAs<TeamInviteMembersResponse> },
    { u"EmptyResponse"_s, decodeAs<EmptyResponse> },
};

} // namespace

class TeamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rejectsMalformedAnswers_data() { addDecodingFailureRows(u"team-decoding-failures.json"_s); }

    void rejectsMalformedAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(teamDecoders, record, body, expected), expected);
    }

    // The team travels inside the cached user, so what it decodes must encode back unchanged.
    void encodesWhatItDecoded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encoding");
        // Body and encoding differ in key order because QJsonObject keeps its keys sorted: ulid,
        // name, user_id comes back as name, ulid, user_id.
        QTest::newRow("lists and icon missing") << R"({"ulid":"01HQ","name":"Field Notes","user_id":4821})"_ba
                                                << R"({"name":"Field Notes","ulid":"01HQ","user_id":4821})"_ba;
        QTest::newRow("lists and icon null")
            << R"({"ulid":"01HQ","name":"Field Notes","user_id":4821,"icon":null,"members":null,"pending_invites":null})"_ba
            << R"({"name":"Field Notes","ulid":"01HQ","user_id":4821})"_ba;
        // An empty list is a value and a missing one is not, so [] must be written back as []
        // instead of being left out like null.
        QTest::newRow("empty lists kept")
            << R"({"ulid":"01HQ","name":"Field Notes","user_id":4821,"members":[],"pending_invites":[]})"_ba
            << R"({"members":[],"name":"Field Notes","pending_invites":[],"ulid":"01HQ","user_id":4821})"_ba;
        // The same rules hold inside the lists: the first member loses its null name, the invite
        // loses the unlisted key sent, and the empty team name stays.
        QTest::newRow("members and invites")
            << R"({"ulid":"01HQ","name":"","user_id":1,"members":[{"id":1,"email":"a@example.org","name":null,"photo_url":"p"},{"id":2,"email":"b@example.org","name":"B"}],"pending_invites":[{"id":77,"ulid":"01HR","email":"c@example.org","sent":true}]})"_ba
            << R"({"members":[{"email":"a@example.org","id":1,"photo_url":"p"},{"email":"b@example.org","id":2,"name":"B"}],"name":"","pending_invites":[{"email":"c@example.org","id":77,"ulid":"01HR"}],"ulid":"01HQ","user_id":1})"_ba;
    }

    void encodesWhatItDecoded()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encoding);
        const Team team = decodeJSON<Team>(body);
        QCOMPARE(compact(team.toJSON()), encoding);
        QCOMPARE(decodeJSON<Team>(encoding), team);
    }

    void decodesInviteAnswerInEitherShape_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonValue>("message");
        QTest::addColumn<QJsonValue>("team");
        const QJsonArray cases = readJSONFixture(u"team-invite-answers.json"_s).toArray();
        // A fixture that holds no array turns into an empty one here, and without this check the
        // test would have no cases to run.
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &value : cases) {
            const QJsonObject testCase = value.toObject();
            QTest::newRow(qPrintable(testCase.value(u"name").toString()))
                << caseBody(testCase) << testCase.value(u"message") << testCase.value(u"team");
        }
    }

    void decodesInviteAnswerInEitherShape()
    {
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, message);
        QFETCH(QJsonValue, team);
        const auto answer = decodeJSON<TeamInviteMembersResponse>(body);
        // A case that leaves a key out gives an undefined QJsonValue, for which isString() and
        // isObject() are false, so missing and null both expect an empty optional.
        QCOMPARE(answer.message.has_value(), message.isString());
        QCOMPARE(answer.message.value_or(QString()), message.toString());
        QCOMPARE(answer.team.has_value(), team.isObject());
        if (answer.team)
            QCOMPARE(compact(answer.team->toJSON()), compact(team.toObject()));
    }

    void decodesCreateAndCheckAnswers()
    {
        const auto created = decodeJSON<TeamCreateResponse>(
            R"({"message":"Team created","team":{"ulid":"01HQ","name":"Field Notes","user_id":4821,"members":[{"id":4821,"email":"a@example.org"}]}})"_ba);
        QCOMPARE(created.message, u"Team created"_s);
        QCOMPARE(created.team.ulid, u"01HQ"_s);
        QCOMPARE(created.team.userId, 4821);
        // The body gives no name or photo for this member, hence the two nullopt. The outer
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(
            created.team.members, (QList<TeamMember> { { 4821, std::nullopt, u"a@example.org"_s, std::nullopt } }));

        const auto check = decodeJSON<TeamCanInviteResponse>(
            R"({"email":"ines@example.org","can_invite":false,"message":"Already in a team","extra":1})"_ba);
        QCOMPARE(check, (TeamCanInviteResponse { u"ines@example.org"_s, false, u"Already in a team"_s }));
    }

    void emptyAnswerTakesOnlyTheMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("empty object") << "{}"_ba << std::optional<QString>();
        QTest::newRow("null message") << R"({"message":null})"_ba << std::optional<QString>();
        QTest::newRow("message and other keys")
            << R"({"message":"Recording deleted","deleted":true,"id":4})"_ba << std::optional(u"Recording deleted"_s);
        // std::optional(QString()) holds a value, and a null QString equals an empty one, so this
        // row tells an empty message apart from a missing one.
        QTest::newRow("empty message") << R"({"message":""})"_ba << std::optional(QString());
    }

    void emptyAnswerTakesOnlyTheMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, message);
        QCOMPARE(decodeJSON<EmptyResponse>(body).message, message);
    }
};

KESTRELUNE_TEST_CLASS(TeamTest)

#include "TeamTest.moc"
