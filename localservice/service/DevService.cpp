/*
 * Runs the HTTP, transcription and realtime database servers of the local service and routes what
 * reaches the first two. An HTTP request goes through answer() and route() to the API or web
 * handlers, which refuse by throwing DevServiceError; route() turns the exception into a reply. A
 * socket goes through adoptConnection(), which uses up a token from m_proxyTokens and ties a
 * transcriber to the connection. The store and the in-memory token sets are shared by both paths.
 */
#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"
#include "StreamTranscriber.h"

#include "model/User.h"

#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// "Bearer abc" gives "abc". A missing header, another scheme or a lower-case "bearer" gives an
// empty string, which caller() answers with 401 without asking the store.
QString bearerToken(const RecordedRequest &request)
{
    const QByteArray header = request.headers.value("Authorization");
    if (!header.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(header.mid(7)).trimmed();
}

} // namespace

// With port 8000 the proxy takes 8001 and the database 8002. Port 0 must stay 0 for all three, as
// adding to it would ask for the fixed ports 1 and 2. The other members read m_options, so it has
// to stay declared before them in the class.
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
    // A single catch-all handler; the choice by path and method is made in route() and the
    // functions below it.
    m_http.route("*", u"/"_s, test::PathMatch::Prefix).respondWith([this](const RecordedRequest &request) {
        return answer(request);
    });
    connect(&m_proxy, &test::FakeWebSocketServer::newConnection, this, &DevService::adoptConnection);
    // From the event loop, so whoever made the service hears every status and the end.
    QTimer::singleShot(0, this, &DevService::resumeProcessing);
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

// Every DevServiceError or standard exception thrown by a handler ends here as a reply, so
// handlers can refuse a request from any depth.
HttpResponse DevService::route(const RecordedRequest &request)
{
    QStringList path;
    // The path is split before it is decoded, so an escaped slash stays inside its segment:
    // "/api/a%2Fb" becomes "api" and "a/b". Empty segments are dropped, which makes "/api//team/"
    // the same as "/api/team".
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
        // The details go to the console only; the client gets a general message with status 500.
        print(u"Request failed: "_s + QString::fromUtf8(error.what()));
        return message(u"The local service failed."_s, 500);
    }
}

HttpResponse DevService::answerApi(const RecordedRequest &request, const QStringList &path)
{
    if (path.isEmpty()) {
        throw DevServiceError(404, u"Not found."_s);
    }
    // Sign-in routes come before the caller() check below, because a client that is registering or
    // logging in has no session yet. They call caller() themselves where they need one.
    if (path.first() == u"auth"_s) {
        return answerAuth(request, path.mid(1));
    }
    // From here on a verified session is required, so an unknown path sent without a token answers
    // 401, not 404.
    const Caller who = caller(request);
    // Handlers that serve several first segments get the whole path to tell them apart; the others
    // get only what follows their own segment.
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

// Answers 401 for a missing or unknown token and 403 for a session whose code was not entered yet.
// The returned session is a copy, so later changes in the store do not show in it.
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
    // These defaults apply until settings are saved; after that the saved object is decoded as a
    // whole and replaces them, with no merging of single fields.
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

// Each accepted connection gets its own transcriber. Audio flows from the socket into addAudio(),
// and its messages flow back out as compact JSON text.
void DevService::adoptConnection(test::FakeWebSocketConnection *connection)
{
    const QString token = connection->handshake().query.queryItemValue(u"token"_s, QUrl::FullyDecoded);
    if (connection->handshake().path != u"/ws/auth/transcribe"_s || !m_proxyTokens.contains(token)) {
        // The reason is sent as an ordinary message before the close, in the same JSON form a
        // client reads during a stream.
        connection->sendText(QString::fromUtf8(QJsonDocument(
            QJsonObject { { u"error_code"_s, 401 }, { u"error_message"_s, u"The token is not valid."_s } })
                                                   .toJson(QJsonDocument::Compact)));
        connection->close(QWebSocketProtocol::CloseCodePolicyViolated, u"The token is not valid."_s);
        return;
    }
    // A token opens one stream: a second connection with the same token fails the check above.
    m_proxyTokens.remove(token);
    // The casts give both branches one pointer type, which the conditional operator needs.
    StreamTranscriber *transcriber = m_options.script
        ? static_cast<StreamTranscriber *>(new ScriptedTranscriber(*m_options.script, connection))
        : static_cast<StreamTranscriber *>(new SphinxTranscriber(connection));
    // The connection is the context object here, so the lambda is no longer called once the
    // connection it captures is destroyed.
    connect(transcriber, &StreamTranscriber::message, connection, [this, connection](const QJsonObject &message) {
        connection->sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        QString words;
        for (const QJsonValue &token : message.value(u"tokens"_s).toArray()) {
            words += token.toObject().value(u"text"_s).toString();
        }
        Q_EMIT wordsTranscribed(words);
    });
    connect(transcriber, &StreamTranscriber::finished, connection, [connection] {
        connection->sendText(u"{\"finished\":true}"_s);
        connection->close(QWebSocketProtocol::CloseCodeNormal);
    });
    connect(connection, &test::FakeWebSocketConnection::messageReceived, transcriber, [connection, transcriber] {
        for (const test::WebSocketMessage &message : connection->takeMessages()) {
            if (message.kind == test::WebSocketMessage::Kind::Text) {
                // An empty text message marks the end of the audio; other text messages are
                // ignored.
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
    // Deletion is deferred to the event loop, so a transcriber still inside one of its own signals
    // can return before it is destroyed.
    connect(connection, &test::FakeWebSocketConnection::closed, transcriber, &QObject::deleteLater);
}

void DevService::print(const QString &line) const
{
    if (m_options.console) {
        m_options.console(line);
        return;
    }
    std::fputs(qPrintable(line + u'\n'), stdout);
    // Without the flush, a sign-in code could sit in the buffer when the output is a pipe or a
    // file, while someone waits for it.
    std::fflush(stdout);
}

} // namespace kestrelune::devservice
