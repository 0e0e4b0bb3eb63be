#include "foundation/PostHogAnalytics.h"

#include "foundation/DefaultsKeys.h"
#include "platform/analytics/AnalyticsClient.h"

#include <QJsonDocument>
#include <QUrl>

#include <cmath>

namespace kestrelune {
namespace {

const QString userIdProperty = QStringLiteral("user_id");

bool isAcceptableToken(const std::optional<QString> &value)
{
    return value && !value->isEmpty() && !value->startsWith(u"$(");
}

// Integers must be JSON numbers without a fraction; a number given as text is refused.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const qint64 integer = value.toInteger();
    const double number = value.toDouble();
    if (!std::isfinite(number) || static_cast<double>(integer) != number) {
        return std::nullopt;
    }
    return integer;
}

} // namespace

std::optional<AnalyticsUser> AnalyticsUser::fromJSON(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const std::optional<qint64> id = integerValue(object.value(u"id"));
    const QJsonValue email = object.value(u"email");
    const QJsonValue name = object.value(u"name");
    if (!id || !email.isString() || !(name.isString() || name.isNull() || name.isUndefined())) {
        return std::nullopt;
    }
    AnalyticsUser user { *id, email.toString(), std::nullopt };
    if (name.isString()) {
        user.name = name.toString();
    }
    return user;
}

PostHogAnalytics::PostHogAnalytics(
    std::optional<QString> projectToken, std::shared_ptr<UserDefaults> defaults, AppInfo info)
    : m_projectToken(std::move(projectToken))
    , m_defaults(std::move(defaults))
    , m_info(std::move(info))
{
}

PostHogAnalytics::~PostHogAnalytics() = default;

std::optional<QString> PostHogAnalytics::readProjectToken(const AppInfo &info, const QProcessEnvironment &environment)
{
    for (const auto &candidate : { info.string(appinfokey::postHogAPIKey), info.string(u"POSTHOG_API_KEY") }) {
        if (isAcceptableToken(candidate)) {
            return candidate;
        }
    }
    const QString variable = QStringLiteral("POSTHOG_API_KEY");
    if (environment.contains(variable)) {
        std::optional<QString> fromEnvironment = environment.value(variable);
        if (isAcceptableToken(fromEnvironment)) {
            return fromEnvironment;
        }
    }
    return std::nullopt;
}

bool PostHogAnalytics::setupIfNeeded()
{
    if (!m_projectToken || m_projectToken->isEmpty()) {
        return false;
    }
    if (!m_client) {
        const QUrl host(m_info.string(appinfokey::analyticsHost).value_or(QString()));
        m_client = std::make_unique<AnalyticsClient>(*m_projectToken, host);
    }
    return true;
}

PostHogAnalytics::Properties PostHogAnalytics::baseProperties() const
{
    // "platform" describes the machine, so it says what this one runs.
    Properties properties {
        { QStringLiteral("platform"), QStringLiteral("linux") },
        { QStringLiteral("desktop_client"), QStringLiteral("kestrelune-linux") },
    };
    if (const auto version = m_info.string(appinfokey::shortVersion)) {
        properties.insert(QStringLiteral("app_version"), *version);
    }
    if (const auto build = m_info.string(appinfokey::buildNumber)) {
        properties.insert(QStringLiteral("app_build"), *build);
    }
    return properties;
}

void PostHogAnalytics::capture(const QString &event, std::optional<qint64> userId, const Properties &properties)
{
    if (!setupIfNeeded()) {
        return;
    }
    Properties merged = baseProperties();
    for (auto property = properties.begin(); property != properties.end(); ++property) {
        merged.insert(property.key(), property.value());
    }
    if (const std::optional<qint64> id = userId ? userId : cachedUserId()) {
        merged.insert(userIdProperty, *id);
    }
    m_client->capture(event, merged);
}

void PostHogAnalytics::trackRecordingStarted(std::optional<qint64> userId, const std::optional<QString> &meetingAppName)
{
    Properties properties;
    if (meetingAppName && !meetingAppName->isEmpty()) {
        properties.insert(QStringLiteral("meeting_app_name"), *meetingAppName);
    }
    capture(QStringLiteral("desktop_record_started"), userId, properties);
}

void PostHogAnalytics::identify(const AnalyticsUser &user)
{
    if (!setupIfNeeded()) {
        return;
    }
    Properties properties = baseProperties();
    properties.insert(userIdProperty, user.id);
    properties.insert(QStringLiteral("email"), user.email);
    if (user.name && !user.name->isEmpty()) {
        properties.insert(QStringLiteral("name"), *user.name);
    }
    m_client->identify(QString::number(user.id), properties);
}

void PostHogAnalytics::reset()
{
    if (!setupIfNeeded()) {
        return;
    }
    m_client->reset();
}

std::optional<qint64> PostHogAnalytics::cachedUserId() const
{
    if (!m_defaults) {
        return std::nullopt;
    }
    const std::optional<QByteArray> cached = m_defaults->get(defaultskey::cachedCurrentUser);
    if (!cached) {
        return std::nullopt;
    }
    const std::optional<AnalyticsUser> user = AnalyticsUser::fromJSON(*cached);
    return user ? std::optional(user->id) : std::nullopt;
}

} // namespace kestrelune
