#include "platform/realtimedb/RealtimeDatabase.h"

#include "platform/eventstream/EventStreamSplitter.h"
#include "platform/network/BoundedReplyBody.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The database keeps neither nulls nor empty objects: both mean "no node".
QJsonValue normalized(const QJsonValue &value)
{
    if (value.isUndefined()) {
        return QJsonValue::Null;
    }
    if (!value.isObject()) {
        return value;
    }
    const QJsonObject object = value.toObject();
    QJsonObject kept;
    for (auto child = object.begin(); child != object.end(); ++child) {
        const QJsonValue childValue = normalized(child.value());
        if (!childValue.isNull()) {
            kept.insert(child.key(), childValue);
        }
    }
    return kept.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(kept);
}

QJsonValue withValueAt(const QJsonValue &node, std::span<const QString> segments, const QJsonValue &value)
{
    if (segments.empty()) {
        return normalized(value);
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

// Event paths come from the database itself; empty segments are simply skipped there.
QStringList eventPathSegments(const QString &path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Any JSON value, the bare strings, numbers and null that QJsonDocument cannot hold included.
std::optional<QJsonValue> parseJsonValue(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        return std::nullopt;
    }
    return wrapped.array().first();
}

// The reason the database gives in an error answer ({"error": "..."}), or nothing.
QString errorReason(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(u"error"_s).toString();
}

RealtimeDatabaseError errorForStatus(int status, const QByteArray &body)
{
    if (status == 401 || status == 403) {
        return RealtimeDatabaseError(RealtimeDatabaseError::Kind::permissionDenied, errorReason(body), status);
    }
    return RealtimeDatabaseError(RealtimeDatabaseError::Kind::requestFailed, errorReason(body), status);
}

struct ServerSentEvent {
    QByteArray name;
    QByteArray data;
};

// The database's reading of one block: "event:" names it, "data:" lines are joined by a line break,
// comments and other fields are skipped. A block with neither name nor data is no event.
std::optional<ServerSentEvent> eventOf(const EventStreamBlock &block)
{
    ServerSentEvent event;
    bool hasData = false;
    for (const QByteArray &line : block) {
        if (line.startsWith(':')) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' ')) {
            value.remove(0, 1);
        }
        if (field == "event") {
            event.name = value;
        } else if (field == "data") {
            if (hasData) {
                event.data += '\n';
            }
            event.data += value;
            hasData = true;
        }
    }
    if (event.name.isEmpty() && !hasData) {
        return std::nullopt;
    }
    return event;
}

RealtimeDatabaseError tooLargeError()
{
    constexpr qsizetype limit = RealtimeDatabase::maximumEventSize;
    return RealtimeDatabaseError(RealtimeDatabaseError::Kind::eventTooLarge,
        u"more than "_s + QString::number(limit / (1024LL * 1024)) + u" MB in one line or event"_s);
}

} // namespace

class RealtimeDatabase::Listener : public QObject {
public:
    Listener(RealtimeDatabase *database, QStringList segments, ValueHandler onValue, CancelHandler onCancel)
        : QObject(database)
        , m_database(database)
        , m_segments(std::move(segments))
        , m_onValue(std::move(onValue))
        , m_onCancel(std::move(onCancel))
        , m_nextDelay(database->m_configuration.reconnectDelay)
    {
        m_idleTimer.setSingleShot(true);
        m_reconnectTimer.setSingleShot(true);
        connect(&m_idleTimer, &QTimer::timeout, this, [this] { restart(); });
        connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { open(); });
    }

    ~Listener() override { closeStream(); }

    void open()
    {
        if (m_stopped) {
            return;
        }
        closeStream();
        QNetworkRequest request(m_database->nodeURL(m_segments));
        request.setRawHeader("Accept", "text/event-stream");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        m_reply = m_database->m_network->get(request);
        m_reply->setParent(this);
        limitReadAhead(m_reply);
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readEvents(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { streamEnded(); });
        m_idleTimer.start(m_database->m_configuration.idleTimeout);
    }

    // Ends the listener for good; it is deleted later, so a handler may call this on its own listener.
    void stop()
    {
        m_stopped = true;
        m_idleTimer.stop();
        m_reconnectTimer.stop();
        closeStream();
    }

private:
    void closeStream()
    {
        if (m_reply == nullptr) {
            return;
        }
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // A listener that is not reopened must not keep a partial event.
        m_splitter.reset();
        m_refusal.clear();
    }

    void restart()
    {
        closeStream();
        scheduleReconnect();
    }

    void scheduleReconnect()
    {
        if (m_stopped) {
            return;
        }
        m_idleTimer.stop();
        m_reconnectTimer.start(m_nextDelay);
        m_nextDelay = std::min(m_nextDelay * 2, m_database->m_configuration.maximumReconnectDelay);
    }

    [[nodiscard]] int status() const
    {
        return m_reply == nullptr ? 0 : m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    void readEvents()
    {
        const int code = status();
        // An error answer is read whole before it is looked at, up to the size of one event: past
        // that it is broken, and taken for its status alone.
        if (code < 200 || code > 299) {
            m_refusal += m_reply->readAll();
            if (m_refusal.size() > RealtimeDatabase::maximumEventSize) {
                answerEnded(code, QByteArray());
            }
            return;
        }
        std::vector<EventStreamBlock> blocks;
        try {
            blocks = m_splitter.feed(m_reply->readAll());
        } catch (const EventStreamOverflow &) {
            // Reopening would only fetch the same oversized value again.
            closeStream();
            cancel(tooLargeError());
            return;
        }
        // Only whole events show the stream alive: bytes that never complete one would keep a dead
        // stream open for good.
        if (!blocks.empty()) {
            m_idleTimer.start(m_database->m_configuration.idleTimeout);
        }
        for (const EventStreamBlock &block : blocks) {
            if (const std::optional<ServerSentEvent> event = eventOf(block)) {
                handle(*event);
            }
            if (m_stopped || m_reply == nullptr) {
                return;
            }
        }
    }

    void streamEnded() { answerEnded(status(), m_refusal + m_reply->readAll()); }

    void answerEnded(int code, const QByteArray &body)
    {
        const bool answered = code != 0;
        closeStream();
        // Refusals and redirects the client may not follow end the listener; server errors and
        // lost connections are worth another try.
        if (answered && code >= 300 && code <= 499) {
            cancel(errorForStatus(code, body));
            return;
        }
        scheduleReconnect();
    }

    void handle(const ServerSentEvent &event)
    {
        if (event.name == "put" || event.name == "patch") {
            const std::optional<QJsonValue> payload = parseJsonValue(event.data);
            if (!payload || !payload->isObject()) {
                return;
            }
            apply(event.name == "patch", payload->toObject());
        } else if (event.name == "cancel") {
            closeStream();
            cancel(RealtimeDatabaseError(RealtimeDatabaseError::Kind::permissionDenied, reasonOf(event.data)));
        } else if (event.name == "auth_revoked") {
            // The credential is fixed in the configuration, so reopening would only be refused again.
            closeStream();
            cancel(RealtimeDatabaseError(RealtimeDatabaseError::Kind::authRevoked, reasonOf(event.data)));
        }
    }

    void apply(bool isPatch, const QJsonObject &payload)
    {
        const QStringList at = eventPathSegments(payload.value(u"path"_s).toString());
        const QJsonValue data = payload.value(u"data"_s);
        QJsonValue tree = m_value;
        if (isPatch) {
            if (!data.isObject()) {
                return;
            }
            const QJsonObject children = data.toObject();
            for (auto child = children.begin(); child != children.end(); ++child) {
                tree = withValueAt(tree, at + eventPathSegments(child.key()), child.value());
            }
        } else {
            tree = withValueAt(tree, at, data);
        }
        m_value = tree;
        // A stream that delivers data is healthy again.
        m_nextDelay = m_database->m_configuration.reconnectDelay;
        // Reopened streams start with the whole value again; an unchanged value is not news.
        if (m_delivered && *m_delivered == m_value) {
            return;
        }
        m_delivered = m_value;
        if (m_onValue) {
            m_onValue(DataSnapshot { m_value });
        }
    }

    static QString reasonOf(const QByteArray &data)
    {
        const std::optional<QJsonValue> reason = parseJsonValue(data);
        return reason && reason->isString() ? reason->toString() : QString();
    }

    void cancel(const RealtimeDatabaseError &error)
    {
        m_stopped = true;
        m_idleTimer.stop();
        m_reconnectTimer.stop();
        if (m_onCancel) {
            m_onCancel(error);
        }
    }

    RealtimeDatabase *m_database;
    QStringList m_segments;
    ValueHandler m_onValue;
    CancelHandler m_onCancel;
    QNetworkReply *m_reply = nullptr;
    EventStreamSplitter m_splitter { RealtimeDatabase::maximumEventSize };
    QByteArray m_refusal;
    QJsonValue m_value { QJsonValue::Null };
    std::optional<QJsonValue> m_delivered;
    QTimer m_idleTimer;
    QTimer m_reconnectTimer;
    std::chrono::milliseconds m_nextDelay;
    bool m_stopped = false;
};

RealtimeDatabase::RealtimeDatabase(RealtimeDatabaseConfiguration configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    // A delete may still hold the manager when the client goes, and let it go from inside an aborted
    // reply's signal, which must finish before the manager takes its replies with it.
    , m_network(new QNetworkAccessManager, [](QNetworkAccessManager *network) { network->deleteLater(); })
{
}

RealtimeDatabase::~RealtimeDatabase()
{
    // Before the network manager goes, which would take the listeners' replies with it.
    for (const auto &[handle, listener] : m_listeners) {
        delete listener;
    }
}

QStringList RealtimeDatabase::pathSegments(const QString &path)
{
    const QString relative = path.startsWith(u'/') ? path.mid(1) : path;
    if (relative.isEmpty()) {
        return {};
    }
    QStringList segments = relative.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"."_s || segment == u".."_s) {
            throw RealtimeDatabaseError(RealtimeDatabaseError::Kind::invalidPath, QString());
        }
    }
    return segments;
}

QUrl RealtimeDatabase::nodeURL(const QStringList &segments) const
{
    QByteArray path = m_configuration.databaseURL.path(QUrl::FullyEncoded).toUtf8();
    while (path.endsWith('/')) {
        path.chop(1);
    }
    for (const QString &segment : segments) {
        path += '/' + QUrl::toPercentEncoding(segment);
    }
    if (segments.isEmpty()) {
        path += '/';
    }
    path += ".json";
    QUrl url = m_configuration.databaseURL;
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    if (!m_configuration.auth.isEmpty()) {
        url.setQuery(u"auth="_s + QString::fromLatin1(QUrl::toPercentEncoding(m_configuration.auth)), QUrl::StrictMode);
    }
    return url;
}

RealtimeDatabase::ListenerHandle RealtimeDatabase::observeValue(
    const QString &path, ValueHandler onValue, CancelHandler onCancel)
{
    auto *listener = new Listener(this, pathSegments(path), std::move(onValue), std::move(onCancel));
    const ListenerHandle handle = m_nextHandle++;
    m_listeners.emplace(handle, listener);
    listener->open();
    return handle;
}

void RealtimeDatabase::removeObserver(ListenerHandle handle)
{
    const auto found = m_listeners.find(handle);
    if (found == m_listeners.end()) {
        return;
    }
    Listener *listener = found->second;
    m_listeners.erase(found);
    listener->stop();
    listener->deleteLater();
}

QCoro::Task<void> RealtimeDatabase::removeValue(QString path)
{
    QNetworkRequest request(nodeURL(pathSegments(path)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The manager stays alive through the exchange even when the client goes first.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    const OwnedReply reply(network->deleteResource(request));
    // Only the status and an error's reason count; an answer past the size of one event is broken
    // and is left unread.
    BoundedReplyBody body(reply.get(), maximumEventSize);
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        throw RealtimeDatabaseError(RealtimeDatabaseError::Kind::networkError, QString());
    }
    if (status < 200 || status > 299) {
        throw errorForStatus(status, body.take());
    }
}

} // namespace kestrelune
