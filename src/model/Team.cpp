#include "model/Team.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

TeamMember TeamMember::decode(const JSONObjectReader &reader)
{
    TeamMember member;
    member.id = reader.required<qint64>(u"id");
    member.name = reader.optional<QString>(u"name");
    member.email = reader.required<QString>(u"email");
    member.photoUrl = reader.optional<QString>(u"photo_url");
    return member;
}

QString TeamMember::displayName() const
{
    const QString trimmed = name.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? displayNameFromEmail(email) : trimmed;
}

QString displayNameFromEmail(const QString &email)
{
    QStringView local(email);
    for (QStringView piece : QStringView(email).split(u'@', Qt::SkipEmptyParts)) {
        local = piece;
        break;
    }
    QString result;
    result.reserve(local.size() + 4);
    qsizetype start = 0;
    // Hand-split: the member search calls this for every member on every keystroke.
    for (qsizetype index = 0; index <= local.size(); ++index) {
        if (index < local.size() && local[index] != u'.' && local[index] != u'_' && local[index] != u'-') {
            continue;
        }
        const QStringView piece = local.sliced(start, index - start);
        start = index + 1;
        if (piece.isEmpty()) {
            continue;
        }
        if (!result.isEmpty()) {
            result += u' ';
        }
        // The whole upper-case mapping of the first character: one character may become several.
        const qsizetype firstLength = piece.front().isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        result += piece.first(firstLength).toString().toUpper();
        result += piece.sliced(firstLength);
    }
    return result;
}

QJsonObject TeamMember::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"name"_s, name)
        .add(u"email"_s, email)
        .add(u"photo_url"_s, photoUrl)
        .object();
}

TeamInvite TeamInvite::decode(const JSONObjectReader &reader)
{
    TeamInvite invite;
    invite.id = reader.required<qint64>(u"id");
    invite.ulid = reader.required<QString>(u"ulid");
    invite.email = reader.required<QString>(u"email");
    return invite;
}

QJsonObject TeamInvite::toJSON() const
{
    return JSONObjectBuilder().add(u"id"_s, id).add(u"ulid"_s, ulid).add(u"email"_s, email).object();
}

Team Team::decode(const JSONObjectReader &reader)
{
    Team team;
    team.ulid = reader.required<QString>(u"ulid");
    team.name = reader.required<QString>(u"name");
    team.userId = reader.required<qint64>(u"user_id");
    team.icon = reader.optional<QString>(u"icon");
    team.members = reader.optional<QList<TeamMember>>(u"members");
    team.pendingInvites = reader.optional<QList<TeamInvite>>(u"pending_invites");
    return team;
}

QJsonObject Team::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"ulid"_s, ulid)
        .add(u"name"_s, name)
        .add(u"user_id"_s, userId)
        .add(u"icon"_s, icon)
        .add(u"members"_s, members)
        .add(u"pending_invites"_s, pendingInvites)
        .object();
}

TeamCreateResponse TeamCreateResponse::decode(const JSONObjectReader &reader)
{
    TeamCreateResponse response;
    response.message = reader.required<QString>(u"message");
    response.team = reader.required<Team>(u"team");
    return response;
}

TeamCanInviteResponse TeamCanInviteResponse::decode(const JSONObjectReader &reader)
{
    TeamCanInviteResponse response;
    response.email = reader.required<QString>(u"email");
    response.canInvite = reader.required<bool>(u"can_invite");
    response.message = reader.required<QString>(u"message");
    return response;
}

TeamInviteMembersResponse TeamInviteMembersResponse::decode(const JSONDecoder &decoder)
{
    try {
        return TeamInviteMembersResponse { std::nullopt, decoder.decode<Team>() };
    } catch (const DecodingError &) {
        // Not a bare team: the wrapped shape decides, and its failure is the one worth reporting.
    }
    const JSONObjectReader reader = decoder.object();
    TeamInviteMembersResponse response;
    response.message = reader.optional<QString>(u"message");
    response.team = reader.optional<Team>(u"team");
    return response;
}

} // namespace kestrelune
