#include "model/InternetDateTime.h"

#include <cstdint>

namespace kestrelune {

namespace {

constexpr std::int64_t millisecondsPerDay = 86'400'000;

// Proleptic Gregorian day count with astronomical years (year 0 exists), so RFC 3339's "0000"
// needs no special case; QDate has no year 0.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

CivilDate civilFromDays(std::int64_t days)
{
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t dayOfEra = days - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return { yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text)
    {
    }

    // Reads exactly `count` ASCII digits; other Unicode digits do not count.
    [[nodiscard]] std::optional<int> digits(int count)
    {
        if (m_position + count > m_text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_position + i].unicode();
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            value = value * 10 + (c - u'0');
        }
        m_position += count;
        return value;
    }

    [[nodiscard]] bool literal(char16_t expected)
    {
        if (m_position >= m_text.size() || m_text[m_position].unicode() != expected) {
            return false;
        }
        ++m_position;
        return true;
    }

    [[nodiscard]] bool peekDigit() const
    {
        if (m_position >= m_text.size()) {
            return false;
        }
        const char16_t c = m_text[m_position].unicode();
        return c >= u'0' && c <= u'9';
    }

    [[nodiscard]] bool atEnd() const { return m_position == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

// The fraction's digits after the first three only refine below a millisecond, which QDateTime
// cannot hold, so they are consumed and dropped.
std::optional<int> fractionMilliseconds(Scanner &scanner)
{
    if (!scanner.peekDigit()) {
        return std::nullopt;
    }
    int milliseconds = 0;
    int digitsRead = 0;
    while (scanner.peekDigit()) {
        const int digit = *scanner.digits(1);
        if (digitsRead < 3) {
            milliseconds = milliseconds * 10 + digit;
        }
        ++digitsRead;
    }
    for (; digitsRead < 3; ++digitsRead) {
        milliseconds *= 10;
    }
    return milliseconds;
}

// Offset east of UTC in minutes.
std::optional<int> zoneOffsetMinutes(Scanner &scanner)
{
    if (scanner.literal(u'Z')) {
        return 0;
    }
    int sign = 0;
    if (scanner.literal(u'+')) {
        sign = 1;
    } else if (scanner.literal(u'-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hours = scanner.digits(2);
    if (!hours || *hours > 23 || !scanner.literal(u':')) {
        return std::nullopt;
    }
    const auto minutes = scanner.digits(2);
    if (!minutes || *minutes > 59) {
        return std::nullopt;
    }
    return sign * (*hours * 60 + *minutes);
}

QString zeroPadded(std::int64_t value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

} // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text, bool withFractionalSeconds)
{
    Scanner scanner(text);
    const auto year = scanner.digits(4);
    if (!year || !scanner.literal(u'-')) {
        return std::nullopt;
    }
    const auto month = scanner.digits(2);
    if (!month || *month < 1 || *month > 12 || !scanner.literal(u'-')) {
        return std::nullopt;
    }
    const auto day = scanner.digits(2);
    if (!day || *day < 1 || *day > daysInMonth(*year, *month) || !scanner.literal(u'T')) {
        return std::nullopt;
    }
    const auto hour = scanner.digits(2);
    if (!hour || *hour > 23 || !scanner.literal(u':')) {
        return std::nullopt;
    }
    const auto minute = scanner.digits(2);
    if (!minute || *minute > 59 || !scanner.literal(u':')) {
        return std::nullopt;
    }
    const auto second = scanner.digits(2);
    if (!second || *second > 59) {
        return std::nullopt;
    }

    int milliseconds = 0;
    if (withFractionalSeconds) {
        if (!scanner.literal(u'.')) {
            return std::nullopt;
        }
        const auto fraction = fractionMilliseconds(scanner);
        if (!fraction) {
            return std::nullopt;
        }
        milliseconds = *fraction;
    }

    const auto offset = zoneOffsetMinutes(scanner);
    if (!offset || !scanner.atEnd()) {
        return std::nullopt;
    }

    const std::int64_t secondsOfDay = *hour * 3600 + *minute * 60 + *second - *offset * 60;
    const std::int64_t epochMilliseconds
        = daysFromCivil(*year, *month, *day) * millisecondsPerDay + secondsOfDay * 1000 + milliseconds;
    return QDateTime::fromMSecsSinceEpoch(epochMilliseconds, Qt::UTC);
}

std::optional<QDateTime> parseInternetDateTimeEitherForm(QStringView text)
{
    if (auto withFraction = parseInternetDateTime(text, true)) {
        return withFraction;
    }
    return parseInternetDateTime(text, false);
}

QString formatInternetDateTime(const QDateTime &dateTime, bool withFractionalSeconds)
{
    if (!dateTime.isValid()) {
        return {};
    }
    const std::int64_t epochMilliseconds = dateTime.toMSecsSinceEpoch();
    std::int64_t days = epochMilliseconds / millisecondsPerDay;
    std::int64_t millisecondsOfDay = epochMilliseconds % millisecondsPerDay;
    if (millisecondsOfDay < 0) {
        millisecondsOfDay += millisecondsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    const std::int64_t secondsOfDay = millisecondsOfDay / 1000;

    QString text = date.year < 0 ? u'-' + zeroPadded(-date.year, 4) : zeroPadded(date.year, 4);
    text += u'-' + zeroPadded(date.month, 2) + u'-' + zeroPadded(date.day, 2) + u'T'
        + zeroPadded(secondsOfDay / 3600, 2) + u':' + zeroPadded(secondsOfDay / 60 % 60, 2) + u':'
        + zeroPadded(secondsOfDay % 60, 2);
    if (withFractionalSeconds) {
        text += u'.' + zeroPadded(millisecondsOfDay % 1000, 3);
    }
    text += u'Z';
    return text;
}

} // namespace kestrelune
