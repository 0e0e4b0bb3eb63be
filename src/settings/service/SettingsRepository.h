#pragma once

#include "settings/service/SettingsServiceProtocol.h"

#include <memory>

namespace kestrelune {

// What the settings screens hold: the same operations as the settings service.
class SettingsRepositoryProtocol : public SettingsServiceProtocol { };

// Forwards every operation to the settings service with its arguments and gives back its result or
// failure unchanged. It keeps nothing and never touches the current user: the screens hand results to
// the sign-in state themselves. Main thread only.
class SettingsRepository final : public SettingsRepositoryProtocol {
public:
    explicit SettingsRepository(std::shared_ptr<SettingsServiceProtocol> settingsService);

    QCoro::Task<User> updateSettings(SettingsUpdate update) override;
    QCoro::Task<QString> changePassword(
        std::optional<QString> currentPassword, QString newPassword, QString confirmation, bool firstTime) override;
    QCoro::Task<QString> requestEmailChange(QString email, std::optional<QString> password) override;
    QCoro::Task<QString> confirmEmailChange(QString email, QString otp, std::optional<QString> password) override;
    QCoro::Task<TeamCreateResponse> createTeam(QString name) override;
    QCoro::Task<TeamCanInviteResponse> canInviteToTeam(QString email) override;
    QCoro::Task<TeamInviteMembersResponse> inviteTeamMembers(QStringList emails) override;
    QCoro::Task<Team> updateTeamName(QString teamId, QString name) override;
    QCoro::Task<Team> uploadTeamIcon(QString teamId, QByteArray imageData, QString fileName, QString mimeType) override;
    QCoro::Task<QString> uploadProfilePicture(QByteArray imageData, QString fileName, QString mimeType) override;

private:
    std::shared_ptr<SettingsServiceProtocol> m_settingsService;
};

} // namespace kestrelune
