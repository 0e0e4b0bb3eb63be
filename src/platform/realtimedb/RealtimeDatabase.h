#pragma once

#include "platform/realtimedb/RealtimeDatabaseError.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace kestrelune {

struct RealtimeDatabaseConfiguration {
    // The database root, for example "https://example-default-rtdb.firebaseio.com".
    QUrl databaseURL;
    // Sent as the "auth" query item, only when not empty.
    QString auth;
    // Wait before reopening a stream that ended without being cancelled; doubled after every
    // failure in a row up to the maximum.
    std::chrono::milliseconds reconnectDelay { std::chrono::seconds(1) };
    std::chrono::milliseconds maximumReconnectDelay { std::chrono::seconds(30) };
    // The database sends keep-alive events every 30 s: a stream silent for longer is dead.
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(90) };

    bool operator==(const RealtimeDatabaseConfiguration &) const = default;
};

// The value of a listened node after a change; a node that does not exist has the value null.
struct DataSnapshot {
    QJsonValue value { QJsonValue::Null };

    [[nodiscard]] bool exists() const { return !value.isNull() && !value.isUndefined(); }

    bool operator==(const DataSnapshot &) const = default;
};

// A client of the realtime database's REST streaming protocol. Each listener holds its own
// streaming GET of "<node>.json" (Accept: text/event-stream), applies the put and patch events to
// the node's value and hands every new value to its handler; a stream that ends or goes silent is
// reopened, while "cancel", "auth_revoked" and an event past `maximumEventSize` end the listener
// through its cancel handler.
// Redirects are followed. Handlers run on the thread that owns the client (the main thread here)
// and may remove listeners, their own included. Main thread only.
class RealtimeDatabase : public QObject {
public:
    using ListenerHandle = quint64;
    using ValueHandler = std::function<void(const DataSnapshot &)>;
    using CancelHandler = std::function<void(const RealtimeDatabaseError &)>;

    // The longest line, and the most data of one event, a listener buffers. Status nodes are a few
    // bytes and even a whole subtree in one put stays far below it; a stream that passes it is
    // broken and ends its listener with `eventTooLarge`. It bounds the body of a refusal too, which
    // past it is taken for its status alone.
    static constexpr qsizetype maximumEventSize = 1024LL * 1024;

    explicit RealtimeDatabase(RealtimeDatabaseConfiguration configuration, QObject *parent = nullptr);
    ~RealtimeDatabase() override;

    [[nodiscard]] const RealtimeDatabaseConfiguration &configuration() const { return m_configuration; }

    // A node path ("a/b/c", one leading "/" allowed) as its segments; `invalidPath` for an empty,
    // "." or ".." segment, so a path can never address a node above the one meant. The empty path
    // is the root.
    [[nodiscard]] static QStringList pathSegments(const QString &path);

    // Starts listening at once; the first value arrives when the stream opens. Throws `invalidPath`.
    ListenerHandle observeValue(const QString &path, ValueHandler onValue, CancelHandler onCancel);
    // Closes the listener's stream; unknown handles are ignored.
    void removeObserver(ListenerHandle handle);
    // Deletes the node's value; fails with the database's refusal or `networkError`.
    QCoro::Task<void> removeValue(QString path);

    // Listeners not yet removed, cancelled ones included.
    [[nodiscard]] std::size_t observerCount() const { return m_listeners.size(); }

private:
    class Listener;

    [[nodiscard]] QUrl nodeURL(const QStringList &segments) const;

    RealtimeDatabaseConfiguration m_configuration;
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::map<ListenerHandle, Listener *> m_listeners;
    ListenerHandle m_nextHandle = 1;
};

} // namespace kestrelune
