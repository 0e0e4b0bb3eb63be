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

AppPaths::AppPaths(QString supportFolder, QString configFolder)
    : m_supportFolder(std::move(supportFolder))
    , m_configFolder(std::move(configFolder))
{
}

AppPaths AppPaths::standard()
{
    return AppPaths(xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + u'/' + folderName,
        xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + u'/' + folderName);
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
