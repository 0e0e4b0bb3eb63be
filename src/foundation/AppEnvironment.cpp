#include "foundation/AppEnvironment.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QUrl>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcEnvironment, "kestrelune.foundation.environment")

// The defaults of the CMake cache variables, for a build whose information file lacks a value.
const QString productionAPIRoot = QStringLiteral("https://api.kestrelune.app/api");
const QString productionWebAppURL = QStringLiteral("https://app.kestrelune.app");
const QString productionWebHost = QStringLiteral("kestrelune.app");
const QString productionCDNURL = QStringLiteral("https://cdn.kestrelune.app");

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    return text;
}

bool isAllowedAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == u"https") {
        return true;
    }
    const QString host = url.host();
    return url.scheme() == u"http" && (host == u"localhost" || QHostAddress(host).isLoopback());
}

QString productionValue(const AppInfo &info, QLatin1StringView key, const QString &fallback, bool isAddress)
{
    QString value = withoutTrailingSlashes(info.string(key).value_or(QString()).trimmed());
    if (value.isEmpty() || (isAddress && !isAllowedAddress(value))) {
        qCWarning(lcEnvironment) << "The information file has no usable" << key << "- using" << fallback;
        return fallback;
    }
    return value;
}

} // namespace

QString apiBaseURL(AppEnvironment environment, const AppInfo &info)
{
    switch (environment) {
    case AppEnvironment::development:
        return QStringLiteral("https://dev.kestrelune.app/api");
    case AppEnvironment::staging:
        return QStringLiteral("https://staging.kestrelune.app/api");
    case AppEnvironment::production:
        return productionValue(info, appinfokey::apiRoot, productionAPIRoot, true);
    }
    Q_UNREACHABLE();
}

QString webAppURL(AppEnvironment environment, const AppInfo &info)
{
    switch (environment) {
    case AppEnvironment::development:
        return QStringLiteral("https://dev.kestrelune.app");
    case AppEnvironment::staging:
        return QStringLiteral("https://staging.kestrelune.app");
    case AppEnvironment::production:
        return productionValue(info, appinfokey::webAppURL, productionWebAppURL, true);
    }
    Q_UNREACHABLE();
}

QString webHost(AppEnvironment environment, const AppInfo &info)
{
    switch (environment) {
    case AppEnvironment::development:
        return QStringLiteral("dev.kestrelune.app");
    case AppEnvironment::staging:
        return QStringLiteral("staging.kestrelune.app");
    case AppEnvironment::production:
        return productionValue(info, appinfokey::webHost, productionWebHost, false);
    }
    Q_UNREACHABLE();
}

QString cdnBaseURL(AppEnvironment environment, const AppInfo &info)
{
    switch (environment) {
    case AppEnvironment::development:
    case AppEnvironment::production:
        return productionValue(info, appinfokey::cdnURL, productionCDNURL, true);
    case AppEnvironment::staging:
        return QStringLiteral("https://staging-cdn.kestrelune-media.net");
    }
    Q_UNREACHABLE();
}

QString googleClientID(const AppInfo &info)
{
    return info.string(appinfokey::googleClientID).value_or(QString());
}

} // namespace kestrelune
