#pragma once

#include "foundation/AppInfo.h"

#include <QHashFunctions>
#include <QString>

namespace kestrelune {

// The service's three environments; the application is built against production.
enum class AppEnvironment { development, staging, production };

// Qt 6.4 hashes no enumeration by itself.
[[nodiscard]] inline size_t qHash(AppEnvironment environment, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(environment), seed);
}

// The endpoints of an environment; none ends in "/". Production's come from the information file
// (keys "APIRoot", "WebAppURL", "WebHost", "CDNURL"); a value there that is missing, empty, or an
// address other than https (or http to a loopback host) is replaced by the built-in default, with a
// warning. Development and staging use the hosts "dev." and "staging." under the product domain;
// development shares production's content-delivery root, staging has its own outside the domain.
[[nodiscard]] QString apiBaseURL(AppEnvironment environment, const AppInfo &info = AppInfo::main());
[[nodiscard]] QString webAppURL(AppEnvironment environment, const AppInfo &info = AppInfo::main());
// Production: the bare product domain; the others: the host of their web app.
[[nodiscard]] QString webHost(AppEnvironment environment, const AppInfo &info = AppInfo::main());
[[nodiscard]] QString cdnBaseURL(AppEnvironment environment, const AppInfo &info = AppInfo::main());

// The Google sign-in client identifier ("GIDClientID"), read anew on every call; empty unless it is
// a text.
[[nodiscard]] QString googleClientID(const AppInfo &info = AppInfo::main());

} // namespace kestrelune
