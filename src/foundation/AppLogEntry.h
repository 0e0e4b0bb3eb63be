#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace kestrelune {

// The area of the application an entry comes from; its text is written in the line and names the
// system-log channel.
enum class AppLogCategory {
    auth,
    callSensor,
    socketTranscription,
    recording,
    dictation,
    creations,
    appUpdate,
};

inline constexpr std::array allAppLogCategories {
    AppLogCategory::auth,
    AppLogCategory::callSensor,
    AppLogCategory::socketTranscription,
    AppLogCategory::recording,
    AppLogCategory::dictation,
    AppLogCategory::creations,
    AppLogCategory::appUpdate,
};

[[nodiscard]] QString appLogCategoryText(AppLogCategory category);
// Exact, case-sensitive match of the category text; anything else gives no category.
[[nodiscard]] std::optional<AppLogCategory> appLogCategoryFromText(QStringView text);

enum class AppLogLevel {
    info,
    error,
};

[[nodiscard]] QString appLogLevelText(AppLogLevel level);
[[nodiscard]] std::optional<AppLogLevel> appLogLevelFromText(QStringView text);

// Values are already text: callers convert numbers, flags and identifiers themselves.
using AppLogMetadata = QMap<QString, QString>;

// How every entry spells a flag: "true" or "false".
[[nodiscard]] QString logFlagText(bool value);
// How every entry gives a text it must not quote: its length, or "nil" when there is none.
[[nodiscard]] QString logLengthText(const std::optional<QString> &text);

struct AppLogEntry {
    QDateTime timestamp;
    AppLogCategory category = AppLogCategory::appUpdate;
    AppLogLevel level = AppLogLevel::info;
    QString message;
    AppLogMetadata metadata;

    bool operator==(const AppLogEntry &) const = default;
};

} // namespace kestrelune
