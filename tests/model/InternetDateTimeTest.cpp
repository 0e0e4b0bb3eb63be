#include "model/InternetDateTime.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 march5th2024 = 1'709'633'730'000; // 2024-03-05T10:15:30Z

} // namespace

class InternetDateTimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesAcceptedForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withFractionalSeconds");
        QTest::addColumn<qint64>("epochMilliseconds");
        QTest::newRow("utc with fraction") << u"2024-03-05T10:15:30.123Z"_s << true << march5th2024 + 123;
        QTest::newRow("positive offset applied") << u"2024-03-05T12:15:30.123+02:00"_s << true << march5th2024 + 123;
        QTest::newRow("negative offset applied") << u"2024-03-05T04:45:30.5-05:30"_s << true << march5th2024 + 500;
        QTest::newRow("one fraction digit") << u"2024-03-05T10:15:30.5Z"_s << true << march5th2024 + 500;
        QTest::newRow("digits past milliseconds dropped")
            << u"2024-03-05T10:15:30.123999999Z"_s << true << march5th2024 + 123;
        QTest::newRow("utc without fraction") << u"2024-03-05T10:15:30Z"_s << false << march5th2024;
        QTest::newRow("offset crosses a day") << u"2024-03-06T00:15:30+14:00"_s << false << march5th2024;
        QTest::newRow("one second after 1970") << u"1970-01-01T00:00:01Z"_s << false << qint64(1000);
        QTest::newRow("before 1970") << u"1969-12-31T23:59:59.250Z"_s << true << qint64(-750);
        QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << false << qint64(1'709'164'800'000);
        QTest::newRow("leap day of a 400th year") << u"2000-02-29T00:00:00Z"_s << false << qint64(951'782'400'000);
        QTest::newRow("year 0000") << u"0000-01-01T00:00:00Z"_s << false << qint64(-62'167'219'200'000);
        QTest::newRow("year 9999") << u"9999-12-31T23:59:59.999Z"_s << true << qint64(253'402'300'799'999);
    }

    void parsesAcceptedForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, withFractionalSeconds);
        QFETCH(qint64, epochMilliseconds);
        const auto parsed = parseInternetDateTime(text, withFractionalSeconds);
        QVERIFY(parsed);
        QCOMPARE(parsed->toMSecsSinceEpoch(), epochMilliseconds);
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
        QCOMPARE(parseInternetDateTimeEitherForm(text)->toMSecsSinceEpoch(), epochMilliseconds);
    }

    void rejectsOtherText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withFractionalSeconds");
        QTest::newRow("fraction required") << u"2024-03-05T10:15:30Z"_s << true;
        QTest::newRow("fraction forbidden") << u"2024-03-05T10:15:30.123Z"_s << false;
        QTest::newRow("dot without digits") << u"2024-03-05T10:15:30.Z"_s << true;
        QTest::newRow("no zone") << u"2024-03-05T10:15:30.123"_s << true;
        QTest::newRow("space for T") << u"2024-03-05 10:15:30.123Z"_s << true;
        QTest::newRow("lower-case t") << u"2024-03-05t10:15:30Z"_s << false;
        QTest::newRow("lower-case z") << u"2024-03-05T10:15:30z"_s << false;
        QTest::newRow("offset without colon") << u"2024-03-05T10:15:30.123+0200"_s << true;
        QTest::newRow("offset hours only") << u"2024-03-05T10:15:30+02"_s << false;
        QTest::newRow("offset hour 24") << u"2024-03-05T10:15:30+24:00"_s << false;
        QTest::newRow("date only") << u"2024-03-05"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("month 13") << u"2024-13-05T10:15:30Z"_s << false;
        QTest::newRow("month 0") << u"2024-00-05T10:15:30Z"_s << false;
        QTest::newRow("day 0") << u"2024-03-00T10:15:30Z"_s << false;
        QTest::newRow("February 29th of a common year") << u"2023-02-29T10:15:30Z"_s << false;
        QTest::newRow("February 29th of 1900") << u"1900-02-29T10:15:30Z"_s << false;
        QTest::newRow("April 31st") << u"2024-04-31T10:15:30Z"_s << false;
        QTest::newRow("hour 24") << u"2024-03-05T24:00:00Z"_s << false;
        QTest::newRow("minute 60") << u"2024-03-05T10:60:30Z"_s << false;
        QTest::newRow("leap second") << u"2016-12-31T23:59:60Z"_s << false;
        QTest::newRow("short year") << u"24-03-05T10:15:30Z"_s << false;
        QTest::newRow("expanded year") << u"+2024-03-05T10:15:30Z"_s << false;
        QTest::newRow("single-digit month") << u"2024-3-05T10:15:30Z"_s << false;
        QTest::newRow("trailing space") << u"2024-03-05T10:15:30Z "_s << false;
        QTest::newRow("leading space") << u" 2024-03-05T10:15:30Z"_s << false;
        QTest::newRow("trailing text") << u"2024-03-05T10:15:30Zjunk"_s << false;
        QTest::newRow("non-ASCII digits") << u"２０２４-03-05T10:15:30Z"_s << false;
        QTest::newRow("comma fraction") << u"2024-03-05T10:15:30,123Z"_s << true;
    }

    void rejectsOtherText()
    {
        QFETCH(QString, text);
        QFETCH(bool, withFractionalSeconds);
        QVERIFY(!parseInternetDateTime(text, withFractionalSeconds));
    }

    void eitherFormRejectsWhatNeitherFormAccepts()
    {
        QVERIFY(!parseInternetDateTimeEitherForm(u"2024-03-05"_s));
        QVERIFY(!parseInternetDateTimeEitherForm(u"1709633730"_s));
    }

    void formatsInUtc_data()
    {
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<bool>("withFractionalSeconds");
        QTest::addColumn<QString>("expected");
        const auto instant = QDateTime::fromMSecsSinceEpoch(march5th2024 + 7, Qt::UTC);
        QTest::newRow("three fraction digits") << instant << true << u"2024-03-05T10:15:30.007Z"_s;
        QTest::newRow("without fraction") << instant << false << u"2024-03-05T10:15:30Z"_s;
        QTest::newRow("offset converted to utc")
            << instant.toOffsetFromUtc(2 * 3600) << true << u"2024-03-05T10:15:30.007Z"_s;
        QTest::newRow("before 1970") << QDateTime::fromMSecsSinceEpoch(-750, Qt::UTC) << true
                                     << u"1969-12-31T23:59:59.250Z"_s;
        QTest::newRow("invalid") << QDateTime() << true << QString();
    }

    void formatsInUtc()
    {
        QFETCH(QDateTime, dateTime);
        QFETCH(bool, withFractionalSeconds);
        QFETCH(QString, expected);
        QCOMPARE(formatInternetDateTime(dateTime, withFractionalSeconds), expected);
    }

    void formattedTextParsesBackToTheSameInstant_data()
    {
        QTest::addColumn<qint64>("epochMilliseconds");
        QTest::newRow("now-ish") << march5th2024 + 999;
        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("year 0000") << qint64(-62'167'219'200'000);
        QTest::newRow("last millisecond of 9999") << qint64(253'402'300'799'999);
        QTest::newRow("leap day") << qint64(951'782'400'001);
    }

    void formattedTextParsesBackToTheSameInstant()
    {
        QFETCH(qint64, epochMilliseconds);
        const auto instant = QDateTime::fromMSecsSinceEpoch(epochMilliseconds, Qt::UTC);
        const auto parsed = parseInternetDateTime(formatInternetDateTime(instant), true);
        QVERIFY(parsed);
        QCOMPARE(parsed->toMSecsSinceEpoch(), epochMilliseconds);
    }

    void instantsOutsideTheFourDigitYearsDoNotParseBack()
    {
        const auto beyond = QDateTime::fromMSecsSinceEpoch(253'402'300'800'000, Qt::UTC);
        QCOMPARE(formatInternetDateTime(beyond), u"10000-01-01T00:00:00.000Z"_s);
        QVERIFY(!parseInternetDateTime(formatInternetDateTime(beyond), true));
        const auto before = QDateTime::fromMSecsSinceEpoch(-62'167'219'200'001, Qt::UTC);
        QCOMPARE(formatInternetDateTime(before), u"-0001-12-31T23:59:59.999Z"_s);
        QVERIFY(!parseInternetDateTime(formatInternetDateTime(before), true));
    }

    void rejectsHostileText()
    {
        const QString longFraction = u"2024-03-05T10:15:30."_s + QString(1 << 20, u'9') + u'Z';
        QCOMPARE(parseInternetDateTime(longFraction, true)->toMSecsSinceEpoch(), march5th2024 + 999);
        QVERIFY(!parseInternetDateTime(QString(1 << 20, u'2'), false));
    }
};

KESTRELUNE_TEST_CLASS(InternetDateTimeTest)

#include "InternetDateTimeTest.moc"
