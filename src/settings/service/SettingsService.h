#pragma once

#include "settings/service/SettingsServiceProtocol.h"

#include <memory>

namespace kestrelune {

class APIClientProtocol;

// The settings operations over the REST client, each turned into exactly one request on the
// client's own session. Keeps nothing but the client. Main thread only.
class SettingsService final : public SettingsServiceProtocol {
public:
    // `firstPasswordPlaceholder` is what the service expects as the old password when an account
    // sets its first one; it comes from the information file, never from the code.
    SettingsService(std::shared_ptr<APIClientProtocol> apiClient, QString firstPasswordPlaceholder);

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
    std::shared_ptr<APIClientProtocol> m_apiClient;
    QString m_firstPasswordPlaceholder;
};

} // namespace kestrelune
