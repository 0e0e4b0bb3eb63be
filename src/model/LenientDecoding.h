#pragma once

#include "foundation/JSONDecoding.h"

#include <optional>

namespace kestrelune {

// One attempt of a lenient key: the value when the key holds one of type T; nothing when the key is
// missing, null or holds anything else, the attempt's decoding error being discarded.
template <typename T> [[nodiscard]] std::optional<T> attemptOptional(const JSONObjectReader &reader, QStringView key)
{
    try {
        return reader.optional<T>(key);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace kestrelune
