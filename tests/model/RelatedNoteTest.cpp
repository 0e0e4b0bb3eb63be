#include "model/RelatedNote.h"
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

const QJsonObject minimalTag { { u"id"_s, 7 }, { u"name"_s, u"hiring"_s } };

} // namespace

class RelatedNoteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesRelatedNote()
    {
        const auto note = decodeObject<RelatedNote>(loadFixture(u"related-note.json"_s));
        QCOMPARE(note.id, u"rec_01HV6Q0000"_s);
        QCOMPARE(note.title, u"Kickoff call"_s);
        QCOMPARE(note.status, u"15"_s);
        QCOMPARE(note.parent_id, u"rec_01HV6PARENT"_s);
        QCOMPARE(note.recorded_at, qint64(1'709'633'730'500));
        QCOMPARE(note.recording_type, 2);
        QCOMPARE(note.text_note, u"Bring the budget sheet"_s);
        QCOMPARE(note.attachments->size(), 1);
        QCOMPARE(note.attachments->first().type, AttachmentType::link);
    }

    void readsRecordedAtLeniently_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptionalInteger>("expected");
        QTest::newRow("without fraction") << u"\"2024-03-05T10:15:30Z\""_s << OptionalInteger(1'709'633'730'000);
        QTest::newRow("half a second") << u"\"2024-03-05T10:15:30.5Z\""_s << OptionalInteger(1'709'633'730'500);
        QTest::newRow("microseconds") << u"\"2024-03-05T10:15:30.000000Z\""_s << OptionalInteger(1'709'633'730'000);
        QTest::newRow("offset") << u"\"2024-03-05T12:15:30+02:00\""_s << OptionalInteger(1'709'633'730'000);
        QTest::newRow("one second after 1970") << u"\"1970-01-01T00:00:01Z\""_s << OptionalInteger(1000);
        QTest::newRow("before 1970") << u"\"1969-12-31T23:59:59Z\""_s << OptionalInteger(-1000);
        QTest::newRow("date without time") << u"\"2024-03-05\""_s << OptionalInteger();
        QTest::newRow("no zone") << u"\"2024-03-05T10:15:30\""_s << OptionalInteger();
        QTest::newRow("space for T") << u"\"2024-03-05 10:15:30Z\""_s << OptionalInteger();
        QTest::newRow("empty text") << u"\"\""_s << OptionalInteger();
        QTest::newRow("number") << u"1709633730"_s << OptionalInteger();
        QTest::newRow("boolean") << u"true"_s << OptionalInteger();
        QTest::newRow("object") << u"{}"_s << OptionalInteger();
        QTest::newRow("null") << u"null"_s << OptionalInteger();
        QTest::newRow("missing") << QString() << OptionalInteger();
    }

    // The related note never fails on account of "recorded_at", and its stored copy keeps the value.
    void readsRecordedAtLeniently()
    {
        QFETCH(QString, json);
        QFETCH(OptionalInteger, expected);
        const auto note
            = decodeObject<RelatedNote>(withMember(loadFixture(u"related-note.json"_s), u"recorded_at"_s, json));
        QCOMPARE(note.recorded_at, expected);
        QCOMPARE(storedAndReadBack(note), note);
    }

    void storesRecordedAtAsInternetDateTime()
    {
        const auto note = decodeObject<RelatedNote>(loadFixture(u"related-note.json"_s));
        QCOMPARE(note.toJSON().value(u"recorded_at"_s), QJsonValue(u"2024-03-05T10:15:30.500Z"_s));
        QVERIFY(!note.toJSON().contains(u"similarity"_s));
    }

    void failsRelatedNote_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("id missing") << u"id"_s << QString() << Kind::keyNotFound << QStringList { u"id"_s };
        QTest::newRow("id number") << u"id"_s << u"12"_s << Kind::typeMismatch << QStringList { u"id"_s };
        QTest::newRow("recording_type text")
            << u"recording_type"_s << u"\"2\""_s << Kind::typeMismatch << QStringList { u"recording_type"_s };
        QTest::newRow("status number") << u"status"_s << u"15"_s << Kind::typeMismatch << QStringList { u"status"_s };
        QTest::newRow("attachment element")
            << u"attachments"_s << u"[{\"id\":1,\"type\":4,\"created_at\":\"x\"}]"_s << Kind::dataCorrupted
            << QStringList { u"attachments"_s, u"Index 0"_s, u"type"_s };
        QTest::newRow("attachments object")
            << u"attachments"_s << u"{}"_s << Kind::typeMismatch << QStringList { u"attachments"_s };
    }

    void failsRelatedNote()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        QFETCH(QStringList, path);
        const auto object = withMember(loadFixture(u"related-note.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<RelatedNote>(object), kind, path);
    }

    void decodesSubnote()
    {
        const auto subnote = decodeObject<Subnote>(loadFixture(u"subnote.json"_s));
        QCOMPARE(subnote.duration, 42000);
        QCOMPARE(subnote.deleted_at, std::nullopt);
        QCOMPARE(subnote.is_starred, true);
        QCOMPARE(subnote.attachments, QList<AttachmentAPI> {});
        QCOMPARE(subnote.tags->size(), 2);
        QCOMPARE(subnote.tags->at(0).emoji, u"🧑‍💻"_s);
        QCOMPARE(subnote.tags->at(1).isPinned, true);
    }

    void failsSubnote_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("duration fraction")
            << u"duration"_s << u"42000.5"_s << Kind::dataCorrupted << QStringList { u"duration"_s };
        QTest::newRow("duration text") << u"duration"_s << u"\"42000\""_s << Kind::typeMismatch
                                       << QStringList { u"duration"_s };
        QTest::newRow("created_at missing")
            << u"created_at"_s << QString() << Kind::keyNotFound << QStringList { u"created_at"_s };
        QTest::newRow("is_starred number")
            << u"is_starred"_s << u"1"_s << Kind::typeMismatch << QStringList { u"is_starred"_s };
        QTest::newRow("tag id text") << u"tags"_s << u"[{\"id\":\"7\",\"name\":\"hiring\"}]"_s << Kind::typeMismatch
                                     << QStringList { u"tags"_s, u"Index 0"_s, u"id"_s };
        QTest::newRow("tag without name") << u"tags"_s << u"[{\"id\":7,\"name\":\"a\"},{\"id\":8}]"_s
                                          << Kind::keyNotFound << QStringList { u"tags"_s, u"Index 1"_s, u"name"_s };
    }

    void failsSubnote()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        QFETCH(QStringList, path);
        const auto object = withMember(loadFixture(u"subnote.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<Subnote>(object), kind, path);
    }

    void subnoteReadsBackWithoutTagKeywords()
    {
        const auto subnote = decodeObject<Subnote>(loadFixture(u"subnote.json"_s));
        QVERIFY(subnote.tags->at(0).keywords);
        auto expected = subnote;
        (*expected.tags)[0].keywords.reset();
        QCOMPARE(storedAndReadBack(subnote), expected);
    }

    void readsTagPinnedFlag_data()
    {
        QTest::addColumn<QString>("isPinned");
        QTest::addColumn<QString>("is_pinned");
        QTest::addColumn<bool>("expected");
        QTest::newRow("neither") << QString() << QString() << false;
        QTest::newRow("isPinned true") << u"true"_s << QString() << true;
        QTest::newRow("isPinned false") << u"false"_s << QString() << false;
        QTest::newRow("is_pinned 1") << QString() << u"1"_s << true;
        QTest::newRow("is_pinned 0") << QString() << u"0"_s << false;
        QTest::newRow("is_pinned 2") << QString() << u"2"_s << false;
        QTest::newRow("is_pinned true") << QString() << u"true"_s << false;
        QTest::newRow("is_pinned text 1") << QString() << u"\"1\""_s << false;
        QTest::newRow("is_pinned fraction") << QString() << u"1.5"_s << false;
        QTest::newRow("isPinned false wins over is_pinned 1") << u"false"_s << u"1"_s << false;
        QTest::newRow("isPinned null falls back") << u"null"_s << u"1"_s << true;
        QTest::newRow("isPinned text falls back") << u"\"true\""_s << u"1"_s << true;
        QTest::newRow("isPinned number falls back") << u"1"_s << u"0"_s << false;
    }

    void readsTagPinnedFlag()
    {
        QFETCH(QString, isPinned);
        QFETCH(QString, is_pinned);
        QFETCH(bool, expected);
        const auto object = withMember(withMember(minimalTag, u"isPinned"_s, isPinned), u"is_pinned"_s, is_pinned);
        const auto tag = decodeObject<Tag>(object);
        QCOMPARE(tag.isPinned, expected);
        QCOMPARE(tag.toJSON().value(u"isPinned"_s), QJsonValue(expected));
        QVERIFY(!tag.toJSON().contains(u"is_pinned"_s));
    }

    void decodesMinimalTag()
    {
        const auto tag = decodeObject<Tag>(withMember(minimalTag, u"recordings_count"_s, u"4"_s));
        Tag expected;
        expected.id = 7;
        expected.name = u"hiring"_s;
        QCOMPARE(tag, expected);
        QCOMPARE(tag.toJSON(), (QJsonObject { { u"id"_s, 7 }, { u"name"_s, u"hiring"_s }, { u"isPinned"_s, false } }));
    }

    void encodesTagCompactly()
    {
        const Tag tag = decodeObject<Tag>(
            QJsonObject { { u"id"_s, 7 }, { u"name"_s, u"hiring"_s }, { u"emoji"_s, u"🧑‍💻"_s },
                { u"recordingsCount"_s, 12 }, { u"is_pinned"_s, 1 }, { u"keywords"_s, QJsonArray { u"jobs"_s } } });
        QCOMPARE(tag.toJSON(),
            (QJsonObject { { u"id"_s, 7 }, { u"name"_s, u"hiring"_s }, { u"emoji"_s, u"🧑‍💻"_s },
                { u"recordingsCount"_s, 12 }, { u"isPinned"_s, true } }));
        auto expected = tag;
        expected.keywords.reset();
        QCOMPARE(storedAndReadBack(tag), expected);
    }

    void comparesAndHashesEveryField()
    {
        Tag tag;
        tag.id = 7;
        tag.name = u"a"_s;
        tag.keywords = QStringList { u"x"_s, u"y"_s };
        auto reordered = tag;
        reordered.keywords = QStringList { u"y"_s, u"x"_s };
        QVERIFY(tag != reordered);
        QVERIFY(qHash(tag) != qHash(reordered));
        auto withEmoji = tag;
        withEmoji.emoji = u"🙂"_s;
        QVERIFY(tag != withEmoji);
        QCOMPARE(qHash(Tag(tag)), qHash(tag));

        const auto note = decodeObject<RelatedNote>(loadFixture(u"related-note.json"_s));
        auto otherAttachment = note;
        (*otherAttachment.attachments)[0].url = u"https://example.com/other"_s;
        QVERIFY(note != otherAttachment);
        QCOMPARE(qHash(RelatedNote(note)), qHash(note));

        const auto subnote = decodeObject<Subnote>(loadFixture(u"subnote.json"_s));
        auto unpinned = subnote;
        (*unpinned.tags)[1].isPinned = false;
        QVERIFY(subnote != unpinned);
        QCOMPARE(qHash(Subnote(subnote)), qHash(subnote));
    }
};

KESTRELUNE_TEST_CLASS(RelatedNoteTest)

#include "RelatedNoteTest.moc"
