#include "DevService.h"

#include "DevServiceError.h"
#include "NoteAnswer.h"
#include "NoteDigest.h"
#include "StreamTranscriber.h"

#include "askai/service/AIChatRecords.h"
#include "model/AICreationResponse.h"
#include "model/CreateRecordingResponse.h"
#include "model/Dictation.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "model/User.h"
#include "settings/team/SettingsTeamRules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

using test::HttpResponse;
using test::RecordedRequest;

constexpr int recordingsPerPage = 20;
constexpr int codeAttempts = 5;

HttpResponse message(const QString &text, int status = 200)
{
    return HttpResponse::json(QJsonObject { { u"message"_s, text } }, status);
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

QString bearerToken(const RecordedRequest &request)
{
    const QByteArray header = request.headers.value("Authorization");
    if (!header.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(header.mid(7)).trimmed();
}

QJsonObject jsonBody(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QString requiredText(const QJsonObject &body, const QString &key)
{
    const QString value = body.value(key).toString().trimmed();
    if (value.isEmpty()) {
        throw DevServiceError(422, u"The "_s + key + u" field is required."_s);
    }
    return value;
}

// The parts of a multipart/form-data body by name, as bytes (a file part is binary).
QHash<QString, QByteArray> formParts(const RecordedRequest &request)
{
    static const QRegularExpression boundaryPattern(u"boundary=\"?([^\";]+)\"?"_s);
    static const QRegularExpression namePattern(u"name=\"([^\"]*)\""_s);
    const auto match = boundaryPattern.match(QString::fromLatin1(request.headers.value("Content-Type")));
    if (!match.hasMatch()) {
        throw DevServiceError(422, u"A form body is required."_s);
    }
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    QHash<QString, QByteArray> fields;
    qsizetype position = request.body.indexOf(delimiter);
    while (position >= 0) {
        const qsizetype start = position + delimiter.size();
        const qsizetype next = request.body.indexOf(delimiter, start);
        if (next < 0) {
            break;
        }
        const QByteArray part = request.body.mid(start, next - start);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QString headers = QString::fromUtf8(part.left(headerEnd));
            const auto name = namePattern.match(headers);
            if (name.hasMatch()) {
                QByteArray value = part.mid(headerEnd + 4);
                if (value.endsWith("\r\n")) {
                    value.chop(2);
                }
                fields.insert(name.captured(1), value);
            }
        }
        position = next;
    }
    return fields;
}

// The text fields of a multipart/form-data body by name.
QHash<QString, QString> formFields(const RecordedRequest &request)
{
    QHash<QString, QString> fields;
    const QHash<QString, QByteArray> parts = formParts(request);
    for (auto part = parts.begin(); part != parts.end(); ++part) {
        fields.insert(part.key(), QString::fromUtf8(part.value()));
    }
    return fields;
}

QString htmlPage(const QString &title, const QString &body)
{
    return u"<!doctype html><html><head><meta charset=\"utf-8\"><title>"_s + title.toHtmlEscaped()
        + u"</title><style>body{font-family:sans-serif;max-width:26em;margin:4em auto;line-height:1.5}"
          "input,button{font-size:1em;padding:.4em;margin:.3em 0;width:100%}</style></head><body><h1>"_s
        + title.toHtmlEscaped() + u"</h1>"_s + body + u"</body></html>"_s;
}

HttpResponse html(const QString &page, int status = 200)
{
    return HttpResponse::of(status, page.toUtf8(), "text/html; charset=utf-8");
}

QString hidden(const QString &name, const QString &value)
{
    return u"<input type=\"hidden\" name=\""_s + name + u"\" value=\""_s + value.toHtmlEscaped() + u"\">"_s;
}

qint64 wordCount(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts).size();
}

QByteArray statusEvent(const QString &status, qint64 threadId, qint64 messageId)
{
    return QJsonDocument(
        QJsonObject { { u"status"_s, status }, { u"thread_id"_s, threadId }, { u"message_id"_s, messageId } })
        .toJson(QJsonDocument::Compact);
}

QByteArray contentEvent(const QString &answerSoFar)
{
    return QJsonDocument(QJsonObject { { u"content"_s, answerSoFar } }).toJson(QJsonDocument::Compact);
}

// A thread is named after its first question, cut at a word when long.
QString threadTitle(const QString &question)
{
    constexpr qsizetype longest = 60;
    const QString text = question.simplified();
    if (text.size() <= longest) {
        return text;
    }
    const qsizetype cut = text.lastIndexOf(u' ', longest);
    return text.left(cut > 0 ? cut : longest) + u"…"_s;
}

// Whether the note was made in the period a question asks about ("all_time" and unknown periods take every note).
bool madeInPeriod(const QJsonObject &detail, const QString &period)
{
    const QDateTime made = QDateTime::fromString(detail.value(u"created_at"_s).toString(), Qt::ISODateWithMs);
    const QDateTime current = QDateTime::currentDateTime();
    if (period == u"yesterday"_s) {
        return made.toLocalTime().date() == current.date().addDays(-1);
    }
    if (period == u"last_7_days"_s) {
        return made >= current.addDays(-7);
    }
    if (period == u"last_30_days"_s) {
        return made >= current.addDays(-30);
    }
    return true;
}

QString summaryOf(const QJsonObject &detail)
{
    QStringList parts;
    for (const QJsonValue creation : detail.value(u"creations"_s).toArray()) {
        parts.append(creation.toObject().value(u"markdown_content"_s).toString());
    }
    return parts.join(u'\n');
}

QString sixDigitCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
}

} // namespace

DevService::DevService(DevServiceOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_store(m_options.folder)
    , m_http(nullptr, m_options.port)
    , m_proxy(nullptr, m_options.port == 0 ? quint16(0) : quint16(m_options.port + 1))
    , m_realtimeDatabase(nullptr, m_options.port == 0 ? quint16(0) : quint16(m_options.port + 2))
{
    m_http.setKeepsRequests(false);
    m_realtimeDatabase.http().setKeepsRequests(false);
    m_http.route("*", u"/"_s, test::PathMatch::Prefix).respondWith([this](const RecordedRequest &request) {
        return answer(request);
    });
    connect(&m_proxy, &test::FakeWebSocketServer::newConnection, this, &DevService::adoptConnection);
}

DevService::~DevService() = default;

QUrl DevService::apiRoot() const
{
    return m_http.url(u"/api"_s);
}

QUrl DevService::webAppURL() const
{
    return m_http.baseUrl();
}

QUrl DevService::proxyRoot() const
{
    return m_proxy.url(QString());
}

QUrl DevService::realtimeDatabaseURL() const
{
    return m_realtimeDatabase.url();
}

QList<qint64> DevService::processingStages(qint64 recordingType)
{
    QList<qint64> stages { rawValue(FirebaseRecordingStatus::audioUploaded),
        rawValue(FirebaseRecordingStatus::transcriptGenerationStarted),
        rawValue(FirebaseRecordingStatus::transcriptGenerated), rawValue(FirebaseRecordingStatus::titleGenerated),
        rawValue(FirebaseRecordingStatus::formatTranscriptStarted),
        rawValue(FirebaseRecordingStatus::transcriptFormatted) };
    if (recordingType == recordTypeCode(RecordType::meeting)
        || recordingType == recordTypeCode(RecordType::summarisedNote)) {
        stages.append(rawValue(FirebaseRecordingStatus::summaryGenerated));
    }
    stages.append(rawValue(FirebaseRecordingStatus::processCompleted));
    return stages;
}

HttpResponse DevService::answer(const RecordedRequest &request)
{
    HttpResponse response = route(request);
    // The upload id is what makes an upload address secret.
    QString path = request.path;
    if (path.startsWith(u"/upload/"_s)) {
        path = u"/upload/…"_s;
    }
    Q_EMIT requestAnswered(request.method, path, response.status);
    return response;
}

HttpResponse DevService::route(const RecordedRequest &request)
{
    QStringList path;
    for (const QByteArray &segment : request.rawPath.split('/')) {
        if (!segment.isEmpty()) {
            path.append(QUrl::fromPercentEncoding(segment));
        }
    }
    try {
        if (!path.isEmpty() && path.first() == u"api"_s) {
            return answerApi(request, path.mid(1));
        }
        return answerWeb(request, path);
    } catch (const DevServiceError &error) {
        return message(error.errorDescription(), error.status());
    } catch (const std::exception &error) {
        print(u"Request failed: "_s + QString::fromUtf8(error.what()));
        return message(u"The local service failed."_s, 500);
    }
}

HttpResponse DevService::answerApi(const RecordedRequest &request, const QStringList &path)
{
    if (path.isEmpty()) {
        throw DevServiceError(404, u"Not found."_s);
    }
    if (path.first() == u"auth"_s) {
        return answerAuth(request, path.mid(1));
    }
    const Caller who = caller(request);
    if (path.first() == u"recordings"_s || path.first() == u"recording"_s || path.first() == u"shared-users"_s) {
        return answerRecordings(request, path, who);
    }
    if (path.first() == u"dictations"_s) {
        return answerDictations(request, path.mid(1), who);
    }
    if (path.first() == u"ai-chat-thread"_s) {
        return answerChat(request, path.mid(1), who);
    }
    if (path.first() == u"ai-create"_s && path.size() == 3 && path[2] == u"regenerate"_s && request.method == "POST") {
        return regenerateCreation(path[1], who);
    }
    if (path.first() == u"ai-create"_s && path.size() == 2 && request.method == "POST") {
        return updateCreation(path[1], jsonBody(request), who);
    }
    if (path.first() == u"settings"_s || path.first() == u"profile"_s) {
        return answerSettings(request, path, who);
    }
    if (path.first() == u"team"_s) {
        return answerTeam(request, path.mid(1), who);
    }
    throw DevServiceError(404, u"Not found."_s);
}

HttpResponse DevService::answerSettings(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QString route = path.join(u'/');
    if (route == u"settings"_s && request.method == "PATCH") {
        const QJsonObject body = jsonBody(request);
        const QString name = requiredText(body, u"name"_s).trimmed();
        if (name.isEmpty()) {
            throw DevServiceError(422, u"The name field is required."_s);
        }
        if (!body.value(u"fix_punctuation"_s).isBool() || !body.value(u"remember_words"_s).isArray()
            || !body.value(u"language"_s).isString() || !body.value(u"about"_s).isString()) {
            throw DevServiceError(422, u"Every setting must be sent."_s);
        }
        const QJsonObject settings { { u"language"_s, body.value(u"language"_s) },
            { u"fix_punctuation"_s, body.value(u"fix_punctuation"_s) },
            { u"remember_words"_s, body.value(u"remember_words"_s) }, { u"about"_s, body.value(u"about"_s) } };
        m_store.saveSettings(caller.session.userId, name, settings);
        return HttpResponse::json(userJSON(caller.session.userId, true));
    }
    // The trailing slash of the picture's path is kept by the app and ignored here.
    if (route == u"profile/profile_picture"_s && request.method == "POST") {
        const QByteArray image = formParts(request).value(u"image"_s);
        if (!image.startsWith("\xFF\xD8")) {
            throw DevServiceError(422, u"The image must be a JPEG file."_s);
        }
        QDir().mkpath(m_store.picturesFolder());
        const QString fileName = randomHex(16) + u".jpg"_s;
        QFile out(m_store.picturesFolder() + u'/' + fileName);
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
        m_emailChanges.insert(caller.token, { email, code, codeAttempts });
        print(u"E-mail change code for "_s + email + u": "_s + code);
        return message(u"A verification code was sent to "_s + email + u"."_s);
    }
    auto pending = m_emailChanges.find(caller.token);
    if (pending == m_emailChanges.end() || pending->email.compare(email, Qt::CaseInsensitive) != 0
        || requiredText(body, u"otp"_s) != pending->code) {
        if (pending != m_emailChanges.end() && --pending->attemptsLeft <= 0) {
            m_emailChanges.erase(pending);
        }
        throw DevServiceError(422, u"The code is invalid or has expired."_s);
    }
    m_emailChanges.erase(pending);
    if (m_store.userByEmail(email)) {
        throw DevServiceError(422, u"The email has already been taken."_s);
    }
    m_store.setEmail(caller.session.userId, email);
    return message(u"Your email has been changed."_s);
}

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
        return HttpResponse::json(teamJSON(*m_store.team(team.ulid)));
    }
    throw DevServiceError(404, u"Not found."_s);
}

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

DevService::Caller DevService::caller(const RecordedRequest &request, bool allowUnverified)
{
    const QString token = bearerToken(request);
    const std::optional<StoredSession> session = token.isEmpty() ? std::nullopt : m_store.session(token);
    if (!session) {
        throw DevServiceError(401, u"Unauthenticated."_s);
    }
    if (!session->verified && !allowUnverified) {
        throw DevServiceError(403, u"Enter the code sent to your e-mail first."_s);
    }
    return Caller { token, *session };
}

QJsonObject DevService::userJSON(qint64 userId, bool verified)
{
    const std::optional<StoredUser> stored = m_store.user(userId);
    if (!stored) {
        throw DevServiceError(401, u"Unauthenticated."_s);
    }
    User user;
    user.id = stored->id;
    user.name = stored->name;
    user.email = stored->email;
    user.isPasswordSet = m_store.hasPassword(userId);
    user.isEmailVerified = verified;
    user.isNewUser = false;
    user.createdAt = stored->createdAt;
    user.settings = UserSettings { u"en"_s, true, QStringList(), std::nullopt, std::nullopt };
    const StoredProfile profile = m_store.profile(userId);
    if (!profile.settings.isEmpty()) {
        user.settings = decodeJSON<UserSettings>(QJsonDocument(profile.settings).toJson(QJsonDocument::Compact));
    }
    if (profile.photoFile) {
        user.photoUrl = webAppURL().toString() + u"/pictures/"_s + *profile.photoFile;
    }
    QJsonObject json = user.toJSON();
    if (const std::optional<StoredTeam> team = m_store.teamOfUser(userId)) {
        json.insert(u"team"_s, teamJSON(*team));
    }
    return json;
}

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
        if (!body.contains(u"otp"_s)) {
            sendCode(who.token, user ? user->email : QString());
            return HttpResponse::json(
                QJsonObject { { u"message"_s, u"A sign-in code was sent."_s }, { u"otp_generated"_s, true } });
        }
        auto pending = m_codes.find(who.token);
        if (pending == m_codes.end() || body.value(u"otp"_s).toString() != pending->first) {
            if (pending != m_codes.end() && --pending->second <= 0) {
                m_codes.erase(pending);
            }
            throw DevServiceError(422, u"The code is invalid or has expired."_s);
        }
        m_codes.erase(pending);
        m_store.verifySession(who.token);
        return message(u"Your e-mail is verified."_s);
    }
    if (route == u"me"_s && request.method == "GET") {
        const Caller who = caller(request, true);
        return HttpResponse::json(userJSON(who.session.userId, who.session.verified));
    }
    if (route == u"logout"_s && request.method == "POST") {
        const Caller who = caller(request, true);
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
        requiredText(body, u"email"_s);
        return message(u"The local service sends no e-mail: sign in with a new account or your password."_s);
    }
    if (route == u"realtime-proxy-token"_s && request.method == "GET") {
        caller(request);
        const QString token = randomHex(32);
        m_proxyTokens.insert(token);
        return HttpResponse::json(QJsonObject { { u"token"_s, token } });
    }
    if (path.size() == 2 && path.first() == u"redirect"_s && request.method == "GET") {
        // Every provider signs in through the local page.
        return HttpResponse::of(302).withHeader("Location", "/login?" + request.rawQuery);
    }
    throw DevServiceError(404, u"Not found."_s);
}

void DevService::sendCode(const QString &token, const QString &email)
{
    const QString code = sixDigitCode();
    m_codes.insert(token, { code, codeAttempts });
    print(u"Sign-in code for "_s + email + u": "_s + code);
}

StoredRecording DevService::ownedRecording(const QString &id, const Caller &caller)
{
    std::optional<StoredRecording> recording = m_store.recording(id);
    if (!recording || recording->userId != caller.session.userId) {
        throw DevServiceError(404, u"Recording not found."_s);
    }
    return *recording;
}

StoredRecording DevService::createRecording(const Caller &caller, qint64 recordingType, const QJsonObject &extra)
{
    const std::optional<StoredUser> user = m_store.user(caller.session.userId);
    RecordingDetail detail;
    detail.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    detail.recording_id = detail.id;
    detail.transcript = QString();
    detail.status = QString::number(rawValue(FirebaseRecordingStatus::uploadingAudio));
    detail.created_at = now();
    detail.recorded_at = detail.created_at;
    detail.recording_type = recordingType;
    detail.user_id = caller.session.userId;
    detail.user_name = user ? user->name : QString();
    detail.is_processed = false;
    detail.is_published = 0;
    detail.tags = QList<RecordingDetail::Tag>();
    detail.attachments = QList<AttachmentAPI>();
    detail.creations = QList<AICreationResponse>();
    detail.subnotes = QList<Subnote>();
    detail.related_notes = QList<RelatedNote>();
    QJsonObject json = detail.toJSON();
    for (auto field = extra.begin(); field != extra.end(); ++field) {
        json.insert(field.key(), field.value());
    }
    StoredRecording stored { detail.id, caller.session.userId, json, randomHex(16), std::nullopt };
    m_store.saveRecording(stored);
    return stored;
}

QString DevService::newUploadURL(const Caller &caller, const std::optional<QString> &recordingId)
{
    const QString uploadId = randomHex(16);
    m_store.saveUpload(uploadId, caller.session.userId, recordingId);
    return m_http.url(u"/upload/"_s + uploadId).toString();
}

HttpResponse DevService::answerRecordings(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QByteArray &method = request.method;
    const QJsonObject body = jsonBody(request);
    if (path.first() == u"shared-users"_s && path.size() == 2 && method == "GET") {
        ownedRecording(path[1], caller);
        QJsonArray users;
        for (const QString &email : m_store.shares(path[1])) {
            users.append(SharedUser { email, std::nullopt, std::nullopt, u"accepted"_s }.toJSON());
        }
        return HttpResponse::json(QJsonObject { { u"users"_s, users } });
    }
    if (path.first() == u"recording"_s && path.size() == 3 && method == "POST") {
        ownedRecording(path[1], caller);
        if (path[2] == u"share"_s) {
            for (const QJsonValue email : body.value(u"emails"_s).toArray()) {
                m_store.addShare(path[1], email.toString().trimmed().toLower());
            }
            return message(u"Shared."_s);
        }
        if (path[2] == u"revoke"_s) {
            m_store.removeShare(path[1], requiredText(body, u"email"_s).toLower());
            return message(u"Access revoked."_s);
        }
    }
    if (path.first() != u"recordings"_s) {
        throw DevServiceError(404, u"Not found."_s);
    }
    if (path.size() == 1 && method == "GET") {
        const int page = std::max(1, request.query.queryItemValue(u"page"_s).toInt());
        const QString type = request.query.queryItemValue(u"type"_s);
        const QStringList tags = request.query.allQueryItemValues(u"tags[]"_s, QUrl::FullyDecoded);
        QList<QJsonObject> matching;
        for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
            const qint64 recordingType = recording.detail.value(u"recording_type"_s).toInteger(1);
            const bool isMeeting = recordingType == recordTypeCode(RecordType::meeting);
            if ((type == u"memo"_s && isMeeting) || (type == u"meeting"_s && !isMeeting) || !tags.isEmpty()) {
                continue;
            }
            matching.append(recording.detail);
        }
        const qint64 total = matching.size();
        const qint64 lastPage = std::max<qint64>(1, (total + recordingsPerPage - 1) / recordingsPerPage);
        QJsonArray data;
        for (qsizetype i = qsizetype(page - 1) * recordingsPerPage;
             i < std::min<qsizetype>(total, qsizetype(page) * recordingsPerPage); ++i) {
            data.append(matching[i]);
        }
        const QString base = apiRoot().toString() + u"/recordings?page="_s;
        PaginatedRecordingsResponse answer;
        answer.links = PaginationLinks { base + u'1', base + QString::number(lastPage),
            page > 1 ? std::optional(base + QString::number(page - 1)) : std::nullopt,
            page < lastPage ? std::optional(base + QString::number(page + 1)) : std::nullopt };
        answer.meta = PaginationMeta { page, lastPage, recordingsPerPage, total };
        QJsonObject json = answer.toJSON();
        json.insert(u"data"_s, data);
        return HttpResponse::json(json);
    }
    if (path.size() == 2 && path[1] == u"all"_s && method == "GET") {
        QJsonArray all;
        for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
            all.append(recording.detail);
        }
        return HttpResponse::json(all);
    }
    if (path.size() == 2 && path[1] == u"new-blank"_s && method == "POST") {
        QJsonObject extra;
        if (body.contains(u"parent_id"_s)) {
            extra.insert(u"parent_id"_s, body.value(u"parent_id"_s));
        }
        const StoredRecording created = createRecording(
            caller, body.value(u"recording_type"_s).toInteger(recordTypeCode(RecordType::note)), extra);
        return HttpResponse::json(QJsonObject { { u"recording"_s, created.detail } });
    }
    if (path.size() == 2 && path[1] == u"signed-url"_s && method == "GET") {
        const QString url = newUploadURL(caller, std::nullopt);
        const QString uploadId = url.section(u'/', -1);
        return HttpResponse::json(SignedUrlResponse { u"Upload address created."_s, url, uploadId }.toJSON());
    }
    if (path.size() == 2 && path[1] == u"new"_s && method == "POST") {
        const QHash<QString, QString> fields = formFields(request);
        const QString uploadId = fields.value(u"upload_id"_s);
        const auto upload = m_store.upload(uploadId);
        if (uploadId.isEmpty() || !upload || upload->first != caller.session.userId) {
            throw DevServiceError(422, u"The upload id is invalid."_s);
        }
        QJsonObject extra { { u"duration"_s, fields.value(u"duration"_s).toLongLong() } };
        if (fields.contains(u"title"_s)) {
            extra.insert(u"title"_s, fields.value(u"title"_s));
        }
        if (fields.contains(u"parent_id"_s)) {
            extra.insert(u"parent_id"_s, fields.value(u"parent_id"_s));
        }
        StoredRecording created
            = createRecording(caller, fields.value(u"recording_type"_s, u"1"_s).toLongLong(), extra);
        const QString uploadedFile = m_store.audioFolder() + u'/' + uploadId + u".m4a"_s;
        if (QFile::exists(uploadedFile)) {
            const QString file = m_store.audioFolder() + u'/' + created.id + u".m4a"_s;
            QFile::rename(uploadedFile, file);
            created.audioFile = file;
            m_store.saveRecording(created);
        }
        const std::optional<StoredUser> user = m_store.user(caller.session.userId);
        CreateRecordingResponse::Recording recording;
        recording.id = created.id;
        recording.recording_id = created.id;
        recording.created_at = created.detail.value(u"created_at"_s).toString();
        recording.updated_at = recording.created_at;
        recording.recorded_at = recording.created_at;
        recording.title = extra.contains(u"title"_s) ? std::optional(fields.value(u"title"_s)) : std::nullopt;
        recording.duration = extra.value(u"duration"_s).toInteger();
        recording.recording_type = created.detail.value(u"recording_type"_s).toInteger();
        recording.user_id = caller.session.userId;
        recording.user_name = user ? user->name : QString();
        recording.firebase_token = QString();
        startProcessing(created.id);
        CreateRecordingResponse answer { u"Recording created."_s, recording, fields.value(u"recording_identifier"_s) };
        return HttpResponse::json(answer.toJSON());
    }
    if (path.size() < 2) {
        throw DevServiceError(404, u"Not found."_s);
    }
    StoredRecording recording = ownedRecording(path[1], caller);
    if (path.size() == 2) {
        if (method == "GET") {
            return HttpResponse::json(recording.detail);
        }
        if (method == "PATCH") {
            for (const QString &key : { u"title"_s, u"transcript"_s, u"note"_s }) {
                if (body.contains(key)) {
                    recording.detail.insert(key, body.value(key));
                }
            }
            if (body.contains(u"transcript_segments"_s)) {
                QStringList texts;
                for (const QJsonValue segment : body.value(u"transcript_segments"_s).toArray()) {
                    texts.append(segment.toObject().value(u"text"_s).toString().trimmed());
                }
                recording.detail.insert(u"transcript"_s, texts.join(u' '));
            }
            m_store.saveRecording(recording);
            return HttpResponse::json(recording.detail);
        }
        if (method == "DELETE") {
            if (recording.audioFile) {
                QFile::remove(*recording.audioFile);
            }
            m_store.removeRecording(recording.id);
            return message(u"Recording deleted."_s);
        }
    }
    const QString action = path[2];
    if (path.size() == 3 && action == u"upload-audio"_s && method == "POST") {
        if (body.contains(u"duration"_s)) {
            recording.detail.insert(u"duration"_s, body.value(u"duration"_s));
        }
        if (body.contains(u"title"_s)) {
            recording.detail.insert(u"title"_s, body.value(u"title"_s));
        }
        if (body.contains(u"transcript_segments"_s)) {
            QStringList texts;
            for (const QJsonValue segment : body.value(u"transcript_segments"_s).toArray()) {
                texts.append(segment.toObject().value(u"text"_s).toString().trimmed());
            }
            recording.detail.insert(u"transcript"_s, texts.join(u' '));
        } else if (body.contains(u"transcript"_s)) {
            recording.detail.insert(u"transcript"_s, body.value(u"transcript"_s));
        }
        m_store.saveRecording(recording);
        return HttpResponse::json(QJsonObject { { u"url"_s, newUploadURL(caller, recording.id) } });
    }
    if (path.size() == 4 && action == u"complete"_s && method == "POST") {
        if (body.contains(u"duration"_s)) {
            recording.detail.insert(u"duration"_s, body.value(u"duration"_s));
            m_store.saveRecording(recording);
        }
        if (path[3] == u"upload"_s) {
            startProcessing(recording.id);
        } else if (path[3] != u"transcript"_s) {
            throw DevServiceError(404, u"Not found."_s);
        }
        return message(u"Recording completed."_s);
    }
    if (path.size() == 3 && action == u"signed-url"_s && method == "GET") {
        if (!recording.audioFile) {
            throw DevServiceError(404, u"The recording has no audio."_s);
        }
        QUrl url = m_http.url(u"/audio/"_s + recording.id);
        url.setQuery(QUrlQuery { { u"key"_s, recording.audioKey } });
        return HttpResponse::json(
            SignedUrlResponse { u"Audio address created."_s, url.toString(), QString() }.toJSON());
    }
    if (path.size() == 3 && action == u"toggle-type"_s && method == "PATCH") {
        const qint64 meeting = recordTypeCode(RecordType::meeting);
        const qint64 current = recording.detail.value(u"recording_type"_s).toInteger(1);
        recording.detail.insert(u"recording_type"_s, current == meeting ? recordTypeCode(RecordType::note) : meeting);
        m_store.saveRecording(recording);
        return message(u"Type changed."_s);
    }
    if (path.size() == 3 && action == u"title"_s && method == "PATCH") {
        digestTranscript(recording, true);
        m_store.saveRecording(recording);
        m_realtimeDatabase.setValue(
            u"/processStatuses/recording/"_s + recording.id, qint64(rawValue(FirebaseRecordingStatus::titleGenerated)));
        return message(u"Title regenerated."_s);
    }
    if (path.size() == 3 && action == u"continue"_s && method == "PATCH") {
        // Speech is recognised live only: the transcript the app sent is the one there is.
        m_realtimeDatabase.setValue(u"/processStatuses/recording/"_s + recording.id,
            qint64(rawValue(FirebaseRecordingStatus::transcriptGenerated)));
        return message(u"Transcript regenerated."_s);
    }
    if (path.size() == 3 && action == u"public"_s && method == "PATCH") {
        const bool publish
            = body.value(u"status"_s).toString() == u"publish"_s || body.value(u"status"_s).toString() == u"public"_s;
        recording.detail.insert(u"is_published"_s, publish ? 1 : 0);
        if (publish && !recording.detail.value(u"public_slug"_s).isString()) {
            recording.detail.insert(u"public_slug"_s, randomHex(8));
        }
        m_store.saveRecording(recording);
        return HttpResponse::json(QJsonObject { { u"recording"_s, recording.detail } });
    }
    throw DevServiceError(404, u"Not found."_s);
}

HttpResponse DevService::regenerateCreation(const QString &creationId, const Caller &caller)
{
    for (StoredRecording recording : m_store.recordings(caller.session.userId)) {
        for (const QJsonValue creation : recording.detail.value(u"creations"_s).toArray()) {
            if (QString::number(creation.toObject().value(u"id"_s).toInteger()) == creationId) {
                digestTranscript(recording, false);
                m_store.saveRecording(recording);
                m_realtimeDatabase.setValue(u"/processStatuses/aicreate/"_s + creationId,
                    qint64(rawValue(FirebaseRecordingStatus::processCompleted)));
                return message(u"Regenerated."_s);
            }
        }
    }
    throw DevServiceError(404, u"Creation not found."_s);
}

HttpResponse DevService::updateCreation(const QString &creationId, const QJsonObject &body, const Caller &caller)
{
    const QString content = requiredText(body, u"content"_s);
    if (content.trimmed().isEmpty()) {
        throw DevServiceError(422, u"The content field is required."_s);
    }
    for (StoredRecording recording : m_store.recordings(caller.session.userId)) {
        QJsonArray creations = recording.detail.value(u"creations"_s).toArray();
        for (qsizetype index = 0; index < creations.size(); ++index) {
            QJsonObject creation = creations[index].toObject();
            if (QString::number(creation.value(u"id"_s).toInteger()) != creationId) {
                continue;
            }
            creation.insert(u"content"_s, AICreationContent { CreationData { content } }.toJSON());
            creation.insert(u"markdown_content"_s, content);
            creation.insert(u"updated_at"_s, now());
            creations[index] = creation;
            recording.detail.insert(u"creations"_s, creations);
            m_store.saveRecording(recording);
            return message(u"Saved."_s);
        }
    }
    throw DevServiceError(404, u"Creation not found."_s);
}

HttpResponse DevService::answerDictations(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const qint64 userId = caller.session.userId;
    if (path.isEmpty() && request.method == "POST") {
        const QJsonObject body = jsonBody(request);
        const QString transcript = requiredText(body, u"transcript"_s);
        const QString created = now();
        QJsonObject dictation { { u"duration"_s, body.value(u"duration"_s).toInteger() },
            { u"transcript"_s, transcript }, { u"model"_s, body.value(u"model"_s) }, { u"created_at"_s, created },
            { u"updated_at"_s, created } };
        dictation = m_store.addDictation(userId, dictation);
        return HttpResponse::json(
            QJsonObject { { u"dictation"_s, dictation }, { u"message"_s, u"Dictation saved."_s } }, 201);
    }
    if (path.isEmpty() && request.method == "GET") {
        const int perPage = std::clamp(request.query.queryItemValue(u"per_page"_s).toInt(), 1, 100);
        std::optional<qint64> lastId;
        if (request.query.hasQueryItem(u"last_id"_s)) {
            lastId = request.query.queryItemValue(u"last_id"_s).toLongLong();
        }
        QList<QJsonObject> page = m_store.dictations(userId, lastId, perPage + 1);
        const bool hasMore = page.size() > perPage;
        page = page.mid(0, perPage);
        QJsonArray data;
        for (const QJsonObject &dictation : page) {
            data.append(dictation);
        }
        const QJsonValue last = page.isEmpty() ? QJsonValue(QJsonValue::Null) : page.last().value(u"id"_s);
        return HttpResponse::json(QJsonObject {
            { u"data"_s, data }, { u"meta"_s, QJsonObject { { u"last_id"_s, last }, { u"has_more"_s, hasMore } } } });
    }
    if (path.size() == 1 && path[0] == u"stats"_s && request.method == "GET") {
        qint64 words = 0;
        qint64 milliseconds = 0;
        for (const QJsonObject &dictation : m_store.dictations(userId, std::nullopt, std::numeric_limits<int>::max())) {
            words += wordCount(dictation.value(u"transcript"_s).toString());
            milliseconds += dictation.value(u"duration"_s).toInteger();
        }
        const qint64 wpm = milliseconds > 0 ? std::llround(double(words) * 60'000.0 / double(milliseconds)) : 0;
        return HttpResponse::json(DictationStats { words, wpm }.toJSON());
    }
    if (path.size() == 1 && request.method == "DELETE") {
        bool valid = false;
        const qint64 id = path[0].toLongLong(&valid);
        if (!valid || !m_store.removeDictation(userId, id)) {
            throw DevServiceError(404, u"Dictation not found."_s);
        }
        return message(u"Dictation deleted."_s);
    }
    throw DevServiceError(404, u"Not found."_s);
}

HttpResponse DevService::answerWeb(const RecordedRequest &request, const QStringList &path)
{
    const QString route = path.join(u'/');
    if (path.size() == 2 && path[0] == u"upload"_s && request.method == "PUT") {
        const auto upload = m_store.upload(path[1]);
        if (!upload) {
            throw DevServiceError(403, u"The upload address is not valid."_s);
        }
        const QString name = upload->second.value_or(path[1]);
        const QString file = m_store.audioFolder() + u'/' + name + u".m4a"_s;
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(request.body) != request.body.size()) {
            throw DevServiceError(500, u"The audio could not be stored."_s);
        }
        if (upload->second) {
            if (std::optional<StoredRecording> recording = m_store.recording(*upload->second)) {
                recording->audioFile = file;
                m_store.saveRecording(*recording);
            }
        }
        return HttpResponse::of(200);
    }
    if (path.size() == 2 && path[0] == u"audio"_s && request.method == "GET") {
        const std::optional<StoredRecording> recording = m_store.recording(path[1]);
        if (!recording || !recording->audioFile || request.query.queryItemValue(u"key"_s) != recording->audioKey) {
            throw DevServiceError(403, u"The audio address is not valid."_s);
        }
        QFile in(*recording->audioFile);
        if (!in.open(QIODevice::ReadOnly)) {
            throw DevServiceError(404, u"The audio is gone."_s);
        }
        return HttpResponse::of(200, in.readAll(), "audio/mp4");
    }
    if (request.method != "GET") {
        throw DevServiceError(404, u"Not found."_s);
    }
    static const QRegularExpression pictureName(u"^[0-9a-f]{32}\\.jpg$"_s);
    if (path.size() == 2 && path[0] == u"pictures"_s && pictureName.match(path[1]).hasMatch()) {
        QFile in(m_store.picturesFolder() + u'/' + path[1]);
        if (!in.open(QIODevice::ReadOnly)) {
            throw DevServiceError(404, u"Not found."_s);
        }
        return HttpResponse::of(200, in.readAll(), "image/jpeg");
    }
    if (route == u"appcast.xml"_s) {
        // The update feed lists no release: a local build is never replaced by a download.
        return HttpResponse::of(200,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
            "xmlns:kestrelune=\"https://kestrelune.app/xml/update\"><channel><title>Kestrelune (local)</title>"
            "</channel></rss>\n",
            "application/rss+xml");
    }
    const QString state = request.query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    const QString email = request.query.queryItemValue(u"email"_s, QUrl::FullyDecoded).trimmed();
    if (route == u"login"_s) {
        return html(htmlPage(u"Sign in to Kestrelune"_s,
            u"<p>The local service signs you in with a code shown in its terminal.</p>"
            "<form action=\"/login/code\" method=\"get\"><label>E-mail<input name=\"email\" type=\"email\" required"
            " autofocus></label>"_s
                + hidden(u"state"_s, state) + u"<button>Send code</button></form>"_s));
    }
    if (route == u"login/code"_s) {
        if (email.isEmpty() || state.isEmpty()) {
            return html(htmlPage(u"Sign in to Kestrelune"_s, u"<p>An e-mail address is needed.</p>"_s), 422);
        }
        std::optional<StoredUser> user = m_store.userByEmail(email);
        if (!user) {
            user = m_store.createUser(email, email.section(u'@', 0, 0), randomHex(16));
            m_store.markPasswordless(user->id);
        }
        // The page's own session: unverified until its code comes back.
        const QString token = m_store.createSession(user->id, false);
        sendCode(token, user->email);
        return html(htmlPage(u"Enter your code"_s,
            u"<p>Enter the six-digit code shown in the local service's terminal.</p>"
            "<form action=\"/login/verify\" method=\"get\"><label>Code<input name=\"code\" inputmode=\"numeric\""
            " required autofocus></label>"_s
                + hidden(u"state"_s, state) + hidden(u"session"_s, token) + u"<button>Sign in</button></form>"_s));
    }
    if (route == u"login/verify"_s) {
        const QString token = request.query.queryItemValue(u"session"_s, QUrl::FullyDecoded);
        auto pending = m_codes.find(token);
        if (token.isEmpty() || pending == m_codes.end()
            || request.query.queryItemValue(u"code"_s, QUrl::FullyDecoded).trimmed() != pending->first) {
            if (pending != m_codes.end() && --pending->second <= 0) {
                m_codes.erase(pending);
            }
            return html(htmlPage(u"Sign in to Kestrelune"_s,
                            u"<p>The code is invalid or has expired. <a href=\"/login?state="_s
                                + QString::fromLatin1(QUrl::toPercentEncoding(state)) + u"\">Start again</a>.</p>"_s),
                422);
        }
        m_codes.erase(pending);
        m_store.verifySession(token);
        QUrl callback;
        callback.setScheme(u"kestrelune"_s);
        callback.setHost(u"callback"_s);
        callback.setQuery(QUrlQuery { { u"token"_s, token }, { u"state"_s, state } });
        return HttpResponse::of(
            302, htmlPage(u"Signed in"_s, u"<p>Return to the app.</p>"_s).toUtf8(), "text/html; charset=utf-8")
            .withHeader("Location", callback.toEncoded());
    }
    throw DevServiceError(404, u"Not found."_s);
}

void DevService::digestTranscript(StoredRecording &recording, bool replaceTitle)
{
    const NoteDigest digest = NoteDigest::of(recording.detail.value(u"transcript"_s).toString());
    if (replaceTitle) {
        recording.detail.insert(u"title"_s, digest.title);
    }
    // The summary keeps its id when made again, so a regeneration of it finds it.
    qint64 summaryId = QDateTime::currentMSecsSinceEpoch();
    for (const QJsonValue creation : recording.detail.value(u"creations"_s).toArray()) {
        if (creation.toObject().value(u"type"_s) == u"team-summary"_s) {
            summaryId = creation.toObject().value(u"id"_s).toInteger(summaryId);
        }
    }
    AICreationResponse summary;
    summary.id = summaryId;
    summary.type = u"team-summary"_s;
    summary.title = u"Summary"_s;
    // As text, the form the notes list previews (a list-shaped summary has no preview).
    summary.content = AICreationContent { CreationData { digest.markdown() } };
    summary.markdown_content = digest.markdown();
    summary.created_at = now();
    summary.updated_at = summary.created_at;
    summary.recording_ids = { recording.id };
    summary.status = u"completed"_s;
    recording.detail.insert(u"creations"_s, QJsonArray { summary.toJSON() });
}

void DevService::startProcessing(const QString &recordingId)
{
    if (m_processing.contains(recordingId)) {
        return;
    }
    m_processing.insert(recordingId);
    advanceProcessing(recordingId, 0);
}

void DevService::advanceProcessing(const QString &recordingId, int stage)
{
    std::optional<StoredRecording> recording = m_store.recording(recordingId);
    if (!recording) {
        m_processing.remove(recordingId);
        return;
    }
    const QList<qint64> stages = processingStages(recording->detail.value(u"recording_type"_s).toInteger(1));
    const qint64 code = stages.at(stage);
    recording->detail.insert(u"status"_s, QString::number(code));
    if (code == rawValue(FirebaseRecordingStatus::titleGenerated)) {
        const QJsonValue title = recording->detail.value(u"title"_s);
        // A title the user gave stays.
        digestTranscript(*recording, !title.isString() || title.toString().isEmpty());
    }
    const bool last = stage + 1 == stages.size();
    if (last) {
        recording->detail.insert(u"is_processed"_s, true);
    }
    m_store.saveRecording(*recording);
    m_realtimeDatabase.setValue(u"/processStatuses/recording/"_s + recordingId, qint64(code));
    if (last) {
        m_processing.remove(recordingId);
        // The id only: titles and transcripts are the user's content.
        print(u"Note finished: "_s + recordingId);
        Q_EMIT processingFinished(recordingId);
        return;
    }
    QTimer::singleShot(
        m_options.stageInterval, this, [this, recordingId, stage] { advanceProcessing(recordingId, stage + 1); });
}

void DevService::adoptConnection(test::FakeWebSocketConnection *connection)
{
    const QString token = connection->handshake().query.queryItemValue(u"token"_s, QUrl::FullyDecoded);
    if (connection->handshake().path != u"/ws/auth/transcribe"_s || !m_proxyTokens.contains(token)) {
        connection->sendText(QString::fromUtf8(QJsonDocument(
            QJsonObject { { u"error_code"_s, 401 }, { u"error_message"_s, u"The token is not valid."_s } })
                                                   .toJson(QJsonDocument::Compact)));
        connection->close(QWebSocketProtocol::CloseCodePolicyViolated, u"The token is not valid."_s);
        return;
    }
    m_proxyTokens.remove(token);
    StreamTranscriber *transcriber = m_options.script
        ? static_cast<StreamTranscriber *>(new ScriptedTranscriber(*m_options.script, connection))
        : static_cast<StreamTranscriber *>(new SphinxTranscriber(connection));
    connect(transcriber, &StreamTranscriber::message, connection, [connection](const QJsonObject &message) {
        connection->sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    });
    connect(transcriber, &StreamTranscriber::finished, connection, [connection] {
        connection->sendText(u"{\"finished\":true}"_s);
        connection->close(QWebSocketProtocol::CloseCodeNormal);
    });
    connect(connection, &test::FakeWebSocketConnection::messageReceived, transcriber, [connection, transcriber] {
        for (const test::WebSocketMessage &message : connection->takeMessages()) {
            if (message.kind == test::WebSocketMessage::Kind::Text) {
                if (message.payload.isEmpty()) {
                    transcriber->finish();
                }
                continue;
            }
            // The client's keep-alive comes as a binary JSON object; audio never parses as one.
            if (message.payload.startsWith('{')
                && QJsonDocument::fromJson(message.payload).object().value(u"type"_s) == u"keepalive"_s) {
                continue;
            }
            transcriber->addAudio(message.payload);
        }
    });
    connect(connection, &test::FakeWebSocketConnection::closed, transcriber, &QObject::deleteLater);
}

void DevService::print(const QString &line) const
{
    if (m_options.console) {
        m_options.console(line);
        return;
    }
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

HttpResponse DevService::answerChat(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QByteArray &method = request.method;
    const QJsonObject body = jsonBody(request);
    if (path.isEmpty() && method == "GET") {
        QJsonArray threads;
        for (const StoredChatThread &thread : m_store.chatThreads(caller.session.userId)) {
            threads.append(QJsonObject { { u"id"_s, thread.id }, { u"title"_s, thread.title },
                { u"created_at"_s, thread.createdAt }, { u"updated_at"_s, thread.updatedAt } });
        }
        return HttpResponse::json(threads);
    }
    if (path.size() == 1 && method == "GET") {
        return HttpResponse::json(chatThreadJSON(ownedChatThread(path[0], caller)));
    }
    if (path == QStringList { u"recording"_s, u"ask"_s } && method == "POST") {
        const StoredRecording recording = ownedRecording(requiredText(body, u"recording_id"_s), caller);
        std::optional<StoredChatThread> thread = m_store.recordingChatThread(caller.session.userId, recording.id);
        if (!thread) {
            const QString title = recording.detail.value(u"title"_s).toString().simplified();
            thread = m_store.createChatThread(
                caller.session.userId, title.isEmpty() ? u"Untitled note"_s : title, recording.id);
        }
        return HttpResponse::json(chatThreadJSON(*thread));
    }
    if (path.size() >= 2 && path[0] == u"v2"_s && path[1] == u"stream"_s && method == "POST") {
        const QString question = requiredText(body, u"question"_s);
        if (path.size() == 2) {
            return askInThread(m_store.createChatThread(caller.session.userId, threadTitle(question), std::nullopt),
                body, question, caller);
        }
        if (path.size() == 4 && path[3] == u"message"_s) {
            return askInThread(ownedChatThread(path[2], caller), body, question, caller);
        }
    }
    throw DevServiceError(404, u"Not found."_s);
}

StoredChatThread DevService::ownedChatThread(const QString &id, const Caller &caller)
{
    bool valid = false;
    const qint64 number = id.toLongLong(&valid);
    std::optional<StoredChatThread> thread = valid ? m_store.chatThread(number) : std::nullopt;
    if (!thread || thread->userId != caller.session.userId) {
        throw DevServiceError(404, u"Chat thread not found."_s);
    }
    return *thread;
}

QJsonObject DevService::chatThreadJSON(const StoredChatThread &thread)
{
    AIChatThreadResponse response;
    response.id = thread.id;
    response.title = thread.title;
    response.createdAt = thread.createdAt;
    response.updatedAt = thread.updatedAt;
    for (const StoredChatMessage &stored : m_store.chatMessages(thread.id)) {
        AIChatMessageResponse message;
        message.id = stored.id;
        message.question = stored.question;
        message.answer = stored.answer;
        message.createdAt = stored.createdAt;
        message.updatedAt = stored.createdAt;
        response.relatedMessages.append(message);
    }
    response.recordingIds = thread.recordingId ? QStringList { *thread.recordingId } : QStringList();
    return response.toJSON();
}

HttpResponse DevService::askInThread(
    const StoredChatThread &thread, const QJsonObject &body, const QString &question, const Caller &caller)
{
    const QString period = body.value(u"time_period"_s).toString();
    QList<NoteAnswer::Note> notes;
    // A meeting's question is asked about what has been said so far, before any note.
    const QString transcript = body.value(u"transcript"_s).toString();
    if (!transcript.trimmed().isEmpty()) {
        notes.append(NoteAnswer::Note { u"This meeting"_s, transcript, QString() });
    }
    for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
        // A note's thread answers from that note alone.
        if ((thread.recordingId && recording.id != *thread.recordingId) || !madeInPeriod(recording.detail, period)) {
            continue;
        }
        notes.append(NoteAnswer::Note { recording.detail.value(u"title"_s).toString(),
            recording.detail.value(u"transcript"_s).toString(), summaryOf(recording.detail) });
    }
    const QString answer = NoteAnswer::of(question, notes);
    // Stored before it streams, so a reader that goes away early still finds it in the thread.
    const qint64 messageId = m_store.addChatMessage(thread.id, question, answer);
    const qint64 threadId = thread.id;
    const std::chrono::milliseconds interval = m_options.answerInterval;
    return HttpResponse::eventStream([threadId, messageId, interval, answer](test::ServerSentEventStream *stream) {
        stream->send({}, statusEvent(u"started"_s, threadId, 0));
        auto *timer = new QTimer(stream);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, stream,
            [stream, timer, threadId, messageId, pieces = NoteAnswer::growing(answer), next = qsizetype(0)]() mutable {
                if (next < pieces.size()) {
                    if (stream->send({}, contentEvent(pieces[next++]))) {
                        return;
                    }
                } else {
                    stream->send({}, statusEvent(u"finished"_s, threadId, messageId));
                    stream->end();
                }
                timer->stop();
                timer->deleteLater();
            });
        timer->start();
    });
}

} // namespace kestrelune::devservice
