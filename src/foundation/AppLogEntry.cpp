#include "foundation/AppLogEntry.h"

namespace kestrelune {

QString appLogCategoryText(AppLogCategory category)
{
    switch (category) {
    case AppLogCategory::auth:
        return QStringLiteral("Auth");
    case AppLogCategory::callSensor:
        return QStringLiteral("CallSensor");
    case AppLogCategory::socketTranscription:
        return QStringLiteral("SocketTranscription");
    case AppLogCategory::recording:
        return QStringLiteral("Recording");
    case AppLogCategory::dictation:
        return QStringLiteral("Dictation");
    case AppLogCategory::creations:
        return QStringLiteral("Creations");
    case AppLogCategory::appUpdate:
        return QStringLiteral("AppUpdate");
    }
    return {};
}

std::optional<AppLogCategory> appLogCategoryFromText(QStringView text)
{
    for (const AppLogCategory category : allAppLogCategories) {
        if (appLogCategoryText(category) == text) {
            return category;
        }
    }
    return std::nullopt;
}

QString appLogLevelText(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::info:
        return QStringLiteral("INFO");
    case AppLogLevel::error:
        return QStringLiteral("ERROR");
    }
    return {};
}

std::optional<AppLogLevel> appLogLevelFromText(QStringView text)
{
    for (const AppLogLevel level : { AppLogLevel::info, AppLogLevel::error }) {
        if (appLogLevelText(level) == text) {
            return level;
        }
    }
    return std::nullopt;
}

QString logFlagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString logLengthText(const std::optional<QString> &text)
{
    return text ? QString::number(text->size()) : QStringLiteral("nil");
}

} // namespace kestrelune
