#pragma once

#include "foundation/ServiceContainer.h"

namespace kestrelune {

class AppLogger;
class PostHogAnalytics;

// The fixed keys of the shared services, each with the type it resolves as.
namespace servicekey {
inline constexpr ServiceKey<AppLogger> appLogger { "appLogger" };
inline constexpr ServiceKey<PostHogAnalytics> postHogAnalytics { "postHogAnalytics" };
} // namespace servicekey

} // namespace kestrelune
