#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrelune {

// The application's information file: a JSON object embedded at build time (resource ":/Info.json",
// filled from the CMake cache variables).
class AppInfo {
public:
    explicit AppInfo(QJsonObject values);

    // The embedded file, read once. An unreadable file gives an empty one (and a warning).
    [[nodiscard]] static const AppInfo &main();

    // Undefined when the key is missing.
    [[nodiscard]] QJsonValue value(QStringView key) const { return m_values.value(key); }
    [[nodiscard]] QJsonValue value(QLatin1StringView key) const { return m_values.value(key); }
    // Only when the value is a JSON string.
    [[nodiscard]] std::optional<QString> string(QStringView key) const;
    [[nodiscard]] std::optional<QString> string(QLatin1StringView key) const;
    [[nodiscard]] const QJsonObject &values() const { return m_values; }

    bool operator==(const AppInfo &) const = default;

private:
    QJsonObject m_values;
};

// The keys of the information file.
namespace appinfokey {
inline constexpr QLatin1StringView shortVersion { "CFBundleShortVersionString" };
inline constexpr QLatin1StringView buildNumber { "CFBundleVersion" };
inline constexpr QLatin1StringView postHogAPIKey { "PostHogAPIKey" };
inline constexpr QLatin1StringView googleClientID { "GIDClientID" };
inline constexpr QLatin1StringView apiRoot { "APIRoot" };
inline constexpr QLatin1StringView webAppURL { "WebAppURL" };
inline constexpr QLatin1StringView webHost { "WebHost" };
inline constexpr QLatin1StringView cdnURL { "CDNURL" };
inline constexpr QLatin1StringView realtimeProxyURL { "RealtimeProxyURL" };
inline constexpr QLatin1StringView scribeURL { "ScribeURL" };
inline constexpr QLatin1StringView speechmaticsURL { "SpeechmaticsURL" };
inline constexpr QLatin1StringView realtimeDatabaseURL { "RealtimeDatabaseURL" };
inline constexpr QLatin1StringView realtimeDatabaseAuth { "RealtimeDatabaseAuth" };
inline constexpr QLatin1StringView analyticsHost { "AnalyticsHost" };
inline constexpr QLatin1StringView updateFeedURL { "UpdateFeedURL" };
inline constexpr QLatin1StringView updatePublicKey { "UpdatePublicKey" };
inline constexpr QLatin1StringView crashDSN { "CrashDSN" };
inline constexpr QLatin1StringView firstPasswordPlaceholder { "FirstPasswordPlaceholder" };
} // namespace appinfokey

} // namespace kestrelune
