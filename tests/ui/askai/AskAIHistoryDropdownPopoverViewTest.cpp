/*
 * Checks the chat history list from the timestamp text up to the drawn view. Parsing, day labels,
 * grouping, group order and row titles are tested as plain functions, and the label and grouping
 * tests pass a fixed Berlin noon and a fixed locale so that the results do not depend on the
 * machine. The view takes no such time, so the tests that build it stamp most threads relative to
 * the current time. They then look up the row widgets to check selection, clicks and fill colour.
 */
#include "ui/askai/AskAIHistoryDropdownPopoverView.h"
#include "model/InternetDateTime.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/AssetColors.h"
#include "ui/OverlayScrollerScrollView.h"

#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Needed for the table columns: once the element type is declared, Qt also accepts a QList of it
// as a metatype.
Q_DECLARE_METATYPE(kestrelune::AskAIHistoryModel)

namespace {

// The same text fills both time fields, so a result here does not depend on which of the two is
// read.
AskAIHistoryModel historyThread(qint64 id, const QString &title, const QString &createdAt)
{
    return { id, title, createdAt, createdAt };
}

// Noon of 3 May 2024 in Berlin (UTC+2 then).
QDateTime berlinNow()
{
    // This is 10:00 UTC, and the Berlin day began at 22:00 UTC on 2 May. The zone is named
    // explicitly, so the system's own zone plays no part, but the time zone data must contain
    // Europe/Berlin.
    return QDateTime(QDate(2024, 5, 3), QTime(12, 0), QTimeZone("Europe/Berlin"));
}

QStringList labelsOf(const QList<GroupedHistory> &groups)
{
    QStringList labels;
    for (const GroupedHistory &group : groups) {
        labels.append(group.date);
    }
    return labels;
}

} // namespace

// Qt Test runs the private slots by name and feeds each one from its _data partner if there is
// one. The .moc include at the end supplies the meta-object that Q_OBJECT needs in a .cpp file.
class AskAIHistoryDropdownPopoverViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An expected value of -1 means that the text must be rejected.
    void parsesTheServiceTimestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("epochMilliseconds");
        QTest::newRow("zulu") << u"2024-05-03T14:22:05Z"_s << qint64(1714746125000);
        // The digits are a decimal fraction: .5 is 500 milliseconds, not 5.
        QTest::newRow("fraction") << u"2024-05-03T14:22:05.5Z"_s << qint64(1714746125500);
        // 16:22:05.123 at +02:00 is 14:22:05.123 in UTC, so it differs from the first row by just
        // 123 milliseconds.
        QTest::newRow("offset") << u"2024-05-03T16:22:05.123+02:00"_s << qint64(1714746125123);
        QTest::newRow("space, no zone") << u"2024-05-03 14:22:05"_s << qint64(-1);
        // A time without a zone names no certain instant, so it is refused instead of being read
        // as local time.
        QTest::newRow("no zone") << u"2024-05-03T14:22:05"_s << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
    }

    void parsesTheServiceTimestamps()
    {
        QFETCH(QString, text);
        QFETCH(qint64, epochMilliseconds);
        const auto instant = parseHistoryTimestamp(text);
        // Turns the -1 marker into "no value expected". A wrong acceptance or refusal fails here,
        // before the instant is read.
        QCOMPARE(instant.has_value(), epochMilliseconds >= 0);
        if (instant) {
            QCOMPARE(instant->toMSecsSinceEpoch(), epochMilliseconds);
        }
    }

    void labelsDaysInTheUsersTimeZone_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("label");
        QTest::newRow("this morning") << u"2024-05-03T07:00:00Z"_s << u"Today"_s;
        // 00:00:30 in Berlin is still today there, though yesterday in UTC.
        QTest::newRow("just after midnight") << u"2024-05-02T22:00:30Z"_s << u"Today"_s;
        // 21:59:50 UTC is 23:59:50 in Berlin on 2 May, ten seconds before the local day changes.
        QTest::newRow("just before midnight") << u"2024-05-02T21:59:50Z"_s << u"Yesterday"_s;
        // 23:30 at -03:00 is 02:30 UTC, or 04:30 in Berlin on 3 May. The date written in the text
        // is the day before, so taking the label from the text would be wrong.
        QTest::newRow("offset of its own") << u"2024-05-02T23:30:00-03:00"_s << u"Today"_s;
        QTest::newRow("older") << u"2024-04-30T10:00:00.250Z"_s << u"30 Apr 2024"_s;
        QTest::newRow("no zone") << u"2024-05-03T10:00:00"_s << u"Unknown"_s;
        // The word is not a timestamp, so it must not pass through as the label of the same name.
        QTest::newRow("garbage") << u"yesterday"_s << u"Unknown"_s;
    }

    void labelsDaysInTheUsersTimeZone()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, label);
        // The locale is fixed because it decides the order of day and month and the month's name
        // in labels such as "30 Apr 2024".
        QCOMPARE(historyDayLabel(createdAt, berlinNow(), QLocale(QLocale::English, QLocale::UnitedKingdom)), label);
    }

    void groupsNewestDayFirstWithUnknownLast_data()
    {
        QTest::addColumn<QList<AskAIHistoryModel>>("history");
        QTest::addColumn<QStringList>("labels");
        const auto today9 = historyThread(1, u"Morning"_s, u"2024-05-03T07:00:00Z"_s);
        // 18:00 in Berlin, later than the noon that counts as now. A time later on the same day
        // still belongs to Today.
        const auto today18 = historyThread(2, u"Evening"_s, u"2024-05-03T16:00:00Z"_s);
        const auto yesterday = historyThread(3, u"Yesterday's"_s, u"2024-05-02T08:00:00Z"_s);
        const auto april = historyThread(4, u"April"_s, u"2024-04-30T08:00:00Z"_s);
        const auto march = historyThread(5, u"March"_s, u"2024-03-12T08:00:00Z"_s);
        // A space instead of T and no zone make this unparseable, so the thread lands in Unknown
        // although a date can be read in it.
        const auto unknown = historyThread(6, u"Undated"_s, u"2024-03-12 08:00:00"_s);
        const QStringList all { u"Today"_s, u"Yesterday"_s, u"30 Apr 2024"_s, u"12 Mar 2024"_s, u"Unknown"_s };
        // Six threads give five labels, because the two from today share one group. The reversed
        // row must end in the same order.
        QTest::newRow("service order") << QList { today18, today9, yesterday, april, march, unknown } << all;
        QTest::newRow("reversed") << QList { unknown, march, april, yesterday, today9, today18 } << all;
        // With both Today and Yesterday present the service's own rule had no consistent place for
        // "Unknown": any input order must still give the same result.
        QTest::newRow("unknown first") << QList { unknown, today9, yesterday }
                                       << QStringList { u"Today"_s, u"Yesterday"_s, u"Unknown"_s };
        QTest::newRow("unknown between") << QList { yesterday, unknown, today9 }
                                         << QStringList { u"Today"_s, u"Yesterday"_s, u"Unknown"_s };
        QTest::newRow("unknown last") << QList { today9, yesterday, unknown }
                                      << QStringList { u"Today"_s, u"Yesterday"_s, u"Unknown"_s };
        // A group exists only when it has threads: without yesterday's and undated ones, those
        // labels are absent.
        QTest::newRow("only dated") << QList { march, today9 } << QStringList { u"Today"_s, u"12 Mar 2024"_s };
        QTest::newRow("empty") << QList<AskAIHistoryModel> {} << QStringList {};
    }

    void groupsNewestDayFirstWithUnknownLast()
    {
        QFETCH(QList<AskAIHistoryModel>, history);
        QFETCH(QStringList, labels);
        const auto groups = groupedHistory(history, berlinNow(), QLocale(QLocale::English, QLocale::UnitedKingdom));
        QCOMPARE(labelsOf(groups), labels);
    }

    // The thread from 30 April stands between two of today's. Today's must still form one group,
    // and inside it they keep the input order, 09:00 before 18:00, without being sorted by time.
    void groupKeepsTheHistoryOrderOfItsThreads()
    {
        const QList history { historyThread(1, u"Nine"_s, u"2024-05-03T07:00:00Z"_s),
            historyThread(7, u"Three days ago"_s, u"2024-04-30T07:00:00Z"_s),
            historyThread(2, u"Eighteen"_s, u"2024-05-03T16:00:00Z"_s) };
        const auto groups = groupedHistory(history, berlinNow(), QLocale(QLocale::English, QLocale::UnitedKingdom));
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).date, u"Today"_s);
        // Parentheses shield the comma in the braces from the macro; the single-element list below
        // does without them.
        QCOMPARE(groups.at(0).items, (QList { history.at(0), history.at(2) }));
        QCOMPARE(groups.at(1).items, QList { history.at(1) });
    }

    // Standard sorting is undefined with a comparison that breaks these rules. The loops go
    // through the 64 triples of four groups and check that no group precedes itself, that no two
    // precede each other, and that precedence carries over from a to c.
    void groupOrderIsAStrictWeakOrdering()
    {
        const GroupedHistory today { u"Today"_s, { historyThread(1, {}, u"2024-05-03T07:00:00Z"_s) } };
        const GroupedHistory yesterday { u"Yesterday"_s, { historyThread(2, {}, u"2024-05-02T07:00:00Z"_s) } };
        const GroupedHistory dated { u"30 Apr 2024"_s, { historyThread(3, {}, u"2024-04-30T07:00:00Z"_s) } };
        // The text cannot be parsed, so this group offers no instant to compare by.
        const GroupedHistory unknown { u"Unknown"_s, { historyThread(4, {}, u"later"_s) } };
        const QList groups { today, yesterday, dated, unknown };
        for (const GroupedHistory &a : groups) {
            QVERIFY(!historyGroupPrecedes(a, a));
            for (const GroupedHistory &b : groups) {
                QVERIFY(!(historyGroupPrecedes(a, b) && historyGroupPrecedes(b, a)));
                for (const GroupedHistory &c : groups) {
                    if (historyGroupPrecedes(a, b) && historyGroupPrecedes(b, c)) {
                        QVERIFY(historyGroupPrecedes(a, c));
                    }
                }
            }
        }
        // A comparison that always returned false would pass the loops above. These checks demand
        // a real order, with Unknown after each of the dated groups.
        QVERIFY(historyGroupPrecedes(today, unknown));
        QVERIFY(historyGroupPrecedes(yesterday, unknown));
        QVERIFY(historyGroupPrecedes(dated, unknown));
    }

    void rowTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"Launch plan"_s << u"Launch plan"_s;
        QTest::newRow("padded") << u"   Launch plan\n"_s << u"Launch plan"_s;
        // Trimming leaves nothing, so the title falls back to "Chat" and the thread id, just as
        // for an empty title.
        QTest::newRow("one space") << u" "_s << u"Chat 42"_s;
        QTest::newRow("empty") << QString() << u"Chat 42"_s;
    }

    void rowTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QCOMPARE(historyRowTitle(historyThread(42, title, {})), shown);
    }

    // A markedId of -1 matches neither thread, so both rows must then be unselected.
    void marksTheSelectedThread_data()
    {
        QTest::addColumn<std::optional<QString>>("selectedThreadId");
        QTest::addColumn<qint64>("markedId");
        QTest::newRow("42") << std::optional<QString>(u"42"_s) << qint64(42);
        // As a number this would equal 42. The row requires ids to be compared as text.
        QTest::newRow("042") << std::optional<QString>(u"042"_s) << qint64(-1);
        QTest::newRow("none") << std::optional<QString>() << qint64(-1);
        // An id that is not a number must simply match no row.
        QTest::newRow("temporary thread") << std::optional<QString>(u"6f1c-uuid"_s) << qint64(-1);
    }

    void marksTheSelectedThread()
    {
        QFETCH(std::optional<QString>, selectedThreadId);
        QFETCH(qint64, markedId);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        AskAIHistoryDropdownPopoverView view({ historyThread(42, u"Forty-two"_s, formatInternetDateTime(now)),
                                                 historyThread(7, u"Seven"_s, formatInternetDateTime(now)) },
            selectedThreadId);
        const auto rows = view.findChildren<AskAIHistoryRow *>();
        QCOMPARE(rows.size(), 2);
        for (const AskAIHistoryRow *row : rows) {
            // Compares each row by its own thread id, so the test does not rely on the order of
            // findChildren and also catches a second marked row.
            QCOMPARE(row->isSelected(), row->thread().id == markedId);
        }
    }

    void clickAnywhereInARowSelectsItsThreadOnce()
    {
        // Collects each callback instead of keeping the last id, so a click reported twice would
        // show up as an extra entry. It is declared before the view, whose callback refers to it.
        QList<qint64> selected;
        const QString now = formatInternetDateTime(QDateTime::currentDateTimeUtc());
        AskAIHistoryDropdownPopoverView view({ historyThread(1, u"Short"_s, now), historyThread(2, u"Other"_s, now) },
            u"1"_s, [&selected](const AskAIHistoryModel &chosen) { selected.append(chosen.id); });
        // The size is set and the window exposed before the clicks, because their positions are
        // computed from the rows' laid-out width and height.
        view.resize(AskAIHistoryDropdownPopoverView::contentSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto rows = view.findChildren<AskAIHistoryRow *>();
        // The empty space between the title and the checkmark.
        QTest::mouseClick(rows.at(0), Qt::LeftButton, {}, QPoint(rows.at(0)->width() - 60, rows.at(0)->height() / 2));
        QCOMPARE(selected, QList<qint64> { 1 });
        // Four pixels from the top right corner, to show that the row's edge reacts too. The
        // comparison below also proves that the first click was not reported again.
        QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, QPoint(rows.at(1)->width() - 4, 4));
        QCOMPARE(selected, (QList<qint64> { 1, 2 }));
        // The view moves no checkmark by itself.
        QVERIFY(rows.at(0)->isSelected());
    }

    void longTitlesTakeTwoLinesAtMost()
    {
        const QString now = formatInternetDateTime(QDateTime::currentDateTimeUtc());
        // Both rows are built as selected, so any room the selected state takes is the same in the
        // two heights.
        AskAIHistoryRow shortRow(historyThread(1, u"Short"_s, now), true);
        AskAIHistoryRow longRow(
            historyThread(2, QString(u"A very long question about the quarterly plan "_s).repeated(6), now), true);
        const int oneLine = shortRow.heightForWidth(320);
        const int twoLines = longRow.heightForWidth(320);
        QVERIFY(twoLines > oneLine);
        // Suppose a row is 16 pixels of padding plus 20 for each line of text. One line gives 36,
        // two give 56, which is below 72, and three would give 76 and fail. The bound relies on
        // the padding being counted once.
        QVERIFY(twoLines < 2 * oneLine);
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void renders()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The threads cover a short title, a long one, a blank one, an older day and an unreadable
        // time. No day label is compared here, so the outcome does not depend on the hour of the
        // run.
        const QList history { historyThread(31, u"Action items from the launch review"_s, formatInternetDateTime(now)),
            historyThread(30,
                u"What did Priya say about the budget for the second half of the year and the hiring plan?"_s,
                formatInternetDateTime(now.addSecs(-60))),
            historyThread(29, u"  "_s, formatInternetDateTime(now.addDays(-1))),
            historyThread(12, u"Summarise my week"_s, formatInternetDateTime(now.addDays(-9))),
            historyThread(11, u"Undated thread"_s, u"soon"_s) };
        {
            AskAIHistoryDropdownPopoverView view(history, u"30"_s);
            const QImage image
                = renderScreen(view, appearance, u"askai-history"_s, AskAIHistoryDropdownPopoverView::contentSize);
            QVERIFY(!image.isNull());
            // The rows' text alone covers about 5 % in light: the scroll indicator, faded or not by the
            // time of the picture, must not decide whether the list counts as drawn.
            QVERIFY(drawnShare(image, colors.windowBackground, image.rect()) > 0.03);
            const auto rows = view.findChildren<AskAIHistoryRow *>();
            // The result is dereferenced without a check, so the selected id "30" must stay among
            // the threads above.
            const AskAIHistoryRow *selected
                = *std::find_if(rows.begin(), rows.end(), [](auto *row) { return row->isSelected(); });
            // The selected row's fill at its leading edge.
            const QPoint inFill = selected->mapTo(&view, QPoint(4, selected->height() / 2));
            // mapTo converts the point from the row through its parents to the view, which the
            // picture shows. The point is 4 pixels in at half height, so the selected row has to
            // lie in the visible part of the list.
            QCOMPARE(image.pixelColor(inFill), assetcolors::gray100().color(appearance));
        }
        {
            // Without arguments there are no threads, no selection and no callback. The centre
            // must then show the bare window background.
            AskAIHistoryDropdownPopoverView empty;
            const QImage image = renderScreen(
                empty, appearance, u"askai-history-empty"_s, AskAIHistoryDropdownPopoverView::contentSize);
            QVERIFY(!image.isNull());
            QCOMPARE(image.pixelColor(image.rect().center()), colors.windowBackground);
        }
    }
};

KESTRELUNE_TEST_CLASS(AskAIHistoryDropdownPopoverViewTest)

#include "AskAIHistoryDropdownPopoverViewTest.moc"
