#pragma once

#include "model/Team.h"
#include "model/User.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrelune {

// The rules of the team tab that need no screen: the invite address lists, the member and invitation
// search, and how a team the service returns replaces the one shown. "Trimmed" removes white space and
// line breaks at both ends.
struct SettingsTeamRules {
    // The whole text is an address: letters, digits and . _ % + - before one "@", a domain of letters,
    // digits, dots and hyphens, and a final part of 2 to 64 ASCII letters.
    [[nodiscard]] static bool isValidEmail(const QString &text);
    // Every entry trimmed and in lower case, only valid addresses, each once where it first stood.
    [[nodiscard]] static QStringList normalizedInviteEmails(const QStringList &emails);
    // The typed text split at commas and line feeds, its trimmed pieces appended to the list, the whole
    // list normalised. The caller empties the typed text.
    [[nodiscard]] static QStringList committedInviteEmails(const QStringList &emails, const QString &typedText);

    // The team's members when it has some; else only the current user, since a team whose list has not
    // been delivered still has its creator.
    [[nodiscard]] static QList<TeamMember> displayedTeamMembers(const Team &team, const User &currentUser);
    // The members whose display name, or else whose e-mail, contains the trimmed search text, ignoring
    // case; all of them for a blank search.
    [[nodiscard]] static QList<TeamMember> filteredTeamMembers(
        const QList<TeamMember> &displayedMembers, const QString &searchText);
    // The invitations whose address contains the trimmed search text; all for a blank search.
    [[nodiscard]] static QList<TeamInvite> filteredPendingInvites(const Team &team, const QString &searchText);

    // The answer's team, keeping the member and invitation lists of the team it replaces where the
    // answer leaves them out.
    [[nodiscard]] static Team mergedTeam(const Team &answer, const Team &previous);
};

} // namespace kestrelune
