#pragma once

#include "foundation/JSONDecoding.h"

#include <QString>

namespace kestrelune {

// Answer of GET /auth/realtime-proxy-token: the short-lived token that opens one connection to the
// realtime transcription proxy. Other keys are ignored.
struct RealtimeProxyTokenResponse {
    QString token;

    [[nodiscard]] static RealtimeProxyTokenResponse decode(const JSONObjectReader &reader);
    bool operator==(const RealtimeProxyTokenResponse &) const = default;
};

} // namespace kestrelune
