#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>

namespace kestrelune {

// A whole text read as a base-10 integer: an optional "+" or "-", then one or more ASCII digits and
// nothing else (no spaces, no decimal point), within the signed 64-bit range. Leading zeros are allowed.
[[nodiscard]] std::optional<std::int64_t> parseDecimalInteger(QStringView text);

} // namespace kestrelune
