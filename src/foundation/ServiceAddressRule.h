#pragma once

#include <QString>
#include <QUrl>

namespace kestrelune {

class AppPaths;

// The one rule for every address the service or a stored record names, whether it is uploaded to,
// downloaded from, played or opened: https anywhere, plain http only to this machine.
[[nodiscard]] bool isAllowedRemoteURL(const QUrl &url);

// Whether a file path the service or a stored record names lies inside the application's own support
// or cache folder, after links and "..", so such text cannot reach any other file of the user's.
[[nodiscard]] bool isAllowedLocalFile(const QString &path, const AppPaths &paths);

// A remote address under the rule above, or a file: address of an allowed local file.
[[nodiscard]] bool isAllowedServiceURL(const QUrl &url, const AppPaths &paths);

} // namespace kestrelune
