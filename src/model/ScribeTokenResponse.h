#pragma once

#include "foundation/JSONDecoding.h"

#include <QString>

namespace kestrelune {

// Answer of GET /auth/token/scribe: a short-lived token for one connection to the Scribe realtime
// endpoint. Both keys are required; other keys are ignored.
struct ScribeTokenResponse {
    QString status;
    QString token;

    [[nodiscard]] static ScribeTokenResponse decode(const JSONObjectReader &reader);
    bool operator==(const ScribeTokenResponse &) const = default;
};

} // namespace kestrelune
