#pragma once

#include "foundation/JSONDecoding.h"

#include <QString>

namespace kestrelune {

// Answer of GET /auth/token/speechmatics: a short-lived token for one connection to the Speechmatics realtime
// endpoint. Both keys are required; other keys are ignored.
struct SpeechmaticsTokenResponse {
    QString status;
    QString token;

    [[nodiscard]] static SpeechmaticsTokenResponse decode(const JSONObjectReader &reader);
    bool operator==(const SpeechmaticsTokenResponse &) const = default;
};

} // namespace kestrelune
