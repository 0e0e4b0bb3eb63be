#include "model/RecordingDetail.h"
#include "NoteRecordTesting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;
using OptionalInteger = std::optional<qint64>;

namespace {

QJsonObject minimalDetail()
{
    return loadFixture(u"recording-detail-minimal.json"_s);
}

// What the stored copy gives back: the detail less its subnote tags' keywords.
RecordingDetail withoutSubnoteTagKeywords(RecordingDetail detail)
{
    if (detail.subnotes) {
        for (Subnote &subnote : *detail.subnotes) {
            if (subnote.tags) {
                for (Tag &tag : *subnote.tags) {
                    tag.keywords.reset();
                }
            }
        }
    }
    return detail;
}

} // namespace

class RecordingDetailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesEveryField()
    {
        const auto detail = decodeObject<RecordingDetail>(loadFixture(u"recording-detail.json"_s));
        QCOMPARE(detail.id, u"rec_01HV6PARENT"_s);
        QCOMPARE(detail.recording_id, u"rec-identifier-7d1f"_s);
        QCOMPARE(detail.duration, 183500.5);
        QCOMPARE(detail.status, u"15"_s);
        QCOMPARE(detail.deleted_at, std::nullopt);
        QCOMPARE(detail.is_starred, false);
        QCOMPARE(detail.tags->size(), 2);
        const RecordingDetail::Tag &tag = detail.tags->first();
        QCOMPARE(tag.user_id, 12);
        QCOMPARE(tag.keywords, QStringList { u"jobs"_s });
        QCOMPARE(tag.is_pinned, 0);
        QCOMPARE(tag.display_order, 2);
        QCOMPARE(tag.workspace_id, u"ws_1"_s);
        QCOMPARE(tag.recordings_count, 12);
        QCOMPARE(tag.pivot, (RecordingDetail::Tag::TagPivot { 314, 7 }));
        QCOMPARE(detail.tags->at(1).pivot, std::nullopt);
        QCOMPARE(detail.related_notes->first().recorded_at, qint64(1'709'283'600'000));
        QCOMPARE(detail.subnotes->first().tags->first().keywords, (QStringList { u"jobs"_s, u"team"_s }));
        QCOMPARE(detail.creations->size(), 3);
        QVERIFY(detail.creations->at(1).content.data.list());
        QVERIFY(detail.creations->at(2).content.data.email());
        QCOMPARE(detail.attachments->first().recording_id, u"314"_s);
        QCOMPARE(detail.recording_type, 2);
        QCOMPARE(detail.parent_id, std::nullopt);
        QCOMPARE(detail.public_slug_key, u"k3y"_s);
        QCOMPARE(detail.is_published, 1);
        QCOMPARE(detail.user_id, 12);
        QCOMPARE(detail.is_processed, true);
        QCOMPARE(detail.file_url,
            QUrl(u"https://storage.example.com/bucket/rec.m4a?X-Amz-Signature=abc%2Fdef&X-Amz-Expires=3600"_s));
    }

    // The local database keeps the encoding and decodes it back.
    void storedCopyReadsBackUnchangedButForSubnoteTagKeywords()
    {
        const QJsonObject received = loadFixture(u"recording-detail.json"_s);
        const auto detail = decodeObject<RecordingDetail>(received);
        const auto readBack = storedAndReadBack(detail);
        QVERIFY(!readBack.subnotes->first().tags->first().keywords);
        QCOMPARE(readBack, withoutSubnoteTagKeywords(detail));
        QCOMPARE(storedAndReadBack(readBack), readBack);

        const QJsonObject written = detail.toJSON();
        QCOMPARE(written.value(u"is_published"_s), QJsonValue(1));
        QCOMPARE(written.value(u"file_url"_s), received.value(u"file_url"_s));
        QCOMPARE(written.value(u"tags"_s).toArray().first().toObject().value(u"pivot"_s),
            QJsonValue(QJsonObject { { u"recording_id"_s, 314 }, { u"tag_id"_s, 7 } }));
        QVERIFY(!written.contains(u"workspace"_s));
        QVERIFY(!written.contains(u"parent_id"_s));
        QVERIFY(!written.contains(u"deleted_at"_s));
    }

    void readsIsPublishedLeniently_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptionalInteger>("expected");
        QTest::newRow("1") << u"1"_s << OptionalInteger(1);
        QTest::newRow("0") << u"0"_s << OptionalInteger(0);
        QTest::newRow("2") << u"2"_s << OptionalInteger(2);
        QTest::newRow("true") << u"true"_s << OptionalInteger(1);
        QTest::newRow("false") << u"false"_s << OptionalInteger(0);
        QTest::newRow("null") << u"null"_s << OptionalInteger();
        QTest::newRow("missing") << QString() << OptionalInteger();
        QTest::newRow("digit as text") << u"\"1\""_s << OptionalInteger();
        QTest::newRow("fraction") << u"1.5"_s << OptionalInteger();
        QTest::newRow("object") << u"{}"_s << OptionalInteger();
    }

    // Never fails the record; always written back as an integer.
    void readsIsPublishedLeniently()
    {
        QFETCH(QString, json);
        QFETCH(OptionalInteger, expected);
        const auto detail = decodeObject<RecordingDetail>(withMember(minimalDetail(), u"is_published"_s, json));
        QCOMPARE(detail.is_published, expected);
        const QJsonObject written = detail.toJSON();
        QCOMPARE(written.contains(u"is_published"_s), expected.has_value());
        if (expected) {
            QCOMPARE(written.value(u"is_published"_s), QJsonValue(*expected));
        }
        QCOMPARE(storedAndReadBack(detail), detail);
    }

    void readsDuration_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<double>("expected");
        QTest::newRow("whole number") << u"1500"_s << 1500.0;
        QTest::newRow("same as floating point") << u"1500.0"_s << 1500.0;
        QTest::newRow("fraction") << u"1500.25"_s << 1500.25;
        QTest::newRow("exponent") << u"1.5e3"_s << 1500.0;
        QTest::newRow("negative") << u"-3"_s << -3.0;
    }

    void readsDuration()
    {
        QFETCH(QString, json);
        QFETCH(double, expected);
        const auto detail = decodeObject<RecordingDetail>(withMember(minimalDetail(), u"duration"_s, json));
        QCOMPARE(detail.duration, expected);
        QCOMPARE(storedAndReadBack(detail).duration, expected);
    }

    void keepsAbsentAndEmptyListsApart_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << QString() << false;
        QTest::newRow("null") << u"null"_s << false;
        QTest::newRow("empty array") << u"[]"_s << true;
    }

    void keepsAbsentAndEmptyListsApart()
    {
        QFETCH(QString, json);
        QFETCH(bool, present);
        for (const QString &key : { u"tags"_s, u"related_notes"_s, u"subnotes"_s, u"creations"_s, u"attachments"_s }) {
            const auto detail = decodeObject<RecordingDetail>(withMember(minimalDetail(), key, json));
            const QJsonObject written = detail.toJSON();
            QCOMPARE(written.contains(key), present);
            if (present) {
                QCOMPARE(written.value(key), QJsonValue(QJsonArray {}));
            }
        }
    }

    void failsWholeRecord_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("id number") << u"id"_s << u"42"_s << Kind::typeMismatch << QStringList { u"id"_s };
        QTest::newRow("duration missing")
            << u"duration"_s << QString() << Kind::keyNotFound << QStringList { u"duration"_s };
        QTest::newRow("duration null") << u"duration"_s << u"null"_s << Kind::valueNotFound
                                       << QStringList { u"duration"_s };
        QTest::newRow("duration text") << u"duration"_s << u"\"1500\""_s << Kind::typeMismatch
                                       << QStringList { u"duration"_s };
        QTest::newRow("created_at missing")
            << u"created_at"_s << QString() << Kind::keyNotFound << QStringList { u"created_at"_s };
        QTest::newRow("status number") << u"status"_s << u"15"_s << Kind::typeMismatch << QStringList { u"status"_s };
        QTest::newRow("is_starred number")
            << u"is_starred"_s << u"0"_s << Kind::typeMismatch << QStringList { u"is_starred"_s };
        QTest::newRow("user_id text") << u"user_id"_s << u"\"12\""_s << Kind::typeMismatch
                                      << QStringList { u"user_id"_s };
        QTest::newRow("recording_type fraction")
            << u"recording_type"_s << u"2.5"_s << Kind::dataCorrupted << QStringList { u"recording_type"_s };
        QTest::newRow("file_url not a URL") << u"file_url"_s << u"\"https://example.com/a b\""_s << Kind::dataCorrupted
                                            << QStringList { u"file_url"_s };
        QTest::newRow("file_url empty") << u"file_url"_s << u"\"\""_s << Kind::dataCorrupted
                                        << QStringList { u"file_url"_s };
        QTest::newRow("file_url bad port") << u"file_url"_s << u"\"https://example.com:99999/\""_s
                                           << Kind::dataCorrupted << QStringList { u"file_url"_s };
        QTest::newRow("file_url number") << u"file_url"_s << u"1"_s << Kind::typeMismatch
                                         << QStringList { u"file_url"_s };
        QTest::newRow("tag without is_pinned")
            << u"tags"_s << u"[{\"id\":1,\"name\":\"a\",\"created_at\":\"x\"}]"_s << Kind::keyNotFound
            << QStringList { u"tags"_s, u"Index 0"_s, u"is_pinned"_s };
        QTest::newRow("tag with boolean is_pinned")
            << u"tags"_s << u"[{\"id\":1,\"name\":\"a\",\"is_pinned\":true,\"created_at\":\"x\"}]"_s
            << Kind::typeMismatch << QStringList { u"tags"_s, u"Index 0"_s, u"is_pinned"_s };
        QTest::newRow("tag without created_at")
            << u"tags"_s << u"[{\"id\":1,\"name\":\"a\",\"is_pinned\":0}]"_s << Kind::keyNotFound
            << QStringList { u"tags"_s, u"Index 0"_s, u"created_at"_s };
        QTest::newRow("tag pivot with text id")
            << u"tags"_s
            << u"[{\"id\":1,\"name\":\"a\",\"is_pinned\":0,\"created_at\":\"x\",\"pivot\":{\"tag_id\":\"1\"}}]"_s
            << Kind::typeMismatch << QStringList { u"tags"_s, u"Index 0"_s, u"pivot"_s, u"tag_id"_s };
        QTest::newRow("subnote tag with text id")
            << u"subnotes"_s << u"[{\"id\":\"s\",\"created_at\":\"x\",\"tags\":[{\"id\":\"7\",\"name\":\"a\"}]}]"_s
            << Kind::typeMismatch << QStringList { u"subnotes"_s, u"Index 0"_s, u"tags"_s, u"Index 0"_s, u"id"_s };
        QTest::newRow("subnote with fractional duration")
            << u"subnotes"_s << u"[{\"id\":\"s\",\"created_at\":\"x\",\"duration\":1.5}]"_s << Kind::dataCorrupted
            << QStringList { u"subnotes"_s, u"Index 0"_s, u"duration"_s };
        QTest::newRow("related note attachment with type 0")
            << u"related_notes"_s << u"[{\"id\":\"r\",\"attachments\":[{\"id\":1,\"type\":0,\"created_at\":\"x\"}]}]"_s
            << Kind::dataCorrupted
            << QStringList { u"related_notes"_s, u"Index 0"_s, u"attachments"_s, u"Index 0"_s, u"type"_s };
        QTest::newRow("creation with unknown content")
            << u"creations"_s
            << u"[{\"id\":1,\"type\":\"t\",\"title\":\"t\",\"content\":{\"data\":1},\"created_at\":\"x\",\"updated_at\":\"x\",\"recording_ids\":[]}]"_s
            << Kind::dataCorrupted << QStringList { u"creations"_s, u"Index 0"_s, u"content"_s, u"data"_s };
        QTest::newRow("second attachment with id as text")
            << u"attachments"_s
            << u"[{\"id\":1,\"type\":1,\"created_at\":\"x\"},{\"id\":\"2\",\"type\":1,\"created_at\":\"x\"}]"_s
            << Kind::typeMismatch << QStringList { u"attachments"_s, u"Index 1"_s, u"id"_s };
    }

    // One bad value anywhere fails the whole detail, reported where it is.
    void failsWholeRecord()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        QFETCH(QStringList, path);
        const auto object = withMember(loadFixture(u"recording-detail.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<RecordingDetail>(object), kind, path);
    }

    void writesFileURLBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("signed address")
            << u"https://s3.amazonaws.com/b/k.m4a?X-Amz-Signature=abc%2Fdef&X-Amz-Date=20240101T000000Z"_s
            << u"https://s3.amazonaws.com/b/k.m4a?X-Amz-Signature=abc%2Fdef&X-Amz-Date=20240101T000000Z"_s;
        QTest::newRow("escaped non-ASCII path")
            << u"https://a.example/%C3%A4.m4a"_s << u"https://a.example/%C3%A4.m4a"_s;
        QTest::newRow("relative reference") << u"rec.m4a"_s << u"rec.m4a"_s;
        QTest::newRow("host case normalised") << u"https://CDN.Example.com/a"_s << u"https://cdn.example.com/a"_s;
    }

    void writesFileURLBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QJsonObject object = minimalDetail();
        object.insert(u"file_url"_s, text);
        const auto detail = decodeObject<RecordingDetail>(object);
        QCOMPARE(detail.toJSON().value(u"file_url"_s), QJsonValue(written));
        QCOMPARE(storedAndReadBack(detail), detail);
    }

    void ignoresUnlistedKeys()
    {
        QJsonObject object = minimalDetail();
        object.insert(u"Title"_s, u"wrong case"_s);
        object.insert(u"extra"_s, QJsonObject { { u"nested"_s, true } });
        const auto detail = decodeObject<RecordingDetail>(object);
        QCOMPARE(detail.title, std::nullopt);
        QCOMPARE(detail.toJSON(),
            (QJsonObject { { u"id"_s, u"rec_min"_s }, { u"duration"_s, 0 },
                { u"created_at"_s, u"2024-03-05T10:15:30.000000Z"_s } }));
    }
};

KESTRELUNE_TEST_CLASS(RecordingDetailTest)

#include "RecordingDetailTest.moc"
