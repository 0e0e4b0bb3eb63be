/*
 * Answers the account part of the API: signing in and out, passwords, e-mail changes, profile
 * settings and teams. Each handler compares path and method with its routes in turn, throws
 * DevServiceError to refuse, and ends in 404 when nothing fits. Sign-in and e-mail change take two
 * requests; the code between them waits in m_codes or m_emailChanges under the session token, so
 * both requests must carry the same token. Those codes are lost on a restart, while users,
 * sessions and teams go through the store.
 */
#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"

#include "settings/team/SettingsTeamRules.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// Draws from 0 to 999999 and pads with zeros, so 42 becomes "000042". Codes are kept and compared
// as text, which makes the leading zeros count.
QString sixDigitCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
}

// Wrong tries allowed per code. The count goes 5, 4, 3, 2, 1 and the fifth wrong try brings it to
// 0, which erases the code; after that even the right one is refused until a new code is
// requested.
constexpr int codeAttempts = 5;

} // namespace

// The path still holds its first segment here, so routes read "settings/email/change" or
// "profile/profile_picture". The caller has already passed the verified-session check in
// answerApi().
HttpResponse DevService::answerSettings(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QString route = path.join(u'/');
    if (route == u"settings"_s && request.method == "PATCH") {
        const QJsonObject body = jsonBody(request);
        const QString name = requiredText(body, u"name"_s).trimmed();
        if (name.isEmpty()) {
            throw DevServiceError(422, u"The name field is required."_s);
        }
        // The saved object is built from this body alone, with nothing carried over from earlier
        // settings, so a missing field has to be refused or its old value would be lost.
        if (!body.value(u"fix_punctuation"_s).isBool() || !body.value(u"remember_words"_s).isArray()
            || !body.value(u"language"_s).isString() || !body.value(u"about"_s).isString()) {
            throw DevServiceError(422, u"Every setting must be sent."_s);
        }
        // Only these four keys are copied, so anything else in the body is not stored. The name is
        // passed separately, as it is not part of the settings object.
        const QJsonObject settings { { u"language"_s, body.value(u"language"_s) },
            { u"fix_punctuation"_s, body.value(u"fix_punctuation"_s) },
            { u"remember_words"_s, body.value(u"remember_words"_s) }, { u"about"_s, body.value(u"about"_s) } };
        m_store.saveSettings(caller.session.userId, name, settings);
        return HttpResponse::json(userJSON(caller.session.userId, true));
    }
    // The trailing slash of the picture's path is kept by the app and ignored here.
    if (route == u"profile/profile_picture"_s && request.method == "POST") {
        const QByteArray image = formParts(request).value(u"image"_s);
        // A JPEG file starts with the bytes FF D8. An empty or absent image part fails the same
        // test and gets the same 422.
        if (!image.startsWith("\xFF\xD8")) {
            throw DevServiceError(422, u"The image must be a JPEG file."_s);
        }
        QDir().mkpath(m_store.picturesFolder());
        // A random name keeps client text out of the file system and gives each upload an address
        // of its own.
        const QString fileName = randomHex(16) + u".jpg"_s;
        QFile out(m_store.picturesFolder() + u'/' + fileName);
        // A short write counts as a failure, and the profile is pointed at the new file only after
        // this check.
        if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size()) {
            throw DevServiceError(500, u"The picture could not be stored."_s);
        }
        m_store.savePhotoFile(caller.session.userId, fileName);
        return HttpResponse::json(
            QJsonObject { { u"photo_url"_s, webAppURL().toString() + u"/pictures/"_s + fileName } });
    }
    if ((route == u"settings/email/change"_s || route == u"settings/email/update"_s) && request.method == "PATCH") {
        return answerEmailChange(request, route, caller);
    }
    throw DevServiceError(404, u"Not found."_s);
}

// Serves both steps: "change" sends a code to the new address, "update" confirms it. The password
// is asked for in both, unless the account has none.
HttpResponse DevService::answerEmailChange(const RecordedRequest &request, const QString &route, const Caller &caller)
{
    const QJsonObject body = jsonBody(request);
    const QString email = requiredText(body, u"email"_s).trimmed();
    // An account with a password proves it is its owner's.
    if (m_store.hasPassword(caller.session.userId)
        && !m_store.passwordMatches(caller.session.userId, body.value(u"password"_s).toString())) {
        throw DevServiceError(422, u"The password is incorrect."_s);
    }
    if (route == u"settings/email/change"_s) {
        if (!email.contains(u'@')) {
            throw DevServiceError(422, u"The email must be a valid email address."_s);
        }
        if (m_store.userByEmail(email)) {
            throw DevServiceError(422, u"The email has already been taken."_s);
        }
        const QString code = sixDigitCode();
        // A repeated request from the same session replaces the waiting entry, so only the newest
        // code and address can be confirmed.
        m_emailChanges.insert(caller.token, { email, code, codeAttempts });
        print(u"E-mail change code for "_s + email + u": "_s + code);
        return message(u"A verification code was sent to "_s + email + u"."_s);
    }
    auto pending = m_emailChanges.find(caller.token);
    // The order matters: the end test guards the two that read the entry. The address must be the
    // one the code was made for, apart from case, so a code for one address cannot confirm
    // another.
    if (pending == m_emailChanges.end() || pending->email.compare(email, Qt::CaseInsensitive) != 0
        || requiredText(body, u"otp"_s) != pending->code) {
        // A wrong address costs a try just as a wrong code does.
        if (pending != m_emailChanges.end() && --pending->attemptsLeft <= 0) {
            m_emailChanges.erase(pending);
        }
        throw DevServiceError(422, u"The code is invalid or has expired."_s);
    }
    // The entry goes before the last check, so a code is used up even when the address turns out
    // to be taken.
    m_emailChanges.erase(pending);
    // Checked again because another account may have taken the address between the two steps.
    if (m_store.userByEmail(email)) {
        throw DevServiceError(422, u"The email has already been taken."_s);
    }
    m_store.setEmail(caller.session.userId, email);
    return message(u"Your email has been changed."_s);
}

// The path comes without its "team" segment: "new", "can-invite" and "invite-members" are fixed
// routes, while PATCH on a single segment and POST on "icon" take a team's ulid first.
HttpResponse DevService::answerTeam(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const qint64 userId = caller.session.userId;
    if (path == QStringList { u"new"_s } && request.method == "POST") {
        const QString name = requiredText(jsonBody(request), u"name"_s).trimmed();
        if (name.isEmpty()) {
            throw DevServiceError(422, u"The name field is required."_s);
        }
        if (m_store.teamOfUser(userId)) {
            throw DevServiceError(422, u"You already belong to a team."_s);
        }
        const StoredTeam team = m_store.createTeam(userId, name);
        return HttpResponse::json(QJsonObject { { u"message"_s, u"Team created."_s }, { u"team"_s, teamJSON(team) } });
    }
    if (path == QStringList { u"can-invite"_s } && request.method == "POST") {
        const QString email = requiredText(jsonBody(request), u"email"_s).trimmed().toLower();
        // An empty refusal means the person can be invited. The tests run from general to specific
        // and the first that fits gives the message. A refusal is still a normal answer with
        // can_invite false, not an error status.
        QString refusal;
        const std::optional<StoredUser> invitee = m_store.userByEmail(email);
        const std::optional<StoredUser> self = m_store.user(userId);
        if (!SettingsTeamRules::isValidEmail(email)) {
            refusal = u"Enter a valid email address."_s;
        } else if (self && self->email.compare(email, Qt::CaseInsensitive) == 0) {
            refusal = u"You are already in your team."_s;
        } else if (invitee && m_store.teamOfUser(invitee->id)) {
            refusal = u"This person already belongs to a team."_s;
        } else if (m_store.isInvited(email)) {
            refusal = u"This person has already been invited."_s;
        }
        return HttpResponse::json(
            QJsonObject { { u"email"_s, email }, { u"can_invite"_s, refusal.isEmpty() }, { u"message"_s, refusal } });
    }
    if (path == QStringList { u"invite-members"_s } && request.method == "POST") {
        const std::optional<StoredTeam> team = m_store.teamOfUser(userId);
        if (!team || team->ownerId != userId) {
            throw DevServiceError(403, u"Only the team's owner can invite members."_s);
        }
        const QJsonValue emails = jsonBody(request).value(u"emails"_s);
        if (!emails.isArray() || emails.toArray().isEmpty()) {
            throw DevServiceError(422, u"The emails field is required."_s);
        }
        // Compared in lower case, so an address that already belongs to a member is skipped
        // without an error, however it was typed.
        QStringList members;
        for (const StoredUser &member : m_store.teamMembers(team->ulid)) {
            members.append(member.email.toLower());
        }
        for (const QJsonValue &value : emails.toArray()) {
            const QString email = value.toString().trimmed().toLower();
            if (!SettingsTeamRules::isValidEmail(email)) {
                throw DevServiceError(422, u"Enter valid email addresses."_s);
            }
            if (!members.contains(email)) {
                m_store.addTeamInvite(team->ulid, email);
            }
        }
        return HttpResponse::json(QJsonObject {
            { u"message"_s, u"Invitations sent."_s }, { u"team"_s, teamJSON(*m_store.team(team->ulid)) } });
    }
    if (path.size() == 1 && request.method == "PATCH") {
        // Ownership is settled before the body is read, so someone else's team answers 403 even
        // when the name is missing.
        const StoredTeam team = ownedTeam(path[0], caller);
        const QString name = requiredText(jsonBody(request), u"name"_s).trimmed();
        if (name.isEmpty()) {
            throw DevServiceError(422, u"The name field is required."_s);
        }
        m_store.renameTeam(team.ulid, name);
        // The rename answers with the team alone, without its lists.
        QJsonObject answer = teamJSON(*m_store.team(team.ulid));
        answer.remove(u"members"_s);
        answer.remove(u"pending_invites"_s);
        return HttpResponse::json(answer);
    }
    if (path.size() == 2 && path[1] == u"icon"_s && request.method == "POST") {
        const StoredTeam team = ownedTeam(path[0], caller);
        const QByteArray image = formParts(request).value(u"icon"_s);
        if (!image.startsWith("\xFF\xD8")) {
            throw DevServiceError(422, u"The icon must be a JPEG file."_s);
        }
        QDir().mkpath(m_store.picturesFolder());
        const QString fileName = randomHex(16) + u".jpg"_s;
        QFile out(m_store.picturesFolder() + u'/' + fileName);
        if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size()) {
            throw DevServiceError(500, u"The icon could not be stored."_s);
        }
        m_store.setTeamIcon(team.ulid, fileName);
        // The team is read again because the local copy was taken before the icon was set.
        return HttpResponse::json(teamJSON(*m_store.team(team.ulid)));
    }
    throw DevServiceError(404, u"Not found."_s);
}

// Tells an unknown team (404) from one that belongs to someone else (403), and returns a copy that
// does not follow later changes in the store.
StoredTeam DevService::ownedTeam(const QString &ulid, const Caller &caller)
{
    const std::optional<StoredTeam> team = m_store.team(ulid);
    if (!team) {
        throw DevServiceError(404, u"Team not found."_s);
    }
    if (team->ownerId != caller.session.userId) {
        throw DevServiceError(403, u"Only the team's owner can change the team."_s);
    }
    return *team;
}

// Members and invites are fetched from the store on each call, so the answer reflects changes made
// just before it. Picture addresses are built from webAppURL() and so carry the port actually in
// use; a team or member without a picture leaves the field unset.
QJsonObject DevService::teamJSON(const StoredTeam &stored)
{
    Team team;
    team.ulid = stored.ulid;
    team.name = stored.name;
    team.userId = stored.ownerId;
    if (stored.iconFile) {
        team.icon = webAppURL().toString() + u"/pictures/"_s + *stored.iconFile;
    }
    QList<TeamMember> members;
    for (const StoredUser &user : m_store.teamMembers(stored.ulid)) {
        const std::optional<QString> photo = m_store.profile(user.id).photoFile;
        members.append(TeamMember { user.id, user.name, user.email,
            photo ? std::optional(webAppURL().toString() + u"/pictures/"_s + *photo) : std::nullopt });
    }
    team.members = members;
    QList<TeamInvite> invites;
    for (const StoredTeamInvite &invite : m_store.teamInvites(stored.ulid)) {
        invites.append(TeamInvite { invite.id, invite.ulid, invite.email });
    }
    team.pendingInvites = invites;
    return team.toJSON();
}

// Reached without a session check, so each branch that needs a session calls caller() itself.
// Passing true lets in a session that still waits for its code.
HttpResponse DevService::answerAuth(const RecordedRequest &request, const QStringList &path)
{
    const QString route = path.join(u'/');
    const QJsonObject body = jsonBody(request);
    if (route == u"check-email"_s && request.method == "POST") {
        const bool exists = m_store.userByEmail(requiredText(body, u"email"_s)).has_value();
        return HttpResponse::json(QJsonObject { { u"exists"_s, exists } });
    }
    if ((route == u"register"_s || route == u"login"_s) && request.method == "POST") {
        const QString email = requiredText(body, u"email"_s);
        const QString password = requiredText(body, u"password"_s);
        std::optional<StoredUser> user = m_store.userByEmail(email);
        if (route == u"register"_s) {
            if (user) {
                throw DevServiceError(422, u"The email has already been taken."_s);
            }
            // Both branches leave user set for the code below: registering fills it here, and a
            // login with an unknown address is refused before user->id is read.
            user = m_store.createUser(email, requiredText(body, u"name"_s), password);
        } else if (!user || !m_store.passwordMatches(user->id, password)) {
            throw DevServiceError(422, u"These credentials do not match our records."_s);
        }
        // Every sign-in is confirmed by a code, so the answer asks for verification.
        const QString token = m_store.createSession(user->id, false);
        return HttpResponse::json(QJsonObject {
            { u"authorisation"_s, QJsonObject { { u"token"_s, token } } }, { u"user"_s, userJSON(user->id, false) } });
    }
    if (route == u"verify-email"_s && request.method == "POST") {
        const Caller who = caller(request, true);
        const std::optional<StoredUser> user = m_store.user(who.session.userId);
        // The presence of "otp" picks the step: without it a new code is sent, with it the code is
        // checked.
        if (!body.contains(u"otp"_s)) {
            sendCode(who.token, user ? user->email : QString());
            return HttpResponse::json(
                QJsonObject { { u"message"_s, u"A sign-in code was sent."_s }, { u"otp_generated"_s, true } });
        }
        auto pending = m_codes.find(who.token);
        // The code must come as a JSON string. A number such as 123456 turns into an empty string
        // here and counts as a wrong try.
        if (pending == m_codes.end() || body.value(u"otp"_s).toString() != pending->first) {
            if (pending != m_codes.end() && --pending->second <= 0) {
                m_codes.erase(pending);
            }
            throw DevServiceError(422, u"The code is invalid or has expired."_s);
        }
        // Erased on success, so a code works once.
        m_codes.erase(pending);
        m_store.verifySession(who.token);
        return message(u"Your e-mail is verified."_s);
    }
    if (route == u"me"_s && request.method == "GET") {
        // Open to unverified sessions, so the app can read from the answer whether the code is
        // still due.
        const Caller who = caller(request, true);
        return HttpResponse::json(userJSON(who.session.userId, who.session.verified));
    }
    if (route == u"logout"_s && request.method == "POST") {
        const Caller who = caller(request, true);
        // Codes waiting under this token go with the session, since no later request could confirm
        // them.
        m_codes.remove(who.token);
        m_emailChanges.remove(who.token);
        m_store.removeSession(who.token);
        return message(u"Signed out."_s);
    }
    if (route == u"change-password"_s && request.method == "POST") {
        const Caller who = caller(request);
        const QString password = requiredText(body, u"new_password"_s);
        if (password != requiredText(body, u"confirm_password"_s)) {
            throw DevServiceError(422, u"The password confirmation does not match."_s);
        }
        // The size counts UTF-16 units, so a character outside the basic plane, such as an emoji,
        // counts as two.
        if (password.size() < 6) {
            throw DevServiceError(422, u"The password must be at least 6 characters."_s);
        }
        // Only an account whose password nobody knows may set one without the current password.
        if (m_store.hasPassword(who.session.userId)
            && !m_store.passwordMatches(who.session.userId, requiredText(body, u"old_password"_s))) {
            throw DevServiceError(422, u"The current password is incorrect."_s);
        }
        m_store.setPassword(who.session.userId, password);
        return message(u"Your password has been changed."_s);
    }
    if (route == u"reset-password"_s && request.method == "POST") {
        // Called only for its check of the field; the value is not used.
        requiredText(body, u"email"_s);
        return message(u"The local service sends no e-mail: sign in with a new account or your password."_s);
    }
    if (route == u"realtime-proxy-token"_s && request.method == "GET") {
        // Called only for its refusal: without a verified session it throws and no token is made.
        caller(request);
        const QString token = randomHex(32);
        // adoptConnection() looks the token up here and removes it on first use. The set is in
        // memory, so a restart voids tokens not yet used.
        m_proxyTokens.insert(token);
        return HttpResponse::json(QJsonObject { { u"token"_s, token } });
    }
    if (path.size() == 2 && path.first() == u"redirect"_s && request.method == "GET") {
        // Every provider signs in through the local page.
        return HttpResponse::of(302).withHeader("Location", "/login?" + request.rawQuery);
    }
    throw DevServiceError(404, u"Not found."_s);
}

// Replaces an earlier code of the same session and restores the full number of tries. The code
// goes to the console output through print(), where the person running the service reads it.
void DevService::sendCode(const QString &token, const QString &email)
{
    const QString code = sixDigitCode();
    m_codes.insert(token, { code, codeAttempts });
    print(u"Sign-in code for "_s + email + u": "_s + code);
}

} // namespace kestrelune::devservice
