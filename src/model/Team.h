#pragma once

#include "foundation/JSONDecoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// One person in a team; `id` is that person's user id.
struct TeamMember {
    qint64 id = 0;
    std::optional<QString> name;
    QString email;
    std::optional<QString> photoUrl;

    [[nodiscard]] static TeamMember decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    // The trimmed name, or the readable name made from the e-mail when the name is blank or absent.
    [[nodiscard]] QString displayName() const;
    bool operator==(const TeamMember &) const = default;
};

// A readable name from an address: the first non-empty piece before an "@" (else the whole text), split
// at ".", "_" and "-", each piece with its first character upper-cased, joined by blanks. jane.doe
// reads Jane Doe.
[[nodiscard]] QString displayNameFromEmail(const QString &email);

// An invitation nobody has accepted yet.
struct TeamInvite {
    qint64 id = 0;
    QString ulid;
    QString email;

    [[nodiscard]] static TeamInvite decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const TeamInvite &) const = default;
};

// The user's team, identified by `ulid`. An absent member or invitation list stays distinct from an
// empty one, in both directions, because the cached user must read back unchanged.
struct Team {
    QString ulid;
    QString name;
    // The owner's user id.
    qint64 userId = 0;
    std::optional<QString> icon;
    std::optional<QList<TeamMember>> members;
    std::optional<QList<TeamInvite>> pendingInvites;

    [[nodiscard]] static Team decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const Team &) const = default;
};

// Answer of creating a team.
struct TeamCreateResponse {
    QString message;
    Team team;

    [[nodiscard]] static TeamCreateResponse decode(const JSONObjectReader &reader);
    bool operator==(const TeamCreateResponse &) const = default;
};

// Answer of asking whether an address may be invited.
struct TeamCanInviteResponse {
    QString email;
    bool canInvite = false;
    QString message;

    [[nodiscard]] static TeamCanInviteResponse decode(const JSONObjectReader &reader);
    bool operator==(const TeamCanInviteResponse &) const = default;
};

// Answer of sending invitations. The service answers either with the bare team or with an object
// holding "message" and "team"; the bare team is tried first.
struct TeamInviteMembersResponse {
    std::optional<QString> message;
    std::optional<Team> team;

    [[nodiscard]] static TeamInviteMembersResponse decode(const JSONDecoder &decoder);
    bool operator==(const TeamInviteMembersResponse &) const = default;
};

} // namespace kestrelune
