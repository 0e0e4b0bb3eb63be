#include "settings/service/SettingsService.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "model/EmailAuthResponse.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrelune {

SettingsService::SettingsService(std::shared_ptr<APIClientProtocol> apiClient, QString firstPasswordPlaceholder)
    : m_apiClient(std::move(apiClient))
    , m_firstPasswordPlaceholder(std::move(firstPasswordPlaceholder))
{
}

QCoro::Task<User> SettingsService::updateSettings(SettingsUpdate update)
{
    const QJsonObject body {
        { u"name"_s, update.name },
        { u"fix_punctuation"_s, update.fixPunctuation },
        { u"remember_words"_s, QJsonArray::fromStringList(update.rememberWords) },
        { u"language"_s, update.language },
        { u"about"_s, update.about },
    };
    const auto client = m_apiClient;
    co_return co_await client->request<User>(u"/settings"_s, HTTPMethod::patch, body, true);
}

QCoro::Task<QString> SettingsService::changePassword(
    std::optional<QString> currentPassword, QString newPassword, QString confirmation, bool firstTime)
{
    const QJsonObject body {
        { u"old_password"_s, currentPassword.value_or(m_firstPasswordPlaceholder) },
        { u"new_password"_s, newPassword },
        { u"confirm_password"_s, confirmation },
        { u"first_time"_s, firstTime },
    };
    const auto client = m_apiClient;
    const auto answer
        = co_await client->request<MessageResponse>(u"/auth/change-password"_s, HTTPMethod::post, body, true);
    co_return answer.message;
}

QCoro::Task<QString> SettingsService::requestEmailChange(QString email, std::optional<QString> password)
{
    QJsonObject body { { u"email"_s, email } };
    if (password) {
        body.insert(u"password"_s, *password);
    }
    const auto client = m_apiClient;
    const auto answer
        = co_await client->request<MessageResponse>(u"/settings/email/change"_s, HTTPMethod::patch, body, true);
    co_return answer.message;
}

QCoro::Task<QString> SettingsService::confirmEmailChange(QString email, QString otp, std::optional<QString> password)
{
    QJsonObject body { { u"email"_s, email }, { u"otp"_s, otp } };
    if (password) {
        body.insert(u"password"_s, *password);
    }
    const auto client = m_apiClient;
    const auto answer
        = co_await client->request<MessageResponse>(u"/settings/email/update"_s, HTTPMethod::patch, body, true);
    co_return answer.message;
}

QCoro::Task<TeamCreateResponse> SettingsService::createTeam(QString name)
{
    const QJsonObject body { { u"name"_s, name } };
    const auto client = m_apiClient;
    co_return co_await client->request<TeamCreateResponse>(u"/team/new"_s, HTTPMethod::post, body, true);
}

QCoro::Task<TeamCanInviteResponse> SettingsService::canInviteToTeam(QString email)
{
    const QJsonObject body { { u"email"_s, email } };
    const auto client = m_apiClient;
    co_return co_await client->request<TeamCanInviteResponse>(u"/team/can-invite"_s, HTTPMethod::post, body, true);
}

QCoro::Task<TeamInviteMembersResponse> SettingsService::inviteTeamMembers(QStringList emails)
{
    const QJsonObject body { { u"emails"_s, QJsonArray::fromStringList(emails) } };
    const auto client = m_apiClient;
    co_return co_await client->request<TeamInviteMembersResponse>(
        u"/team/invite-members"_s, HTTPMethod::post, body, true);
}

QCoro::Task<Team> SettingsService::updateTeamName(QString teamId, QString name)
{
    // The ulid comes from the service: encoded as one segment so it cannot reshape the address.
    const QString path = u"/team/"_s + pathSegment(teamId);
    const QJsonObject body { { u"name"_s, name } };
    const auto client = m_apiClient;
    co_return co_await client->request<Team>(path, HTTPMethod::patch, body, true);
}

QCoro::Task<Team> SettingsService::uploadTeamIcon(
    QString teamId, QByteArray imageData, QString fileName, QString mimeType)
{
    const QString path = u"/team/"_s + pathSegment(teamId) + u"/icon"_s;
    const auto client = m_apiClient;
    co_return co_await client->uploadFile<Team>(
        path, std::move(imageData), std::move(fileName), std::move(mimeType), {}, u"icon"_s);
}

QCoro::Task<QString> SettingsService::uploadProfilePicture(QByteArray imageData, QString fileName, QString mimeType)
{
    const auto client = m_apiClient;
    const auto answer = co_await client->uploadFile<ProfilePictureResponse>(
        u"/profile/profile_picture/"_s, std::move(imageData), std::move(fileName), std::move(mimeType), {}, u"image"_s);
    co_return answer.photoUrl;
}

} // namespace kestrelune
