#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrelune {

// The internet date and time form of RFC 3339 (section 5.6), e.g. "2024-03-05T12:15:30.123+02:00".
// Accepted: full-date "T" hh:mm:ss, then fractional seconds exactly when `withFractionalSeconds` is set
// (one or more digits; digits past the millisecond are dropped), then "Z" or a "+hh:mm"/"-hh:mm" offset,
// which is applied. The letters must be upper case; a space for "T", a missing zone, an offset without a
// colon, out-of-range fields, impossible days and the leap second 60 (not representable here) are rejected.
// Independent of locale and local time zone. Gives the instant in UTC.
[[nodiscard]] std::optional<QDateTime> parseInternetDateTime(QStringView text, bool withFractionalSeconds);

// Tries the form with fractional seconds first, then the form without.
[[nodiscard]] std::optional<QDateTime> parseInternetDateTimeEitherForm(QStringView text);

// UTC with "Z"; with fractional seconds always three digits. Parsing the result with the same flag gives
// the same instant (at millisecond precision). An invalid date-time gives an empty text; an instant
// outside the years 0000-9999 has no internet form and gets an expanded year that parsing rejects.
[[nodiscard]] QString formatInternetDateTime(const QDateTime &dateTime, bool withFractionalSeconds = true);

} // namespace kestrelune
