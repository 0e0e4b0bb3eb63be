/*
 * Checks how a recording detail becomes a database row and returns to a detail, and how the stored
 * date text is written and read. Small helpers build details that carry little more than the field
 * under test, and RecordingDB::fromDetail turns them into rows whose columns are compared. Each
 * slot that fetches data gets its rows from the slot of the same name ending in _data, which Qt
 * Test runs first. The last two tests go the other way through toRecordingDetail, which works from
 * the row's rawData text.
 */
#include "recordings/RecordingRow.h"
#include "foundation/JSONDecoding.h"
#include "recordings/DatabaseError.h"
#include "support/TestData.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Ends the whole run through qFatal if the fixture cannot be opened: QVERIFY returns without a
// value, so it cannot be used in a function that has to return a detail.
RecordingDetail fixtureDetail()
{
    QFile file(test::testDataPath(u"recording-detail.json"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture recording-detail.json");
    }
    return decodeJSON<RecordingDetail>(file.readAll());
}

// The time stays plain text here, so malformed or null input reaches fromDetail unchanged and the
// parsing happens there.
RecordingDetail detailCreatedAt(const QString &createdAt)
{
    RecordingDetail detail;
    detail.id = u"rec-1"_s;
    detail.created_at = createdAt;
    return detail;
}

RecordingDetail::Tag tagNamed(const QString &name)
{
    RecordingDetail::Tag tag;
    tag.name = name;
    tag.created_at = u"2024-01-01T00:00:00Z"_s;
    return tag;
}

// Keeps an absent description apart from an empty one, as both occur in the test rows.
AttachmentAPI attachmentDescribed(const std::optional<QString> &description)
{
    AttachmentAPI attachment;
    attachment.description = description;
    attachment.created_at = u"2024-01-01T00:00:00Z"_s;
    return attachment;
}

// Callers end the text with Z. Without a zone Qt would read it as local time, and the expected
// instant would depend on the machine.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

} // namespace

using OptionalText = std::optional<QString>;
using TagNames = std::optional<QStringList>;
using Descriptions = QList<OptionalText>;

class RecordingRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createdAtBecomesStoredInstant_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("stored");
        QTest::newRow("fractional seconds") << u"2024-05-01T12:34:56.789Z"_s << u"2024-05-01 12:34:56.789"_s;
        QTest::newRow("whole seconds") << u"2024-05-01T12:34:56Z"_s << u"2024-05-01 12:34:56.000"_s;
        QTest::newRow("zone ahead of UTC") << u"2024-05-01T12:34:56+02:00"_s << u"2024-05-01 10:34:56.000"_s;
        // 22:00:00.5 at five and a half hours behind UTC is 03:30:00.5 on the following day, so
        // day, month and year all roll over. The fraction .5 is stored padded as .500.
        QTest::newRow("zone behind UTC, next day") << u"2024-12-31T22:00:00.5-05:30"_s << u"2025-01-01 03:30:00.500"_s;
        // Digits past the milliseconds are cut off, not rounded: .789999 stays .789 and does not
        // become .790.
        QTest::newRow("beyond milliseconds") << u"2024-05-01T12:34:56.789999Z"_s << u"2024-05-01 12:34:56.789"_s;
    }

    void createdAtBecomesStoredInstant()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, stored);
        const RecordingDB row = RecordingDB::fromDetail(detailCreatedAt(createdAt));
        QCOMPARE(formatDatabaseDate(row.createdAt), stored);
        QCOMPARE(row.updatedAt, row.createdAt);
        // Reading the stored text back must give the same instant, so writing a row's date loses
        // nothing.
        QCOMPARE(parseDatabaseDate(stored), row.createdAt);
    }

    // Each text lacks a part that conversion insists on: the time, the zone, the T separator or
    // everything. None of them makes the conversion fail.
    void unreadableCreatedAtTakesConversionTime_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::newRow("bare date") << u"2024-05-01"_s;
        QTest::newRow("no zone") << u"2024-05-01T12:34:56"_s;
        QTest::newRow("space for T") << u"2024-05-01 12:34:56Z"_s;
        QTest::newRow("empty") << QString();
    }

    void unreadableCreatedAtTakesConversionTime()
    {
        QFETCH(QString, createdAt);
        // The exact conversion time cannot be predicted, so clock readings before and after
        // enclose it. Both bounds are inclusive because all three moments can fall within one
        // millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const RecordingDB row = RecordingDB::fromDetail(detailCreatedAt(createdAt));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(row.createdAt.toMSecsSinceEpoch() >= before);
        QVERIFY(row.createdAt.toMSecsSinceEpoch() <= after);
        // Both columns must hold the same instant; two separate clock readings could differ by a
        // millisecond.
        QCOMPARE(row.updatedAt, row.createdAt);
    }

    void readsOnlyTheStoredDateForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("milliseconds") << u"2024-05-01 12:34:56.789"_s << utc(u"2024-05-01T12:34:56.789Z"_s);
        QTest::newRow("whole seconds") << u"2024-05-01 12:34:56"_s << utc(u"2024-05-01T12:34:56Z"_s);
        QTest::newRow("ISO form") << u"2024-05-01T12:34:56.789"_s << QDateTime();
        QTest::newRow("month 13") << u"2024-13-01 12:34:56.789"_s << QDateTime();
        // The fraction is either missing or exactly three digits long, so .78 is refused instead
        // of being taken as 780 milliseconds.
        QTest::newRow("two fraction digits") << u"2024-05-01 12:34:56.78"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }

    void readsOnlyTheStoredDateForm()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // A missing result is turned into an invalid QDateTime, which equals the invalid one in
        // the data rows, so rejected and accepted texts share one comparison.
        QCOMPARE(parseDatabaseDate(text).value_or(QDateTime()), expected);
    }

    void joinsTagNames_data()
    {
        QTest::addColumn<TagNames>("names");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("absent") << TagNames() << OptionalText();
        // A list without tags gives no text at all, the same as a missing list, not an empty
        // string.
        QTest::newRow("empty list") << TagNames(QStringList()) << OptionalText();
        QTest::newRow("two") << TagNames(QStringList { u"work"_s, u"ideas"_s }) << OptionalText(u"work, ideas"_s);
        // Names are joined without filtering: an empty name followed by "x" leaves its separator
        // behind and gives ", x".
        QTest::newRow("empty name kept") << TagNames(QStringList { QString(), u"x"_s }) << OptionalText(u", x"_s);
    }

    void joinsTagNames()
    {
        QFETCH(TagNames, names);
        QFETCH(OptionalText, expected);
        RecordingDetail detail = detailCreatedAt(u"2024-05-01T12:34:56Z"_s);
        if (names) {
            // The list has to exist before anything is appended through the optional. Creating it
            // only when names are given keeps "absent" and "empty list" different inputs.
            detail.tags = QList<RecordingDetail::Tag> {};
            for (const QString &name : *names) {
                detail.tags->append(tagNamed(name));
            }
        }
        QCOMPARE(RecordingDB::fromDetail(detail).tags, expected);
    }

    // Unlike tag names, empty and absent descriptions are left out before joining, so "a", "" and
    // "b" give "a, b" without a doubled separator. If nothing remains, the column is empty of any
    // value instead of holding an empty string.
    void joinsNonEmptyAttachmentDescriptions_data()
    {
        QTest::addColumn<std::optional<Descriptions>>("descriptions");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("no list") << std::optional<Descriptions>() << OptionalText();
        QTest::newRow("all absent or empty")
            << std::optional<Descriptions>(Descriptions { OptionalText(), OptionalText(QString()) }) << OptionalText();
        QTest::newRow("empty one dropped") << std::optional<Descriptions>(
            Descriptions { OptionalText(u"a"_s), OptionalText(QString()), OptionalText(u"b"_s) })
                                           << OptionalText(u"a, b"_s);
    }

    void joinsNonEmptyAttachmentDescriptions()
    {
        using OptionalDescriptions = std::optional<Descriptions>;
        QFETCH(OptionalDescriptions, descriptions);
        QFETCH(OptionalText, expected);
        RecordingDetail detail = detailCreatedAt(u"2024-05-01T12:34:56Z"_s);
        if (descriptions) {
            detail.attachments = QList<AttachmentAPI> {};
            for (const OptionalText &description : *descriptions) {
                detail.attachments->append(attachmentDescribed(description));
            }
        }
        QCOMPARE(RecordingDB::fromDetail(detail).attachment_descriptions, expected);
    }

    // The literal values mirror the contents of recording-detail.json, so a change to that fixture
    // has to be matched here.
    void copiesFieldsAndRoundTripsTheDetail()
    {
        const RecordingDetail detail = fixtureDetail();
        const RecordingDB row = RecordingDB::fromDetail(detail);
        QCOMPARE(row.id, u"rec-42"_s);
        QCOMPARE(row.title, OptionalText(u"Résumé review with Anna"_s));
        QCOMPARE(row.transcript, detail.transcript);
        QCOMPARE(row.user_id, std::optional<qint64>(42));
        QCOMPARE(row.tags, OptionalText(u"work, ideas"_s));
        QCOMPARE(row.attachment_descriptions, OptionalText(u"job posting, earlier notes"_s));
        QCOMPARE(row.toRecordingDetail(), detail);
        const QList<RecordingDB> rows = RecordingDB::fromDetails({ detailCreatedAt(QString()), detail });
        QCOMPARE(rows.size(), 2);
        // The first detail has no readable time, so its row's createdAt is the conversion time.
        // The round trip must still return the original empty text, not that substitute.
        QCOMPARE(rows.at(0).toRecordingDetail(), detailCreatedAt(QString()));
        QCOMPARE(rows.at(1), row);
    }

    void unconvertibleRawDataFails_data()
    {
        QTest::addColumn<QString>("rawData");
        QTest::addColumn<bool>("isDecodingError");
        QTest::newRow("empty object") << u"{}"_s << true;
        QTest::newRow("empty text") << QString() << true;
        QTest::newRow("truncated") << u"{\"id\":\"rec-1\",\"duration\":1"_s << true;
        QTest::newRow("foreign JSON") << u"[1, 2]"_s << true;
        // A surrogate without its partner has no valid UTF-8 form, so this text is expected to
        // fail on the way to bytes, before any JSON is decoded. The other rows do reach the
        // decoder and fail there.
        QTest::newRow("lone surrogate") << (u"{\"id\":\""_s + QChar(0xD800) + u"\"}"_s) << false;
    }

    void unconvertibleRawDataFails()
    {
        QFETCH(QString, rawData);
        QFETCH(bool, isDecodingError);
        RecordingDB row = RecordingDB::fromDetail(detailCreatedAt(u"2024-05-01T12:34:56Z"_s));
        // Only rawData is replaced; the other columns keep their valid values. The expected error
        // therefore also shows that the detail is not rebuilt from those columns.
        row.rawData = rawData;
        // The type of the exception is part of the check: each handler accepts only the rows whose
        // flag matches it, and an exception of another type escapes the slot and fails the test.
        try {
            (void)row.toRecordingDetail();
            QFAIL("expected an error");
        } catch (const DecodingError &) {
            QVERIFY(isDecodingError);
        } catch (const DatabaseError &error) {
            QVERIFY(!isDecodingError);
            QCOMPARE(error, DatabaseError::operationFailed(u"Failed to convert rawData to Data"_s));
        }
    }
};

KESTRELUNE_TEST_CLASS(RecordingRowTest)

#include "RecordingRowTest.moc"
