#include "foundation/DurationFormatter.h"

#include <cmath>

namespace kestrelune {
namespace {

constexpr std::int64_t upperBoundMilliseconds = 86'400'000;
constexpr std::int64_t hourMilliseconds = 3'600'000;
constexpr double maximumSeconds = 86'400.0;

} // namespace

QString formatDurationMilliseconds(std::int64_t milliseconds)
{
    if (milliseconds <= 0) {
        return QStringLiteral("00:00");
    }
    const std::int64_t capped = std::min(milliseconds, upperBoundMilliseconds);
    const std::int64_t totalSeconds = capped / 1000;
    const auto minutes = static_cast<int>((totalSeconds % 3600) / 60);
    const auto seconds = static_cast<int>(totalSeconds % 60);
    if (milliseconds >= hourMilliseconds) {
        const auto hours = static_cast<int>(capped / hourMilliseconds);
        return QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds);
    }
    return QString::asprintf("%02d:%02d", minutes, seconds);
}

QString DurationFormatter::formatMilliseconds(std::int64_t milliseconds)
{
    return formatDurationMilliseconds(milliseconds);
}

QString DurationFormatter::formatSeconds(double seconds)
{
    double clamped = seconds;
    if (std::isnan(clamped) || clamped < 0.0) {
        clamped = 0.0;
    } else if (clamped > maximumSeconds) {
        clamped = maximumSeconds;
    }
    return formatDurationMilliseconds(static_cast<std::int64_t>(std::trunc(clamped * 1000.0)));
}

} // namespace kestrelune
