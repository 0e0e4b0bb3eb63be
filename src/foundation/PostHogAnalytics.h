#pragma once

#include "foundation/AppInfo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class AnalyticsClient;
class UserDefaults;

// What the analytics wrapper reads of the signed-in user.
struct AnalyticsUser {
    qint64 id = 0;
    QString email;
    std::optional<QString> name;

    // The cached user's JSON as the sign-in state stores it; none when "id" (an integer) or "email"
    // (a text) is missing or of another type, or "name" is neither text nor null.
    [[nodiscard]] static std::optional<AnalyticsUser> fromJSON(const QByteArray &json);

    bool operator==(const AnalyticsUser &) const = default;
};

// Reports a handful of usage events and the signed-in user's identity to the analytics service.
// Without a project token it does nothing at all. Used on the main thread.
class PostHogAnalytics {
public:
    // Property values are texts and integers.
    using Properties = QJsonObject;

    // The host comes from the information file's "AnalyticsHost"; the version properties from its
    // version keys.
    PostHogAnalytics(std::optional<QString> projectToken, std::shared_ptr<UserDefaults> defaults, AppInfo info);
    ~PostHogAnalytics();
    PostHogAnalytics(const PostHogAnalytics &) = delete;
    PostHogAnalytics &operator=(const PostHogAnalytics &) = delete;

    // The information file's "PostHogAPIKey", then its "POSTHOG_API_KEY", then the environment's
    // "POSTHOG_API_KEY": the first that is text, not empty and not an unexpanded "$(" reference.
    [[nodiscard]] static std::optional<QString> readProjectToken(
        const AppInfo &info, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // True when events can be sent: set up now or earlier. False without a token.
    bool setupIfNeeded();
    [[nodiscard]] bool didSetupSDK() const { return m_client != nullptr; }

    // The user id is the given one, else the cached user's; it goes out as "user_id".
    void capture(const QString &event, std::optional<qint64> userId = std::nullopt, const Properties &properties = {});
    void trackRecordingStarted(std::optional<qint64> userId, const std::optional<QString> &meetingAppName);
    void identify(const AnalyticsUser &user);
    void reset();

    [[nodiscard]] std::optional<qint64> cachedUserId() const;
    [[nodiscard]] Properties baseProperties() const;

private:
    std::optional<QString> m_projectToken;
    std::shared_ptr<UserDefaults> m_defaults;
    AppInfo m_info;
    std::unique_ptr<AnalyticsClient> m_client;
};

} // namespace kestrelune
