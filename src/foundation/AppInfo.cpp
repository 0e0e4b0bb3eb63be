#include "foundation/AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcAppInfo, "kestrelune.foundation.appinfo")

QJsonObject readEmbeddedFile()
{
    QFile file(QStringLiteral(":/Info.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAppInfo) << "The information file is missing from the resources";
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcAppInfo) << "The information file is not a JSON object:" << error.errorString();
        return {};
    }
    return document.object();
}

std::optional<QString> textOf(const QJsonValue &value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

AppInfo::AppInfo(QJsonObject values)
    : m_values(std::move(values))
{
}

const AppInfo &AppInfo::main()
{
    static const AppInfo embedded(readEmbeddedFile());
    return embedded;
}

std::optional<QString> AppInfo::string(QStringView key) const
{
    return textOf(value(key));
}

std::optional<QString> AppInfo::string(QLatin1StringView key) const
{
    return textOf(value(key));
}

} // namespace kestrelune
