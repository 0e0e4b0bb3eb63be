#pragma once

#include "platform/realtimedb/RealtimeDatabase.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppInfo;

// The application's only access to the realtime database: status listeners on the processing
// nodes of recordings and AI creations, one listener handle kept per node path, and removal of
// status nodes. Main thread only.
class FirebaseManager {
public:
    using StatusCallback = std::function<void(qint64 status)>;
    using ListenerHandle = RealtimeDatabase::ListenerHandle;

    // `database` is the configured client; the manager keeps it for its whole life.
    explicit FirebaseManager(std::shared_ptr<RealtimeDatabase> database);
    // Removes every listener.
    ~FirebaseManager();
    FirebaseManager(const FirebaseManager &) = delete;
    FirebaseManager &operator=(const FirebaseManager &) = delete;

    // The client's configuration from the information file: the database URL and, when one is
    // configured, the credential.
    [[nodiscard]] static RealtimeDatabaseConfiguration defaultConfiguration(const AppInfo &info);

    // "processStatuses/recording/" + the id. The id is one node name: an empty id, "." or "..", or
    // one holding "/" is refused with `RealtimeDatabaseError::invalidPath`, so it can never address
    // the folder of all statuses or another node.
    [[nodiscard]] static QString recordingStatusPath(const QString &recordingId);
    [[nodiscard]] static QString aiCreationStatusPath(qint64 creationId);

    // The status number a node's value stands for: an integer, another number without its fraction,
    // or text holding a whole decimal integer; anything else gives nothing.
    [[nodiscard]] static std::optional<qint64> statusNumber(const QJsonValue &value);

    // Replaces an earlier entry for the same path without removing its listener: callers that may
    // observe a path again remove it first. Throw `invalidPath` for a refused id.
    void observeRecordingStatus(const QString &recordingId, StatusCallback callback);
    void observeAICreationStatus(qint64 creationId, StatusCallback callback);

    QCoro::Task<void> removeNode(QString path);
    QCoro::Task<void> removeRecordingStatusNode(QString recordingId);
    QCoro::Task<void> removeAICreationStatusNode(qint64 creationId);

    void removeAllListeners();
    void removeListener(const QString &path);

    [[nodiscard]] const QMap<QString, ListenerHandle> &listeners() const { return m_listeners; }
    [[nodiscard]] const std::shared_ptr<RealtimeDatabase> &databaseRef() const { return m_databaseRef; }

private:
    void observe(const QString &path, StatusCallback callback);

    std::shared_ptr<RealtimeDatabase> m_databaseRef;
    QMap<QString, ListenerHandle> m_listeners;
};

} // namespace kestrelune
