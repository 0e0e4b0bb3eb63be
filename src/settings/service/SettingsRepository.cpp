#include "settings/service/SettingsRepository.h"

namespace kestrelune {

// Each forward holds the service itself, so a repository released while a request is under way
// leaves the request running to its end.

SettingsRepository::SettingsRepository(std::shared_ptr<SettingsServiceProtocol> settingsService)
    : m_settingsService(std::move(settingsService))
{
}

QCoro::Task<User> SettingsRepository::updateSettings(SettingsUpdate update)
{
    const auto service = m_settingsService;
    co_return co_await service->updateSettings(std::move(update));
}

QCoro::Task<QString> SettingsRepository::changePassword(
    std::optional<QString> currentPassword, QString newPassword, QString confirmation, bool firstTime)
{
    const auto service = m_settingsService;
    co_return co_await service->changePassword(
        std::move(currentPassword), std::move(newPassword), std::move(confirmation), firstTime);
}

QCoro::Task<QString> SettingsRepository::requestEmailChange(QString email, std::optional<QString> password)
{
    const auto service = m_settingsService;
    co_return co_await service->requestEmailChange(std::move(email), std::move(password));
}

QCoro::Task<QString> SettingsRepository::confirmEmailChange(QString email, QString otp, std::optional<QString> password)
{
    const auto service = m_settingsService;
    co_return co_await service->confirmEmailChange(std::move(email), std::move(otp), std::move(password));
}

QCoro::Task<TeamCreateResponse> SettingsRepository::createTeam(QString name)
{
    const auto service = m_settingsService;
    co_return co_await service->createTeam(std::move(name));
}

QCoro::Task<TeamCanInviteResponse> SettingsRepository::canInviteToTeam(QString email)
{
    const auto service = m_settingsService;
    co_return co_await service->canInviteToTeam(std::move(email));
}

QCoro::Task<TeamInviteMembersResponse> SettingsRepository::inviteTeamMembers(QStringList emails)
{
    const auto service = m_settingsService;
    co_return co_await service->inviteTeamMembers(std::move(emails));
}

QCoro::Task<Team> SettingsRepository::updateTeamName(QString teamId, QString name)
{
    const auto service = m_settingsService;
    co_return co_await service->updateTeamName(std::move(teamId), std::move(name));
}

QCoro::Task<Team> SettingsRepository::uploadTeamIcon(
    QString teamId, QByteArray imageData, QString fileName, QString mimeType)
{
    const auto service = m_settingsService;
    co_return co_await service->uploadTeamIcon(
        std::move(teamId), std::move(imageData), std::move(fileName), std::move(mimeType));
}

QCoro::Task<QString> SettingsRepository::uploadProfilePicture(QByteArray imageData, QString fileName, QString mimeType)
{
    const auto service = m_settingsService;
    co_return co_await service->uploadProfilePicture(std::move(imageData), std::move(fileName), std::move(mimeType));
}

} // namespace kestrelune
