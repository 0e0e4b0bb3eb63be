#include "model/Recording.h"
#include "NoteRecordTesting.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

using Kind = DecodingError::Kind;
using OptionalType = std::optional<RecordType>;

namespace {

const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'709'633'730'000, Qt::UTC);

Tag tagNamed(const QString &name)
{
    Tag tag;
    tag.name = name;
    return tag;
}

AttachmentAPI attachment(AttachmentType type, std::optional<QString> description)
{
    AttachmentAPI result;
    result.type = type;
    result.description = std::move(description);
    return result;
}

AICreationResponse creation(const QString &type, CreationData data)
{
    AICreationResponse result;
    result.type = type;
    result.content.data = std::move(data);
    return result;
}

// The signature of a note with nothing but its id set, with one of the thirteen parts replaced.
QString signatureWith(int part, const QString &value)
{
    QStringList parts { u"n1"_s, u"none"_s, u"none"_s, u"none"_s, u"none"_s, u"none"_s, u"none"_s, u"0"_s, u"1"_s,
        u"none"_s, u"none"_s, u"false"_s, u"false"_s };
    parts[part - 1] = value;
    return parts.join(u'-');
}

} // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isIdentifiedByIdAlone()
    {
        Recording first(u"n1"_s, created);
        first.title = u"First"_s;
        Recording renamed(u"n1"_s, created.addDays(1));
        renamed.title = u"Renamed"_s;
        QCOMPARE(first, renamed);
        QCOMPARE(qHash(first), qHash(renamed));
        QVERIFY(first.contentSignature() != renamed.contentSignature());

        Recording other(u"n2"_s, created);
        other.title = u"First"_s;
        QVERIFY(first != other);
    }

    void holdsUploadingSubnotes()
    {
        Recording parent(u"n1"_s, created);
        parent.uploadingSubnotes = QList<Recording> { Recording(u"n1-sub"_s, created) };
        QCOMPARE(parent.uploadingSubnotes->first().id, u"n1-sub"_s);
        QCOMPARE(parent.createdAt(), created);
    }

    void detectsPublicSlugKey_data()
    {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << std::optional<QString>() << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("spaces and line breaks") << std::optional<QString>(u" \n\t\r\n "_s) << false;
        QTest::newRow("text surrounded by spaces") << std::optional<QString>(u"  k3y \n"_s) << true;
    }

    void detectsPublicSlugKey()
    {
        QFETCH(std::optional<QString>, key);
        QFETCH(bool, expected);
        Recording recording(u"n1"_s, created);
        recording.publicSlugKey = key;
        QCOMPARE(recording.hasPublicSlugKey(), expected);
    }

    void signsAbsentValuesAsNone()
    {
        const Recording recording(u"n1"_s, created);
        QCOMPARE(recording.contentSignature(), u"n1-none-none-none-none-none-none-0-1-none-none-false-false"_s);
    }

    void signsEachPart_data()
    {
        QTest::addColumn<std::function<void(Recording &)>>("change");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("expected");
        QTest::newRow("status code") << std::function([](Recording &r) {
            r.status = FirebaseRecordingStatus::processCompleted;
        }) << 2 << u"15"_s;
        QTest::newRow("title with hyphen kept")
            << std::function([](Recording &r) { r.title = u"Q1-plan"_s; }) << 3 << u"Q1-plan"_s;
        QTest::newRow("title reading none")
            << std::function([](Recording &r) { r.title = u"none"_s; }) << 3 << u"none"_s;
        QTest::newRow("transcript") << std::function([](Recording &r) { r.transcript = u"Hello"_s; }) << 4
                                    << u"Hello"_s;
        QTest::newRow("added note description") << std::function([](Recording &r) {
            r.attachments = QList<AttachmentAPI> { attachment(AttachmentType::link, u"link"_s),
                attachment(AttachmentType::added_note, u"first"_s),
                attachment(AttachmentType::added_note, u"second"_s) };
        }) << 5 << u"first"_s;
        QTest::newRow("first added note without description") << std::function([](Recording &r) {
            r.attachments = QList<AttachmentAPI> { attachment(AttachmentType::added_note, std::nullopt),
                attachment(AttachmentType::added_note, u"second"_s) };
        }) << 5 << u"none"_s;
        QTest::newRow("no added note") << std::function([](Recording &r) {
            r.attachments = QList<AttachmentAPI> { attachment(AttachmentType::image, u"photo"_s) };
        }) << 5 << u"none"_s;
        QTest::newRow("empty tags") << std::function([](Recording &r) { r.tags = QList<Tag> {}; }) << 6 << QString();
        QTest::newRow("tags sorted") << std::function([](Recording &r) {
            r.tags = QList<Tag> { tagNamed(u"b"_s), tagNamed(u"a"_s) };
        }) << 6 << u"a,b"_s;
        QTest::newRow("tags in code-point order") << std::function([](Recording &r) {
            r.tags = QList<Tag> { tagNamed(u"𝒜"_s), tagNamed(u"\uFFFD"_s), tagNamed(u"é"_s), tagNamed(u"b"_s),
                tagNamed(u"B"_s) };
        }) << 6 << u"B,b,é,\uFFFD,𝒜"_s;
        QTest::newRow("team summary text") << std::function([](Recording &r) {
            r.creations = QList<AICreationResponse> { creation(u"action-items"_s, CreationData { u"other"_s }),
                creation(u"team-summary"_s, CreationData { u"Summary"_s }),
                creation(u"team-summary"_s, CreationData { u"Later"_s }) };
        }) << 7 << u"Summary"_s;
        QTest::newRow("team summary list") << std::function([](Recording &r) {
            r.creations
                = QList<AICreationResponse> { creation(u"team-summary"_s, CreationData { QStringList { u"a"_s } }),
                      creation(u"team-summary"_s, CreationData { u"Later"_s }) };
        }) << 7 << u"none"_s;
        QTest::newRow("team summary e-mail") << std::function([](Recording &r) {
            r.creations = QList<AICreationResponse> { creation(
                u"team-summary"_s, CreationData { EmailContent { u"s"_s, u"b"_s } }) };
        }) << 7 << u"none"_s;
        QTest::newRow("summary kind matched exactly") << std::function([](Recording &r) {
            r.creations = QList<AICreationResponse> { creation(u"Team-Summary"_s, CreationData { u"Summary"_s }) };
        }) << 7 << u"none"_s;
        QTest::newRow("duration") << std::function([](Recording &r) { r.duration = 183500; }) << 8 << u"183500"_s;
        QTest::newRow("recording type") << std::function([](Recording &r) { r.recording_type = 2; }) << 9 << u"2"_s;
        QTest::newRow("public slug") << std::function([](Recording &r) { r.publicSlug = u"launch"_s; }) << 10
                                     << u"launch"_s;
        QTest::newRow("public slug key") << std::function([](Recording &r) { r.publicSlugKey = u"k3y"_s; }) << 11
                                         << u"k3y"_s;
        QTest::newRow("published") << std::function([](Recording &r) { r.isPublished = true; }) << 12 << u"true"_s;
        QTest::newRow("processed") << std::function([](Recording &r) { r.isProcessed = true; }) << 13 << u"true"_s;
    }

    void signsEachPart()
    {
        QFETCH(std::function<void(Recording &)>, change);
        QFETCH(int, part);
        QFETCH(QString, expected);
        Recording recording(u"n1"_s, created);
        change(recording);
        QCOMPARE(recording.contentSignature(), signatureWith(part, expected));
    }

    void ignoresFieldsOutsideTheSignature()
    {
        Recording recording(u"n1"_s, created);
        const QString before = recording.contentSignature();
        recording.recordingId = u"rid"_s;
        recording.audioURL = QUrl(u"file:///tmp/a.m4a"_s);
        recording.parent_id = u"p"_s;
        recording.subnotes = QList<Subnote> {};
        QCOMPARE(recording.contentSignature(), before);
    }

    void comparesStatesByRecordingId()
    {
        const RecordingState uploading(u"n1"_s, FirebaseRecordingStatus::uploadingAudio);
        const RecordingState done(u"n1"_s, FirebaseRecordingStatus::processCompleted);
        QCOMPARE(uploading, done);
        QVERIFY(uploading != RecordingState(u"n2"_s, FirebaseRecordingStatus::uploadingAudio));
        QCOMPARE(done.recordingId(), u"n1"_s);
    }

    void readsRecordTypeFromValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<OptionalType>("expected");
        QTest::newRow("integer 1") << QVariant(1) << OptionalType(RecordType::note);
        QTest::newRow("integer 2") << QVariant(qint64(2)) << OptionalType(RecordType::meeting);
        QTest::newRow("integer 3") << QVariant(3) << OptionalType(RecordType::textNote);
        QTest::newRow("integer 4") << QVariant(4) << OptionalType(RecordType::creationNote);
        QTest::newRow("unsigned 5") << QVariant(5U) << OptionalType(RecordType::summarisedNote);
        QTest::newRow("text 2") << QVariant(u"2"_s) << OptionalType(RecordType::meeting);
        QTest::newRow("text 02") << QVariant(u"02"_s) << OptionalType();
        QTest::newRow("text space 2") << QVariant(u" 2"_s) << OptionalType();
        QTest::newRow("text +2") << QVariant(u"+2"_s) << OptionalType();
        QTest::newRow("text 6") << QVariant(u"6"_s) << OptionalType();
        QTest::newRow("text MEETING") << QVariant(u"MEETING"_s) << OptionalType();
        QTest::newRow("integer 0") << QVariant(0) << OptionalType();
        QTest::newRow("integer -2") << QVariant(-2) << OptionalType();
        QTest::newRow("floating 2.0") << QVariant(2.0) << OptionalType();
        QTest::newRow("boolean") << QVariant(true) << OptionalType();
        QTest::newRow("byte array") << QVariant(QByteArray("2")) << OptionalType();
        QTest::newRow("invalid") << QVariant() << OptionalType();
    }

    void readsRecordTypeFromValue()
    {
        QFETCH(QVariant, value);
        QFETCH(OptionalType, expected);
        QCOMPARE(recordTypeFromValue(value), expected);
    }

    void convertsRecordTypes_data()
    {
        QTest::addColumn<RecordType>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("code");
        QTest::newRow("note") << RecordType::note << u"NOTE"_s << qint64(1);
        QTest::newRow("meeting") << RecordType::meeting << u"MEETING"_s << qint64(2);
        QTest::newRow("textNote") << RecordType::textNote << u"TEXT_NOTE"_s << qint64(3);
        QTest::newRow("creationNote") << RecordType::creationNote << u"CREATION_NOTE"_s << qint64(4);
        QTest::newRow("summarisedNote") << RecordType::summarisedNote << u"SUMMARISED_NOTE"_s << qint64(5);
    }

    void convertsRecordTypes()
    {
        QFETCH(RecordType, type);
        QFETCH(QString, text);
        QFETCH(qint64, code);
        QCOMPARE(recordTypeText(type), text);
        QCOMPARE(recordTypeFromText(text), type);
        QCOMPARE(recordTypeCode(type), code);
        QCOMPARE(recordTypeFromValue(code), type);
        QCOMPARE(recordTypeFromText(text.toLower()), std::nullopt);
    }

    void decodesTranscriptSegment()
    {
        const auto segment = decodeObject<RecordingTranscriptSegment>(loadFixture(u"transcript-segment.json"_s));
        QCOMPARE(segment, (RecordingTranscriptSegment { u"Hello there"_s, 0, 1250, u"1"_s }));
        QCOMPARE(segment.toJSON(),
            (QJsonObject { { u"text"_s, u"Hello there"_s }, { u"start_ms"_s, 0 }, { u"end_ms"_s, 1250 },
                { u"speaker"_s, u"1"_s } }));
        QCOMPARE(storedAndReadBack(segment), segment);
        QCOMPARE(qHash(RecordingTranscriptSegment(segment)), qHash(segment));
    }

    void failsTranscriptSegment_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("speaker missing") << u"speaker"_s << QString() << Kind::keyNotFound;
        QTest::newRow("speaker number") << u"speaker"_s << u"1"_s << Kind::typeMismatch;
        QTest::newRow("start_ms text") << u"start_ms"_s << u"\"0\""_s << Kind::typeMismatch;
        QTest::newRow("end_ms null") << u"end_ms"_s << u"null"_s << Kind::valueNotFound;
        QTest::newRow("text missing") << u"text"_s << QString() << Kind::keyNotFound;
    }

    void failsTranscriptSegment()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(Kind, kind);
        const auto object = withMember(loadFixture(u"transcript-segment.json"_s), key, json);
        KESTRELUNE_COMPARE_FAILURE(decodingFailure<RecordingTranscriptSegment>(object), kind, QStringList { key });
    }
};

KESTRELUNE_TEST_CLASS(RecordingTest)

#include "RecordingTest.moc"
