#include "model/AICreationResponse.h"
#include "NoteRecordTesting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;

namespace {

QJsonObject creationWithData(const QString &json)
{
    QJsonObject creation = loadFixture(u"creation.json"_s);
    creation.insert(u"content"_s, withMember(QJsonObject {}, u"data"_s, json));
    return creation;
}

} // namespace

class AICreationResponseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesEveryField()
    {
        const auto creation = decodeObject<AICreationResponse>(loadFixture(u"creation.json"_s));
        QCOMPARE(creation.id, 555);
        QCOMPARE(creation.type, u"team-summary"_s);
        QCOMPARE(creation.title, u"Summary"_s);
        QCOMPARE(creation.content.data, CreationData { u"The team agreed on the launch plan."_s });
        QCOMPARE(creation.markdown_content, u"**The team** agreed on the launch plan."_s);
        QCOMPARE(creation.recording_ids, (QStringList { u"rec_01HV6PARENT"_s, u"rec_01HV6SUB001"_s }));
        QCOMPARE(creation.status, u"completed"_s);
        QCOMPARE(creation.message, std::nullopt);
        QVERIFY(!creation.toJSON().contains(u"message"_s));
        QVERIFY(!creation.toJSON().contains(u"model"_s));
    }

    void decodesContentShapes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<CreationData>("expected");
        QTest::newRow("text") << u"\"Summary text\""_s << CreationData { u"Summary text"_s };
        QTest::newRow("empty text") << u"\"\""_s << CreationData { QString() };
        QTest::newRow("list") << u"[\"a\",\"b\"]"_s << CreationData { QStringList { u"a"_s, u"b"_s } };
        QTest::newRow("empty list") << u"[]"_s << CreationData { QStringList {} };
        QTest::newRow("email") << u"{\"subject\":\"Hi\",\"body\":\"Text\"}"_s
                               << CreationData { EmailContent { u"Hi"_s, u"Text"_s } };
        QTest::newRow("email with a further key")
            << u"{\"subject\":\"Hi\",\"body\":\"Text\",\"cc\":\"x@example.com\"}"_s
            << CreationData { EmailContent { u"Hi"_s, u"Text"_s } };
    }

    // Each shape keeps its case through the stored copy, written as the bare payload.
    void decodesContentShapes()
    {
        QFETCH(QString, json);
        QFETCH(CreationData, expected);
        const auto creation = decodeObject<AICreationResponse>(creationWithData(json));
        QCOMPARE(creation.content.data, expected);
        QCOMPARE(storedAndReadBack(creation), creation);
        QCOMPARE(decodeJSON<CreationData>(json.toUtf8()), expected);
        const QJsonValue written = creation.toJSON().value(u"content"_s).toObject().value(u"data"_s);
        QCOMPARE(written, expected.toJSON());
        if (expected.list()) {
            QVERIFY(written.isArray());
        }
        if (expected.email()) {
            QCOMPARE(written.toObject().keys(), (QStringList { u"body"_s, u"subject"_s }));
        }
    }

    void failsUnknownContentShapes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("missing") << QString();
        QTest::newRow("null") << u"null"_s;
        QTest::newRow("number") << u"3"_s;
        QTest::newRow("boolean") << u"true"_s;
        QTest::newRow("number among strings") << u"[\"a\",1,\"b\"]"_s;
        QTest::newRow("null among strings") << u"[\"a\",null]"_s;
        QTest::newRow("email without body") << u"{\"subject\":\"Hi\"}"_s;
        QTest::newRow("email with numeric body") << u"{\"subject\":\"Hi\",\"body\":2}"_s;
        QTest::newRow("empty object") << u"{}"_s;
    }

    // The three attempts' own errors are dropped: always "Unknown content type" at "data".
    void failsUnknownContentShapes()
    {
        QFETCH(QString, json);
        const auto failure = decodingFailure<AICreationResponse>(creationWithData(json));
        KESTRELUNE_COMPARE_FAILURE(failure, Kind::dataCorrupted, (QStringList { u"content"_s, u"data"_s }));
        QCOMPARE(failure->context().debugDescription, u"Unknown content type"_s);
        if (!json.isEmpty()) {
            const auto alone = decodingFailure<CreationData>(json.toUtf8());
            KESTRELUNE_COMPARE_FAILURE(alone, Kind::dataCorrupted, QStringList {});
            QCOMPARE(alone->context().debugDescription, u"Unknown content type"_s);
        }
    }

    void failsCreation_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("content missing") << u"content"_s << QString() << Kind::keyNotFound;
        QTest::newRow("content null") << u"content"_s << u"null"_s << Kind::valueNotFound;
        QTest::newRow("content string") << u"content"_s << u"\"text\""_s << Kind::typeMismatch;
        QTest::newRow("id text") << u"id"_s << u"\"555\""_s << Kind::typeMismatch;
        QTest::newRow("id fraction") << u"id"_s << u"555.5"_s << Kind::dataCorrupted;
        QTest::newRow("recording_ids missing") << u"recording_ids"_s << QString() << Kind::keyNotFound;
        QTest::newRow("recording_ids string") << u"recording_ids"_s << u"\"rec\""_s << Kind::typeMismatch;
        QTest::newRow("updated_at missing") << u"updated_at"_s << QString() << Kind::keyNotFound;
        QTest::newRow("status number") << u"status"_s << u"1"_s << Kind::typeMismatch;
        QTest::newRow("markdown_content array") << u"markdown_content"_s << u"[]"_s << Kind::typeMismatch;
    }

    void failsCreation()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        const auto object = withMember(loadFixture(u"creation.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<AICreationResponse>(object), kind, QStringList { key });
    }

    void failsOnBadRecordingIdElement()
    {
        const auto object = withMember(loadFixture(u"creation.json"_s), u"recording_ids"_s, u"[\"a\",7]"_s);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<AICreationResponse>(object), Kind::typeMismatch,
            (QStringList { u"recording_ids"_s, u"Index 1"_s }));
    }

    void writesOptionalsOnlyWithValue()
    {
        QJsonObject object = withMember(loadFixture(u"creation.json"_s), u"markdown_content"_s, u"null"_s);
        object = withMember(object, u"recording_ids"_s, u"[]"_s);
        object.remove(u"status"_s);
        const auto creation = decodeObject<AICreationResponse>(object);
        QCOMPARE(creation.markdown_content, std::nullopt);
        QCOMPARE(creation.recording_ids, QStringList {});
        const QJsonObject written = creation.toJSON();
        QCOMPARE(written.keys(),
            (QStringList {
                u"content"_s, u"created_at"_s, u"id"_s, u"recording_ids"_s, u"title"_s, u"type"_s, u"updated_at"_s }));
        QCOMPARE(written.value(u"recording_ids"_s), QJsonValue(QJsonArray {}));
    }
};

KESTRELUNE_TEST_CLASS(AICreationResponseTest)

#include "AICreationResponseTest.moc"
