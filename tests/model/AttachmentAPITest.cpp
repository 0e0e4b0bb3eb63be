#include "model/AttachmentAPI.h"
#include "NoteRecordTesting.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;
using OptionalText = std::optional<QString>;

class AttachmentAPITest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesEveryField()
    {
        const auto attachment = decodeObject<AttachmentAPI>(loadFixture(u"attachment.json"_s));
        QCOMPARE(attachment.description, u"Follow-up questions from the design review"_s);
        QCOMPARE(attachment.id, 9001);
        QCOMPARE(attachment.type, AttachmentType::added_note);
        QCOMPARE(attachment.url, u"https://cdn.kestrelune.app/attachments/9001.txt"_s);
        QCOMPARE(attachment.recording_id, u"rec_01HV6Q7Z8K"_s);
        QCOMPARE(attachment.public_url, u"https://kestrelune.app/a/9001"_s);
        QCOMPARE(attachment.created_at, u"2024-03-05T10:15:30.000000Z"_s);
        QCOMPARE(attachment.updated_at, u"2024-03-06T08:00:00.000000Z"_s);
    }

    void decodesType_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<AttachmentType>>("expected");
        QTest::addColumn<Kind>("failureKind");
        QTest::newRow("1") << u"1"_s << std::optional(AttachmentType::link) << Kind::other;
        QTest::newRow("2") << u"2"_s << std::optional(AttachmentType::image) << Kind::other;
        QTest::newRow("3") << u"3"_s << std::optional(AttachmentType::added_note) << Kind::other;
        QTest::newRow("0") << u"0"_s << std::optional<AttachmentType>() << Kind::dataCorrupted;
        QTest::newRow("4") << u"4"_s << std::optional<AttachmentType>() << Kind::dataCorrupted;
        QTest::newRow("-1") << u"-1"_s << std::optional<AttachmentType>() << Kind::dataCorrupted;
        QTest::newRow("fraction") << u"1.5"_s << std::optional<AttachmentType>() << Kind::dataCorrupted;
        QTest::newRow("digit as text") << u"\"1\""_s << std::optional<AttachmentType>() << Kind::typeMismatch;
        QTest::newRow("null") << u"null"_s << std::optional<AttachmentType>() << Kind::valueNotFound;
        QTest::newRow("missing") << QString() << std::optional<AttachmentType>() << Kind::keyNotFound;
    }

    // A bad type fails the whole attachment, at the "type" key.
    void decodesType()
    {
        QFETCH(QString, json);
        QFETCH(std::optional<AttachmentType>, expected);
        QFETCH(Kind, failureKind);
        const auto object = withMember(loadFixture(u"attachment.json"_s), u"type"_s, json);
        if (expected) {
            QCOMPARE(decodeObject<AttachmentAPI>(object).type, *expected);
            QCOMPARE(decodeObject<AttachmentAPI>(object).toJSON().value(u"type"_s), QJsonValue(json.toLongLong()));
        } else {
            KESTRELUNE_COMPARE_FAILURE(decodingFailure<AttachmentAPI>(object), failureKind, QStringList { u"type"_s });
        }
    }

    void readsRecordingIdLeniently_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("text") << u"\"rec_1\""_s << OptionalText(u"rec_1"_s);
        QTest::newRow("empty text") << u"\"\""_s << OptionalText(QString());
        QTest::newRow("whole number") << u"314"_s << OptionalText(u"314"_s);
        QTest::newRow("negative number") << u"-7"_s << OptionalText(u"-7"_s);
        QTest::newRow("largest integer") << u"9223372036854775807"_s << OptionalText(u"9223372036854775807"_s);
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_s << OptionalText();
        QTest::newRow("true") << u"true"_s << OptionalText();
        QTest::newRow("fraction") << u"4.5"_s << OptionalText();
        QTest::newRow("object") << u"{\"id\":1}"_s << OptionalText();
        QTest::newRow("array") << u"[\"rec_1\"]"_s << OptionalText();
        QTest::newRow("null") << u"null"_s << OptionalText();
        QTest::newRow("missing") << QString() << OptionalText();
    }

    // Whatever "recording_id" holds, the attachment decodes; a number comes back as text and is stored as
    // a JSON string.
    void readsRecordingIdLeniently()
    {
        QFETCH(QString, json);
        QFETCH(OptionalText, expected);
        const auto attachment
            = decodeObject<AttachmentAPI>(withMember(loadFixture(u"attachment.json"_s), u"recording_id"_s, json));
        QCOMPARE(attachment.recording_id, expected);
        const QJsonObject encoded = attachment.toJSON();
        QCOMPARE(encoded.contains(u"recording_id"_s), expected.has_value());
        if (expected) {
            QCOMPARE(encoded.value(u"recording_id"_s), QJsonValue(*expected));
        }
        QCOMPARE(storedAndReadBack(attachment), attachment);
    }

    void failsOnStrictKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("created_at missing") << u"created_at"_s << QString() << Kind::keyNotFound;
        QTest::newRow("created_at null") << u"created_at"_s << u"null"_s << Kind::valueNotFound;
        QTest::newRow("created_at number") << u"created_at"_s << u"1709633730"_s << Kind::typeMismatch;
        QTest::newRow("id missing") << u"id"_s << QString() << Kind::keyNotFound;
        QTest::newRow("id as text") << u"id"_s << u"\"9001\""_s << Kind::typeMismatch;
        QTest::newRow("id fraction") << u"id"_s << u"9001.5"_s << Kind::dataCorrupted;
        QTest::newRow("description number") << u"description"_s << u"5"_s << Kind::typeMismatch;
        QTest::newRow("url object") << u"url"_s << u"{}"_s << Kind::typeMismatch;
        QTest::newRow("public_url bool") << u"public_url"_s << u"false"_s << Kind::typeMismatch;
        QTest::newRow("updated_at array") << u"updated_at"_s << u"[]"_s << Kind::typeMismatch;
    }

    void failsOnStrictKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        const auto object = withMember(loadFixture(u"attachment.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<AttachmentAPI>(object), kind, QStringList { key });
    }

    void leavesAbsentOptionalsOut()
    {
        QJsonObject object = loadFixture(u"attachment.json"_s);
        for (const auto &key : { u"description"_s, u"url"_s, u"recording_id"_s, u"public_url"_s, u"updated_at"_s }) {
            object.remove(key);
        }
        object.insert(u"url"_s, QJsonValue::Null);
        const auto attachment = decodeObject<AttachmentAPI>(object);
        QCOMPARE(attachment.url, std::nullopt);
        QCOMPARE(attachment.toJSON(),
            (QJsonObject {
                { u"id"_s, 9001 }, { u"type"_s, 3 }, { u"created_at"_s, u"2024-03-05T10:15:30.000000Z"_s } }));
        QCOMPARE(storedAndReadBack(attachment), attachment);
    }

    void storedCopyReadsBackEqual()
    {
        const auto attachment = decodeObject<AttachmentAPI>(loadFixture(u"attachment.json"_s));
        QCOMPARE(storedAndReadBack(attachment), attachment);
        QVERIFY(!attachment.toJSON().contains(u"mime_type"_s));
    }

    void comparesAndHashesEveryField()
    {
        const auto attachment = decodeObject<AttachmentAPI>(loadFixture(u"attachment.json"_s));
        auto copy = attachment;
        QCOMPARE(qHash(copy), qHash(attachment));
        copy.updated_at = u"2024-03-07T08:00:00.000000Z"_s;
        QVERIFY(copy != attachment);
        QVERIFY(qHash(copy) != qHash(attachment));
        auto withoutDescription = attachment;
        withoutDescription.description.reset();
        QVERIFY(withoutDescription != attachment);
    }
};

KESTRELUNE_TEST_CLASS(AttachmentAPITest)

#include "AttachmentAPITest.moc"
