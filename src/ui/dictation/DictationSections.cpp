/*
 * Groups dictations into titled calendar days and formats row times and totals as text.
 * makeSections() works in one pass: it files each dictation under its local day, then sorts each
 * day and gives it a title. The zone, the locale and the present moment come in as arguments, and
 * nothing is kept between calls.
 */
#include "ui/dictation/DictationSections.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

QString sectionTitle(const QDate &day, const QDate &today, const QLocale &locale)
{
    if (day == today) {
        return u"Today"_s;
    }
    // Calendar days are compared, not elapsed hours: something made at 23:59 is already
    // "Yesterday" two minutes later.
    if (day == today.addDays(-1)) {
        return u"Yesterday"_s;
    }
    return locale.toString(day, day.year() == today.year() ? u"MMM d"_s : u"MMM d, yyyy"_s);
}

} // namespace

QList<DictationDateSection> makeSections(
    const QList<Dictation> &dictations, const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    // Today and the creation days must be taken in the same zone, or titles slip by a day: 23:30
    // UTC on 1 May is already 2 May two hours further east.
    const QDate today = now.toTimeZone(zone).date();
    // The descending key order is what puts the newest day first; the sections are not sorted
    // again.
    std::map<QDate, QList<Dictation>, std::greater<>> days;
    for (const Dictation &dictation : dictations) {
        days[dictation.createdAt.toTimeZone(zone).date()].append(dictation);
    }
    QList<DictationDateSection> sections;
    sections.reserve(qsizetype(days.size()));
    for (auto &[day, members] : days) {
        std::stable_sort(members.begin(), members.end(),
            [](const Dictation &left, const Dictation &right) { return left.createdAt > right.createdAt; });
        sections.append(
            DictationDateSection { day.startOfDay(zone), sectionTitle(day, today, locale), std::move(members) });
    }
    return sections;
}

DictationRowPosition rowPosition(qsizetype index, qsizetype count)
{
    // Comes first because in a lone row index 0 is both the first and the last.
    if (count < 2) {
        return DictationRowPosition::single;
    }
    if (index == 0) {
        return DictationRowPosition::first;
    }
    return index == count - 1 ? DictationRowPosition::last : DictationRowPosition::middle;
}

QString dictationRowTime(const QDateTime &createdAt, const QTimeZone &zone, const QLocale &locale)
{
    const QTime time = createdAt.toTimeZone(zone).time();
    // Hours 0 and 12 both leave remainder 0 and must read 12: 00:07 becomes "12:07 AM" and 13:07
    // becomes "01:07 PM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1:%2 %3"_s.arg(hour, 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.hour() < 12 ? locale.amText() : locale.pmText());
}

QString totalWordsText(qint64 totalWords, const QLocale &locale)
{
    return locale.toString(totalWords) + u" words"_s;
}

QString wordsPerMinuteText(qint64 wpm)
{
    return QString::number(wpm) + u" WPM"_s;
}

QString statsLoadingText()
{
    return QCoreApplication::translate("DictationListView", "Loading stats…");
}

} // namespace kestrelune
