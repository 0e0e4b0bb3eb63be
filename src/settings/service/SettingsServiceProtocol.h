#pragma once

#include "model/Team.h"
#include "model/User.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// The five values every settings save sends together; none is ever left out.
struct SettingsUpdate {
    QString name;
    bool fixPunctuation = true;
    QStringList rememberWords;
    QString language;
    QString about;

    bool operator==(const SettingsUpdate &) const = default;
};

// What the account and team settings change on the service. Every operation is one request; its
// failure (`APIError`, or `TransportError` when the exchange itself fails) reaches the caller
// unchanged and nothing is retried. Main thread only.
class SettingsServiceProtocol {
public:
    virtual ~SettingsServiceProtocol() = default;

    // The whole account as the service now has it.
    virtual QCoro::Task<User> updateSettings(SettingsUpdate update) = 0;
    // Without a current password the account has none yet and `firstTime` is true. Gives the
    // service's message.
    virtual QCoro::Task<QString> changePassword(
        std::optional<QString> currentPassword, QString newPassword, QString confirmation, bool firstTime)
        = 0;
    // The first step of an e-mail change: the service mails a code to the new address.
    virtual QCoro::Task<QString> requestEmailChange(QString email, std::optional<QString> password) = 0;
    // The second step, with the code from the new address, kept as text so leading zeros stay.
    virtual QCoro::Task<QString> confirmEmailChange(QString email, QString otp, std::optional<QString> password) = 0;
    virtual QCoro::Task<TeamCreateResponse> createTeam(QString name) = 0;
    virtual QCoro::Task<TeamCanInviteResponse> canInviteToTeam(QString email) = 0;
    virtual QCoro::Task<TeamInviteMembersResponse> inviteTeamMembers(QStringList emails) = 0;
    // `teamId` is the team's ulid.
    virtual QCoro::Task<Team> updateTeamName(QString teamId, QString name) = 0;
    virtual QCoro::Task<Team> uploadTeamIcon(QString teamId, QByteArray imageData, QString fileName, QString mimeType)
        = 0;
    // The address of the new picture.
    virtual QCoro::Task<QString> uploadProfilePicture(QByteArray imageData, QString fileName, QString mimeType) = 0;
};

} // namespace kestrelune
