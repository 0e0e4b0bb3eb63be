/*
 * Splits a flat list of dictations into titled day sections and checks the result, along with the
 * text of row times and totals and the place of a row in its card. A small factory stores each
 * dictation's time in UTC, so the code under test has to convert back to the zone it is given. The
 * current time, zone and locale are passed in by hand, which keeps the machine's clock and
 * settings out of the results. The table tests pair a slot ending in _data with one of the same
 * name, which Qt Test runs once per row.
 */
#include "ui/dictation/DictationSections.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Observes daylight saving: the offset is UTC-4 on 10 March 2026, two days after the change, and
// UTC-5 on the January and December dates.
const QTimeZone newYork("America/New_York");
const QLocale unitedStates(QLocale::English, QLocale::UnitedStates);

QDateTime local(const QString &text)
{
    // A trailing Z marks the text as UTC. The conversion keeps the instant and changes only the
    // zone it is expressed in.
    return QDateTime::fromString(text, Qt::ISODate).toTimeZone(newYork);
}

QDateTime inNewYork(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), newYork);
}

Dictation made(const QString &id, const QDateTime &createdAt)
{
    Dictation dictation;
    dictation.id = id;
    dictation.transcript = u"text "_s + id;
    // Midnight on 10 March in New York is stored as 04:00 UTC, and 23:59:59 the evening before as
    // 03:59:59 UTC on that same 10th. Grouping by the stored date would therefore merge the two
    // days.
    dictation.createdAt = createdAt.toUTC();
    return dictation;
}

} // namespace

// Day sections, row times and totals as the history shows them, in a fixed zone and locale.
class DictationSectionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void daysAreTitledAndOrderedNewestFirst()
    {
        const QDateTime now = inNewYork(2026, 3, 10, 9, 0);
        // Deliberately unsorted: yesterday's entry stands between two of today's, and 00:00 comes
        // before 08:30. Joining neighbours or keeping the input order would fail.
        const QList<Dictation> dictations {
            made(u"early-today"_s, inNewYork(2026, 3, 10, 0, 0)),
            made(u"late-yesterday"_s, inNewYork(2026, 3, 9, 23, 59, 59)),
            made(u"later-today"_s, inNewYork(2026, 3, 10, 8, 30)),
            made(u"this-year"_s, inNewYork(2026, 1, 2, 12, 0)),
            made(u"last-year"_s, inNewYork(2025, 12, 31, 23, 0)),
        };
        const QList<DictationDateSection> sections = makeSections(dictations, now, newYork, unitedStates);
        QCOMPARE(sections.size(), 4);
        QCOMPARE(sections.at(0).title, u"Today"_s);
        // A section is identified by the start of its day in the given zone, not by the time of
        // one of its dictations.
        QCOMPARE(sections.at(0).id, inNewYork(2026, 3, 10, 0, 0));
        QCOMPARE(sections.at(0).dictations.at(0).id, u"later-today"_s);
        QCOMPARE(sections.at(0).dictations.at(1).id, u"early-today"_s);
        // A second before midnight is still the day before.
        QCOMPARE(sections.at(1).title, u"Yesterday"_s);
        QCOMPARE(sections.at(1).dictations.at(0).id, u"late-yesterday"_s);
        QCOMPARE(sections.at(2).title, u"Jan 2"_s);
        // Less than a year back, but another calendar year: titled with the year.
        QCOMPARE(sections.at(3).title, u"Dec 31, 2025"_s);
    }

    void daysFollowTheZoneNotUTC()
    {
        // 02:30 UTC on the 10th is the evening of the 9th in New York.
        const QList<DictationDateSection> sections = makeSections({ made(u"a"_s, local(u"2026-03-10T02:30:00Z"_s)) },
            local(u"2026-03-10T15:00:00Z"_s), newYork, unitedStates);
        QCOMPARE(sections.size(), 1);
        // In New York it is 11:00 on the 10th, and the dictation was made at 22:30 on the 9th.
        // Read in UTC, both fall on the 10th and the title would be Today.
        QCOMPARE(sections.at(0).title, u"Yesterday"_s);
    }

    void equalTimesKeepTheListOrder()
    {
        // One instant for all three, so only a stable sort by time is certain to keep them in
        // order.
        const QDateTime at = inNewYork(2026, 3, 10, 8, 0);
        const QList<DictationDateSection> sections = makeSections(
            { made(u"first"_s, at), made(u"second"_s, at), made(u"third"_s, at) }, at, newYork, unitedStates);
        QCOMPARE(sections.at(0).dictations.at(0).id, u"first"_s);
        QCOMPARE(sections.at(0).dictations.at(1).id, u"second"_s);
        QCOMPARE(sections.at(0).dictations.at(2).id, u"third"_s);
    }

    void rowTimesUseTheTwelveHourClock_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("shown");
        // Hours are padded to two digits, and hour 0 is written as 12.
        QTest::newRow("evening") << QTime(21, 5) << u"09:05 PM"_s;
        QTest::newRow("after midnight") << QTime(0, 30) << u"12:30 AM"_s;
        QTest::newRow("noon") << QTime(12, 0) << u"12:00 PM"_s;
        QTest::newRow("morning") << QTime(9, 41) << u"09:41 AM"_s;
    }

    void rowTimesUseTheTwelveHourClock()
    {
        QFETCH(QTime, time);
        QFETCH(QString, shown);
        // 21:05 here is 01:05 UTC on the 11th, so a missing conversion shows up as a wrong hour.
        const QDateTime createdAt(QDate(2026, 3, 10), time, newYork);
        QCOMPARE(dictationRowTime(createdAt.toUTC(), newYork, unitedStates), shown);
    }

    void totalsAreFormatted_data()
    {
        QTest::addColumn<qint64>("words");
        QTest::addColumn<qint64>("wpm");
        QTest::addColumn<QString>("wordsShown");
        QTest::addColumn<QString>("wpmShown");
        // Only the word total gets group separators; the rate is plain digits and its function
        // takes no locale.
        QTest::newRow("large") << qint64(1234567) << qint64(1234) << u"1,234,567 words"_s << u"1234 WPM"_s;
        QTest::newRow("zero") << qint64(0) << qint64(0) << u"0 words"_s << u"0 WPM"_s;
    }

    void totalsAreFormatted()
    {
        QFETCH(qint64, words);
        QFETCH(qint64, wpm);
        QFETCH(QString, wordsShown);
        QFETCH(QString, wpmShown);
        QCOMPARE(totalWordsText(words, unitedStates), wordsShown);
        QCOMPARE(wordsPerMinuteText(wpm), wpmShown);
        // The locale changes the digits' separators but not the English word after them.
        QCOMPARE(totalWordsText(1234567, QLocale(QLocale::German, QLocale::Germany)), u"1.234.567 words"_s);
    }

    void rowPositionsFollowTheCard_data()
    {
        using Position = DictationRowPosition;
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QList<Position>>("positions");
        // A lone row is both ends of the card at once, hence a value of its own.
        QTest::newRow("one") << qsizetype(1) << QList<Position> { Position::single };
        QTest::newRow("two") << qsizetype(2) << QList<Position> { Position::first, Position::last };
        QTest::newRow("five") << qsizetype(5)
                              << QList<Position> { Position::first, Position::middle, Position::middle,
                                     Position::middle, Position::last };
    }

    void rowPositionsFollowTheCard()
    {
        QFETCH(qsizetype, count);
        QFETCH(QList<DictationRowPosition>, positions);
        QList<DictationRowPosition> actual;
        // With a count of 5, index 0 gives first, 1 to 3 give middle and 4 gives last.
        for (qsizetype index = 0; index < count; ++index) {
            actual.append(rowPosition(index, count));
        }
        QCOMPARE(actual, positions);
    }
};

KESTRELUNE_TEST_CLASS(DictationSectionsTest)
#include "DictationSectionsTest.moc"
