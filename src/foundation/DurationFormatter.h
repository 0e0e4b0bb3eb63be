#pragma once

#include <QString>

#include <cstdint>

namespace kestrelune {

// Clock text shown next to recordings and on the seek bar: "mm:ss" below an hour, "hh:mm:ss" from
// an hour up, capped at 24 hours. Never instantiated.
class DurationFormatter {
public:
    DurationFormatter() = delete;

    [[nodiscard]] static QString formatMilliseconds(std::int64_t milliseconds);
    [[nodiscard]] static QString formatSeconds(double seconds);
};

[[nodiscard]] QString formatDurationMilliseconds(std::int64_t milliseconds);

} // namespace kestrelune
