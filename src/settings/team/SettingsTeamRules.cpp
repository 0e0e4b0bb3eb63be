#include "settings/team/SettingsTeamRules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {

bool SettingsTeamRules::isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(u"^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}$"_s);
    return pattern.match(text).hasMatch();
}

QStringList SettingsTeamRules::normalizedInviteEmails(const QStringList &emails)
{
    QStringList result;
    for (const QString &entry : emails) {
        const QString address = entry.trimmed().toLower();
        if (isValidEmail(address) && !result.contains(address)) {
            result.append(address);
        }
    }
    return result;
}

QStringList SettingsTeamRules::committedInviteEmails(const QStringList &emails, const QString &typedText)
{
    QStringList list = emails;
    static const QRegularExpression separators(u"[,\\n]"_s);
    for (const QString &piece : typedText.split(separators, Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            list.append(trimmed);
        }
    }
    return normalizedInviteEmails(list);
}

QList<TeamMember> SettingsTeamRules::displayedTeamMembers(const Team &team, const User &currentUser)
{
    if (team.members && !team.members->isEmpty()) {
        return *team.members;
    }
    return { TeamMember { currentUser.id, currentUser.name, currentUser.email, currentUser.photoUrl } };
}

QList<TeamMember> SettingsTeamRules::filteredTeamMembers(
    const QList<TeamMember> &displayedMembers, const QString &searchText)
{
    const QString query = searchText.trimmed();
    if (query.isEmpty()) {
        return displayedMembers;
    }
    QList<TeamMember> result;
    for (const TeamMember &member : displayedMembers) {
        if (member.displayName().contains(query, Qt::CaseInsensitive)
            || member.email.contains(query, Qt::CaseInsensitive)) {
            result.append(member);
        }
    }
    return result;
}

QList<TeamInvite> SettingsTeamRules::filteredPendingInvites(const Team &team, const QString &searchText)
{
    QList<TeamInvite> invites = team.pendingInvites.value_or(QList<TeamInvite>());
    const QString query = searchText.trimmed();
    if (query.isEmpty()) {
        return invites;
    }
    QList<TeamInvite> result;
    for (const TeamInvite &invite : invites) {
        if (invite.email.contains(query, Qt::CaseInsensitive)) {
            result.append(invite);
        }
    }
    return result;
}

Team SettingsTeamRules::mergedTeam(const Team &answer, const Team &previous)
{
    Team merged = answer;
    if (!merged.members) {
        merged.members = previous.members;
    }
    if (!merged.pendingInvites) {
        merged.pendingInvites = previous.pendingInvites;
    }
    return merged;
}

} // namespace kestrelune
