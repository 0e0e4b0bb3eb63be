#include "foundation/AppPaths.h"

#include <QDir>

namespace kestrelune {
namespace {

const QString folderName = QStringLiteral("Kestrelune");

QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths in these variables.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return value;
    }
    return QDir::homePath() + u'/' + fallbackBelowHome;
}

} // namespace

AppPaths::AppPaths(QString supportFolder, QString configFolder, std::optional<QString> cacheFolder)
    : m_supportFolder(std::move(supportFolder))
    , m_configFolder(std::move(configFolder))
    , m_cacheFolder(cacheFolder ? std::move(*cacheFolder) : m_supportFolder + QStringLiteral("/Caches"))
{
}

AppPaths AppPaths::standard()
{
    return AppPaths(xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + u'/' + folderName,
        xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + u'/' + folderName,
        xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")) + u'/' + folderName);
}

QString AppPaths::logsFolder() const
{
    return m_supportFolder + QStringLiteral("/Logs");
}

QString AppPaths::recoveryFolder() const
{
    return m_supportFolder + QStringLiteral("/RecordingRecovery");
}

QString AppPaths::crashesFolder() const
{
    return m_supportFolder + QStringLiteral("/Crashes");
}

QString AppPaths::databaseFile() const
{
    return m_supportFolder + QStringLiteral("/KestreluneDB.sqlite");
}

QString AppPaths::imageCacheFolder() const
{
    return m_cacheFolder + QStringLiteral("/Images");
}

QString AppPaths::userDefaultsFile() const
{
    return m_configFolder + QStringLiteral("/defaults.json");
}

QString AppPaths::autostartFolder() const
{
    QDir configRoot(m_configFolder);
    configRoot.cdUp();
    return configRoot.absolutePath() + QStringLiteral("/autostart");
}

} // namespace kestrelune
