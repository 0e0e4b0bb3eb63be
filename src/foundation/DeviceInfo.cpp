#include "foundation/DeviceInfo.h"

#include "foundation/AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString unknown = u"Unknown"_s;

QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

// A value of the os-release format: shell-like, possibly quoted, with backslash escapes in quotes.
QString unquoted(QString value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const bool doubleQuoted = value.front() == u'"';
        value = value.mid(1, value.size() - 2);
        if (doubleQuoted) {
            QString plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value.at(i) == u'\\' && i + 1 < value.size()) {
                    ++i;
                }
                plain += value.at(i);
            }
            return plain;
        }
    }
    return value;
}

QString operatingSystem(const QString &osReleaseFile)
{
    QFile file(osReleaseFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return unknown;
    }
    QString name;
    QString version;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(u'#') || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals);
        QString value = unquoted(line.mid(equals + 1));
        if (key == u"PRETTY_NAME"_s && !value.isEmpty()) {
            return value;
        }
        if (key == u"NAME"_s) {
            name = value;
        } else if (key == u"VERSION"_s) {
            version = value;
        }
    }
    const QString combined = (name + u' ' + version).trimmed();
    return combined.isEmpty() ? unknown : combined;
}

QString orUnknown(const QString &value)
{
    return value.isEmpty() ? unknown : value;
}

} // namespace

DeviceInfo DeviceInfo::current(const AppInfo &info, const QString &osReleaseFile, const QString &dmiFolder)
{
    return DeviceInfo {
        u"Linux"_s,
        orUnknown(firstLine(dmiFolder + u"/product_name"_s)),
        operatingSystem(osReleaseFile),
        info.string(appinfokey::shortVersion).value_or(unknown),
        u"desktop"_s,
        orUnknown(firstLine(dmiFolder + u"/sys_vendor"_s)),
    };
}

QString DeviceInfo::jsonText() const
{
    const QJsonObject object {
        { u"platform"_s, platform },
        { u"modelName"_s, modelName },
        { u"osVersion"_s, osVersion },
        { u"appVersion"_s, appVersion },
        { u"deviceType"_s, deviceType },
        { u"manufacturer"_s, manufacturer },
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace kestrelune
