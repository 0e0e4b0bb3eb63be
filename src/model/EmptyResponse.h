#pragma once

#include "foundation/JSONDecoding.h"

#include <QString>

#include <optional>

namespace kestrelune {

// The answer of calls whose result carries at most a message. The REST client answers an empty
// body with an EmptyResponse without message itself; any other body must be a JSON object.
struct EmptyResponse {
    std::optional<QString> message;

    [[nodiscard]] static EmptyResponse decode(const JSONObjectReader &reader)
    {
        return EmptyResponse { reader.optional<QString>(u"message") };
    }

    bool operator==(const EmptyResponse &) const = default;
};

} // namespace kestrelune
