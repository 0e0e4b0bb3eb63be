#include "model/Dictation.h"
#include "DecodingFailureTable.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 march5th2024Milliseconds = 1'709'633'730'000; // 2024-03-05T10:15:30Z

QDateTime utc(qint64 epochMilliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(epochMilliseconds, Qt::UTC);
}

Dictation sampleDictation()
{
    return decodeJSON<Dictation>(
        R"({"id":42,"duration":1200,"transcript":"Call the printer.","model":"scribe-v1","created_at":"2024-03-05T10:15:30.123Z"})"_ba);
}

const RecordDecoders dictationDecoders {
    { u"Dictation"_s, decodeAs<Dictation> },
    { u"DictationStats"_s, decodeAs<DictationStats> },
    { u"DictationCreateResponse"_s, decodeAs<DictationCreateResponse> },
    { u"PaginatedDictationsResponse"_s, decodeAs<PaginatedDictationsResponse> },
};

} // namespace

class DictationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsIdAsTextOrInteger_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QJsonArray cases = readJSONFixture(u"dictation-ids.json"_s).toArray();
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &value : cases) {
            const QJsonObject testCase = value.toObject();
            // Spliced in as written: a round trip through QJsonDocument would rewrite 42.0 as 42.
            const QByteArray body = R"({"id":)"_ba + testCase.value(u"idJSON").toString().toUtf8()
                + R"(,"duration":0,"transcript":"","created_at":"2024-03-05T10:15:30.123Z"})"_ba;
            QTest::newRow(qPrintable(testCase.value(u"name").toString()))
                << body << testCase.value(u"expected").toString();
        }
    }

    void readsIdAsTextOrInteger()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const Dictation dictation = decodeJSON<Dictation>(body);
        QCOMPARE(dictation.id, expected);
        QCOMPARE(dictation.toJSON().value(u"id"), QJsonValue(expected));
    }

    void rejectsMalformedAnswers_data() { addDecodingFailureRows(u"dictation-decoding-failures.json"_s); }

    void rejectsMalformedAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(dictationDecoders, record, body, expected), expected);
    }

    void readsDates_data()
    {
        QTest::addColumn<QByteArray>("dates");
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<std::optional<QDateTime>>("updatedAt");
        QTest::newRow("utc, updated_at missing") << R"("created_at":"2024-03-05T10:15:30.123Z")"_ba
                                                 << utc(march5th2024Milliseconds + 123) << std::optional<QDateTime>();
        QTest::newRow("offset applied, updated_at null")
            << R"("created_at":"2024-03-05T12:15:30.123+02:00","updated_at":null)"_ba
            << utc(march5th2024Milliseconds + 123) << std::optional<QDateTime>();
        QTest::newRow("microseconds, negative offset")
            << R"("created_at":"2024-03-05T04:45:30.500000-05:30","updated_at":"2024-03-06T10:15:30.001Z")"_ba
            << utc(march5th2024Milliseconds + 500) << std::optional(utc(march5th2024Milliseconds + 86'400'000 + 1));
        QTest::newRow("earliest date the cache can hold") << R"("created_at":"0000-01-01T01:00:00.000+01:00")"_ba
                                                          << utc(-62'167'219'200'000) << std::optional<QDateTime>();
        QTest::newRow("latest date the cache can hold")
            << R"("created_at":"2024-03-05T10:15:30.123Z","updated_at":"9999-12-31T22:59:59.999-01:00")"_ba
            << utc(march5th2024Milliseconds + 123) << std::optional(utc(253'402'300'799'999));
    }

    void readsDates()
    {
        QFETCH(QByteArray, dates);
        QFETCH(QDateTime, createdAt);
        QFETCH(std::optional<QDateTime>, updatedAt);
        const Dictation dictation
            = decodeJSON<Dictation>(R"({"id":"1","duration":1200,"transcript":"Hello",)"_ba + dates + '}');
        QCOMPARE(dictation.createdAt, createdAt);
        QCOMPARE(dictation.updatedAt, updatedAt);
        QCOMPARE(decodeJSON<Dictation>(compact(dictation.toJSON())), dictation);
    }

    void decodesHistoryPage()
    {
        const auto page = decodeJSON<PaginatedDictationsResponse>(readFixture(u"dictation-page.json"_s));
        QCOMPARE(page.data.size(), 20);
        QCOMPARE(page.meta, (DictationCursorMeta { 981, true }));

        const Dictation &first = page.data.at(0);
        QCOMPARE(first.id, u"1000"_s);
        QCOMPARE(first.duration, 1200);
        QCOMPARE(first.model, u"scribe-v1"_s);
        QCOMPARE(first.createdAt, utc(march5th2024Milliseconds - 5 * 60'000 + 123));
        QCOMPARE(first.updatedAt, utc(march5th2024Milliseconds + 22 * 3'600'000 - 15 * 60'000 - 30'000));
        const Dictation &second = page.data.at(1);
        QCOMPARE(second.id, u"999"_s);
        QVERIFY(!second.model);
        QVERIFY(!second.updatedAt);
        QCOMPARE(second.createdAt, utc(march5th2024Milliseconds - 4 * 60'000 + 500));
    }

    void decodesEmptyLastPage()
    {
        const auto page = decodeJSON<PaginatedDictationsResponse>(R"({"data":[],"meta":{"has_more":false}})"_ba);
        QVERIFY(page.data.isEmpty());
        QCOMPARE(page.meta, (DictationCursorMeta { std::nullopt, false }));
    }

    void decodesCreateAnswer()
    {
        const auto answer = decodeJSON<DictationCreateResponse>(
            R"({"dictation":{"id":42,"duration":1200,"transcript":"Call the printer.","model":"scribe-v1","created_at":"2024-03-05T10:15:30.123Z"},"message":"Dictation saved"})"_ba);
        QCOMPARE(answer.dictation, sampleDictation());
        QCOMPARE(answer.message, u"Dictation saved"_s);
    }

    void encodesForTheCache()
    {
        Dictation dictation = sampleDictation();
        dictation.model.reset();
        dictation.updatedAt = utc(march5th2024Milliseconds + 86'400'000);

        QCOMPARE(compact(dictation.toJSON()),
            R"({"created_at":"2024-03-05T10:15:30.123Z","duration":1200,"id":"42","transcript":"Call the printer.","updated_at":"2024-03-06T10:15:30.000Z"})"_ba);
        QCOMPARE(decodeJSON<Dictation>(compact(dictation.toJSON())), dictation);
    }

    // The dictation history keeps the whole list in the user defaults; every element must read back.
    void cachedPageReadsBack()
    {
        const auto page = decodeJSON<PaginatedDictationsResponse>(readFixture(u"dictation-page.json"_s));
        QJsonArray cached;
        for (const Dictation &dictation : page.data)
            cached.append(dictation.toJSON());

        const auto restored = decodeJSON<QList<Dictation>>(QJsonDocument(cached).toJson(QJsonDocument::Compact));
        QCOMPARE(restored, page.data);
        for (const QJsonValue &element : cached)
            QVERIFY(!element.toObject().contains(u"user_id"));
    }

    void statsRoundTrip()
    {
        const auto stats = decodeJSON<DictationStats>(R"({"total_word_count":152,"dictation_wpm":96})"_ba);
        QCOMPARE(stats, (DictationStats { 152, 96 }));
        QCOMPARE(compact(stats.toJSON()), R"({"dictation_wpm":96,"total_word_count":152})"_ba);
    }

    void equalityAndHashCoverEveryField()
    {
        const Dictation original = sampleDictation();
        QCOMPARE(qHash(sampleDictation(), 7), qHash(original, 7));

        Dictation changedTranscript = original;
        changedTranscript.transcript = u"Call the printer today."_s;
        QCOMPARE(changedTranscript.id, original.id);
        QVERIFY(changedTranscript != original);

        Dictation withoutModel = original;
        withoutModel.model.reset();
        QVERIFY(withoutModel != original);

        Dictation emptyModel = original;
        emptyModel.model = QString();
        QVERIFY(emptyModel != withoutModel);
        QVERIFY(qHash(emptyModel, 0) != qHash(withoutModel, 0));

        Dictation sameInstantOtherZone = original;
        sameInstantOtherZone.createdAt = original.createdAt.toOffsetFromUtc(7200);
        QCOMPARE(sameInstantOtherZone, original);
        QCOMPARE(qHash(sameInstantOtherZone, 3), qHash(original, 3));

        Dictation laterByOneMillisecond = original;
        laterByOneMillisecond.createdAt = original.createdAt.addMSecs(1);
        QVERIFY(laterByOneMillisecond != original);
    }
};

KESTRELUNE_TEST_CLASS(DictationTest)

#include "DictationTest.moc"
