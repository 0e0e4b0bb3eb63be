#pragma once

#include "model/Dictation.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace kestrelune {

// One calendar day of the dictation history.
struct DictationDateSection {
    // The start of the day in the zone the sections were made in.
    QDateTime id;
    // "Today", "Yesterday" or the day, with its year when that is not the present one.
    QString title;
    // Newest first.
    QList<Dictation> dictations;

    bool operator==(const DictationDateSection &) const = default;
};

// Where a row stands in its day's card; the ends round their highlight like the card's outline.
enum class DictationRowPosition { single, first, middle, last };

// The dictations grouped by the day of their creation in `zone`, newest day first, each day newest
// first; equal times keep the given order.
[[nodiscard]] QList<DictationDateSection> makeSections(
    const QList<Dictation> &dictations, const QDateTime &now, const QTimeZone &zone, const QLocale &locale);

[[nodiscard]] DictationRowPosition rowPosition(qsizetype index, qsizetype count);

// The time of day on the twelve-hour clock with leading zeros and the locale's meridiem, "09:05 PM".
[[nodiscard]] QString dictationRowTime(const QDateTime &createdAt, const QTimeZone &zone, const QLocale &locale);

// The totals as the stats pill shows them: the words grouped as the locale groups digits, the words
// per minute in plain digits.
[[nodiscard]] QString totalWordsText(qint64 totalWords, const QLocale &locale);
[[nodiscard]] QString wordsPerMinuteText(qint64 wpm);
// What the stats pill says while the totals are asked for.
[[nodiscard]] QString statsLoadingText();

} // namespace kestrelune
