#include "foundation/ServiceAddressRule.h"

#include "foundation/AppPaths.h"
#include "foundation/ConnectivityMonitor.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The folder's real path; a folder that does not exist yet holds no file to reach.
std::optional<QString> realFolder(const QString &folder)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        return std::nullopt;
    }
    return real;
}

} // namespace

bool isAllowedRemoteURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"_s || (scheme == u"http"_s && isLoopbackHost(url.host()));
}

bool isAllowedLocalFile(const QString &path, const AppPaths &paths)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return false;
    }
    // A file that does not exist resolves to nothing and is refused: it could only be a link made later.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        return false;
    }
    const std::array folders { paths.supportFolder(), paths.cacheFolder() };
    return std::ranges::any_of(folders, [&real](const QString &folder) {
        const std::optional<QString> root = realFolder(folder);
        return root && real.startsWith(*root + u'/');
    });
}

bool isAllowedServiceURL(const QUrl &url, const AppPaths &paths)
{
    if (url.isLocalFile()) {
        return isAllowedLocalFile(url.toLocalFile(), paths);
    }
    return isAllowedRemoteURL(url);
}

} // namespace kestrelune
