/*
 * Keeps one JSON tree in memory and serves it over HTTP. A request goes through answer(), which
 * checks the auth parameter, turns the URL path into segments and then reads, writes or opens an
 * event stream. Writes, whether they come from a request or a direct call, first build a complete
 * new root and then pass it to change(), which swaps it in and informs the listeners. The listener
 * table is shared by change(), the keep-alive timer and the calls that end streams; an entry
 * leaves it when its stream closes.
 */
#include "FakeRealtimeDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <span>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

QStringList segmentsOf(const QString &path)
{
    // "/a//b/" and "a/b" both give [a, b], while "/" gives an empty list, which stands for the
    // root throughout.
    return path.split(u'/', Qt::SkipEmptyParts);
}

QString pathText(std::span<const QString> segments)
{
    QString text;
    for (const QString &segment : segments) {
        text += u'/' + segment;
    }
    return text.isEmpty() ? u"/"_s : text;
}

bool startsWith(const QStringList &path, const QStringList &prefix)
{
    // The size test must come first: std::equal reads as many elements from path as prefix has.
    // Whole segments are compared, so "/ab" does not lie under "/a", and a path counts as its own
    // prefix.
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A node exists only when some value other than null lies at or below it; an object whose every
// branch ends in null or in an empty object holds nothing.
bool holdsData(const QJsonValue &value)
{
    if (!value.isObject()) {
        // False, 0 and an empty string count as data, and so does an array, whatever it contains.
        return !value.isNull() && !value.isUndefined();
    }
    for (const QJsonValue child : value.toObject()) {
        if (holdsData(child)) {
            return true;
        }
    }
    return false;
}

// What the database stores for a written value: only the branches that hold data, null for nothing.
// Written apart from the client's own copy of this rule, so that a fault in either shows in tests.
QJsonValue normalized(const QJsonValue &value)
{
    // Testing the whole value first means that the recursion never returns an empty object: {"a":
    // {"b": null}, "c": 1} becomes {"c": 1}.
    if (!holdsData(value)) {
        return QJsonValue::Null;
    }
    if (!value.isObject()) {
        return value;
    }
    const QJsonObject object = value.toObject();
    QJsonObject stored;
    for (const QString &key : object.keys()) {
        if (holdsData(object.value(key))) {
            stored.insert(key, normalized(object.value(key)));
        }
    }
    return stored;
}

QJsonValue valueAt(const QJsonValue &root, std::span<const QString> segments)
{
    QJsonValue node = root;
    for (const QString &segment : segments) {
        if (!node.isObject()) {
            return QJsonValue::Null;
        }
        node = node.toObject().value(segment);
    }
    // QJsonObject::value() gives Undefined for a missing key; turning it into null lets callers
    // compare and send the result like any stored value.
    return node.isUndefined() ? QJsonValue(QJsonValue::Null) : node;
}

// Returns a changed copy and leaves node as it was, so a caller can chain several writes before
// publishing the result. Removal also prunes emptied ancestors: writing null at a/b in {"a": {"b":
// 1}} empties the inner object, which becomes null, so "a" goes too and the root ends up null.
QJsonValue withValueAt(const QJsonValue &node, std::span<const QString> segments, const QJsonValue &value)
{
    if (segments.empty()) {
        return value;
    }
    // Writing below a leaf replaces the leaf with an object, as the database does.
    QJsonObject object = node.isObject() ? node.toObject() : QJsonObject();
    const QJsonValue child = withValueAt(object.value(segments.front()), segments.subspan(1), value);
    if (child.isNull()) {
        object.remove(segments.front());
    } else {
        object.insert(segments.front(), child);
    }
    return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
}

QByteArray eventPayload(std::span<const QString> relativePath, const QJsonValue &data)
{
    // The path is relative to the listened node, so an empty one is sent as "/" and means that
    // node itself.
    return R"({"path":)" + toJsonBytes(pathText(relativePath)) + R"(,"data":)" + toJsonBytes(data) + '}';
}

HttpResponse errorResponse(int status, const QString &message)
{
    return HttpResponse::json(QJsonObject { { u"error"_s, message } }, status);
}

// The request body as any JSON value; QJsonDocument alone accepts only objects and arrays.
std::optional<QJsonValue> parseJsonValue(const QByteArray &body)
{
    QJsonParseError error;
    // The brackets make a bare value parseable: 5 is read as [5]. The size test then rejects an
    // empty body, which gives [], and a body such as 1,2, which gives two elements.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        return std::nullopt;
    }
    return wrapped.array().first();
}

} // namespace

FakeRealtimeDatabase::FakeRealtimeDatabase(QObject *parent, quint16 port)
    : QObject(parent)
    , m_http(nullptr, port)
{
    m_http.route("*", u"/"_s, PathMatch::Prefix).respondWith([this](const RecordedRequest &request) {
        return answer(request);
    });
    // Only connects the timer; it starts when setKeepAliveInterval() gets a positive interval.
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &FakeRealtimeDatabase::sendKeepAlive);
}

FakeRealtimeDatabase::~FakeRealtimeDatabase() = default;

QJsonValue FakeRealtimeDatabase::value(const QString &path) const
{
    return valueAt(m_root, segmentsOf(path));
}

void FakeRealtimeDatabase::setValue(const QString &path, const QJsonValue &value)
{
    const QStringList segments = segmentsOf(path);
    // The same cleaned value goes into the tree and into the event, so a listener is told what a
    // later read would return.
    const QJsonValue stored = normalized(value);
    change(segments, withValueAt(m_root, segments, stored), "put", stored);
}

void FakeRealtimeDatabase::patchValue(const QString &path, const QJsonObject &children)
{
    const QStringList segments = segmentsOf(path);
    QJsonValue root = m_root;
    // The children are applied one by one to a local root and change() runs once at the end, so no
    // listener sees a half-applied patch. The event carries the children as given, nulls included,
    // which is how a listener learns of removed children.
    for (auto child = children.begin(); child != children.end(); ++child) {
        root = withValueAt(root, segments + segmentsOf(child.key()), normalized(child.value()));
    }
    change(segments, root, "patch", children);
}

void FakeRealtimeDatabase::removeValue(const QString &path)
{
    setValue(path, QJsonValue::Null);
}

QStringList FakeRealtimeDatabase::listenerPaths() const
{
    QStringList paths;
    for (const Listener &listener : m_listeners) {
        if (listener.stream && listener.stream->isOpen()) {
            paths.append(pathText(listener.segments));
        }
    }
    return paths;
}

void FakeRealtimeDatabase::sendKeepAlive()
{
    for (const Listener &listener : m_listeners) {
        if (listener.stream) {
            listener.stream->send("keep-alive", "null");
        }
    }
}

void FakeRealtimeDatabase::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    // A QTimer with a zero interval would fire on every pass of the event loop, so zero must stop
    // it instead.
    if (interval.count() > 0) {
        m_keepAliveTimer.start(interval);
    } else {
        m_keepAliveTimer.stop();
    }
}

void FakeRealtimeDatabase::cancelListeners(const QString &path, const QJsonValue &reason)
{
    const QStringList segments = segmentsOf(path);
    // Ending a stream removes its listener, so work from a snapshot.
    QList<QPointer<ServerSentEventStream>> cancelled;
    for (const Listener &listener : m_listeners) {
        // Cancelling "/a" reaches listeners at "/a" and "/a/b", but not one at "/", which lies
        // above it.
        if (startsWith(listener.segments, segments)) {
            cancelled.append(listener.stream);
        }
    }
    for (const auto &stream : cancelled) {
        // Ending one stream may run code that destroys another; the QPointer then reads null.
        if (stream) {
            stream->send("cancel", toJsonBytes(reason));
            stream->end();
        }
    }
}

void FakeRealtimeDatabase::revokeAuth()
{
    // Needs a snapshot for the same reason as cancelListeners(). The required auth value stays as
    // it is, so a client may reconnect with the old credential until setRequiredAuth() changes it.
    QList<QPointer<ServerSentEventStream>> revoked;
    for (const Listener &listener : m_listeners) {
        revoked.append(listener.stream);
    }
    for (const auto &stream : revoked) {
        if (stream) {
            stream->send("auth_revoked", toJsonBytes(u"credential is no longer valid"_s));
            stream->end();
        }
    }
}

HttpResponse FakeRealtimeDatabase::answer(const RecordedRequest &request)
{
    if (m_requiredAuth && request.query.queryItemValue(u"auth"_s, QUrl::FullyDecoded) != *m_requiredAuth) {
        return errorResponse(401, u"Permission denied"_s);
    }
    if (!request.rawPath.endsWith(".json")) {
        return errorResponse(404, u"Not found"_s);
    }
    QStringList segments;
    // Five is the length of ".json": "/a/b.json" leaves "/a/b", and "/.json" leaves "/", the root.
    const QByteArray nodePath = request.rawPath.chopped(5);
    for (const QByteArray &segment : nodePath.split('/')) {
        if (!segment.isEmpty()) {
            segments.append(QUrl::fromPercentEncoding(segment));
        }
    }
    const QString path = pathText(segments);

    if (request.method == "GET") {
        // A read and a listener use the same URL and method; only the Accept header tells them
        // apart.
        if (request.headers.value("Accept").contains("text/event-stream")) {
            return listen(segments);
        }
        return HttpResponse::json(value(path));
    }
    if (request.method == "PUT" || request.method == "PATCH") {
        // The body is checked before any write, so a 400 answer leaves the tree and the listeners
        // untouched.
        const std::optional<QJsonValue> body = parseJsonValue(request.body);
        if (!body) {
            return errorResponse(400, u"Invalid data; couldn't parse JSON object, array, or value."_s);
        }
        if (request.method == "PUT") {
            setValue(path, *body);
            // The reply shows the value as stored, without its empty branches, whereas PATCH
            // echoes the body as received.
            return HttpResponse::json(normalized(*body));
        }
        if (!body->isObject()) {
            return errorResponse(400, u"Invalid data; couldn't parse JSON object."_s);
        }
        patchValue(path, body->toObject());
        return HttpResponse::json(*body);
    }
    if (request.method == "DELETE") {
        removeValue(path);
        return HttpResponse::json(QJsonValue::Null);
    }
    return errorResponse(405, u"Method not allowed"_s);
}

HttpResponse FakeRealtimeDatabase::listen(const QStringList &segments)
{
    // The segments are captured by copy because the caller's list is gone once answer() returns.
    // The node is read when the callback runs, and the initial put goes out before the stream
    // joins the table, so a change event cannot precede it.
    return HttpResponse::eventStream([this, segments](ServerSentEventStream *stream) {
        stream->send("put", eventPayload({}, valueAt(m_root, segments)));
        m_listeners.push_back(Listener { segments, stream });
        connect(stream, &ServerSentEventStream::closed, this, [this, stream] { removeListener(stream); });
        Q_EMIT listenersChanged();
    });
}

void FakeRealtimeDatabase::change(
    const QStringList &segments, const QJsonValue &newRoot, const QByteArray &event, const QJsonValue &payload)
{
    const QJsonValue oldRoot = m_root;
    // The new root is in place before anything is sent, and the old one is kept so that listeners
    // below the write can be compared against it.
    m_root = newRoot;
    for (const Listener &listener : m_listeners) {
        if (!listener.stream) {
            continue;
        }
        if (startsWith(segments, listener.segments)) {
            // For a listener at "/a", a write at "/a/b/c" is sent with the path "/b/c" and keeps
            // its event name. It is sent even if the value is the same as before.
            const auto relative = std::span<const QString>(segments).subspan(listener.segments.size());
            listener.stream->send(event, eventPayload(relative, payload));
        } else if (startsWith(listener.segments, segments)) {
            // A write above the listened node reaches the listener only when the node itself changed.
            const QJsonValue after = valueAt(m_root, listener.segments);
            // The payload describes the written node, not this one, so the listener's own value is
            // looked up. After a write at "/a", a listener at "/a/b" gets a put of its whole node
            // with the path "/"; a listener at "/c" matches neither branch.
            if (valueAt(oldRoot, listener.segments) != after) {
                listener.stream->send("put", eventPayload({}, after));
            }
        }
    }
}

void FakeRealtimeDatabase::removeListener(const ServerSentEventStream *stream)
{
    // Also sweeps out entries whose stream has already been destroyed. The pointer passed in is
    // only compared, never dereferenced.
    std::erase_if(
        m_listeners, [stream](const Listener &listener) { return !listener.stream || listener.stream == stream; });
    Q_EMIT listenersChanged();
}

} // namespace kestrelune::test
