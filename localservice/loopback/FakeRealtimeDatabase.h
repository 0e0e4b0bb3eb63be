#pragma once

#include "FakeHttpService.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrelune::test {

// A realtime database speaking the REST streaming protocol over its own loopback HTTP service: a
// tree of JSON values addressed by node paths ("/processStatuses/recording/abc"), read and written
// with GET/PUT/PATCH/DELETE on "<path>.json", and followed through text/event-stream listeners that
// get an initial put and then a put or patch for every change under their node.
class FakeRealtimeDatabase : public QObject {
    Q_OBJECT

public:
    // Port 0 takes an ephemeral port; a fixed one serves a client whose address is compiled in.
    explicit FakeRealtimeDatabase(QObject *parent = nullptr, quint16 port = 0);
    ~FakeRealtimeDatabase() override;

    // The database root a client is configured with.
    [[nodiscard]] QUrl url() const { return m_http.baseUrl(); }
    // Every request the client made; routes added here override the database's own answers.
    [[nodiscard]] FakeHttpService &http() { return m_http; }

    // Null when the node does not exist, as the protocol reports it.
    [[nodiscard]] QJsonValue value(const QString &path) const;
    // Null or an empty object removes the node, as in the real database.
    void setValue(const QString &path, const QJsonValue &value);
    // Children may be paths of several segments ("a/b"); listeners at or above the node get a patch.
    void patchValue(const QString &path, const QJsonObject &children);
    void removeValue(const QString &path);

    // The node path of every open listening stream, for example "/processStatuses/recording/abc".
    [[nodiscard]] QStringList listenerPaths() const;

    void sendKeepAlive();
    // Zero stops the periodic keep-alive events.
    void setKeepAliveInterval(std::chrono::milliseconds interval);
    // Sends cancel to the listeners at or below the path and ends their streams, as the database does
    // when its rules stop allowing the read.
    void cancelListeners(const QString &path, const QJsonValue &reason = QStringLiteral("Permission denied"));
    // Sends auth_revoked to every listener and ends its stream: the credential it used is no longer valid.
    void revokeAuth();
    // When set, a request whose "auth" query parameter differs is answered 401.
    void setRequiredAuth(std::optional<QString> auth) { m_requiredAuth = std::move(auth); }

Q_SIGNALS:
    void listenersChanged();

private:
    struct Listener {
        QStringList segments;
        QPointer<ServerSentEventStream> stream;
    };

    HttpResponse answer(const RecordedRequest &request);
    HttpResponse listen(const QStringList &segments);
    void change(
        const QStringList &segments, const QJsonValue &newRoot, const QByteArray &event, const QJsonValue &payload);
    void removeListener(const ServerSentEventStream *stream);

    QJsonValue m_root { QJsonValue::Null };
    std::vector<Listener> m_listeners;
    QTimer m_keepAliveTimer;
    std::optional<QString> m_requiredAuth;
    // Declared last so it is destroyed first, while the listener table its streams report to still exists.
    FakeHttpService m_http;
};

} // namespace kestrelune::test
