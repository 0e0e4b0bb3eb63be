#include "recordings/FirebaseManager.h"

#include "foundation/AppInfo.h"
#include "foundation/ClientDiagnostics.h"
#include "model/DecimalInteger.h"

#include <QVariant>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

FirebaseManager::FirebaseManager(std::shared_ptr<RealtimeDatabase> database)
    : m_databaseRef(std::move(database))
{
}

FirebaseManager::~FirebaseManager()
{
    removeAllListeners();
}

RealtimeDatabaseConfiguration FirebaseManager::defaultConfiguration(const AppInfo &info)
{
    RealtimeDatabaseConfiguration configuration;
    configuration.databaseURL = QUrl(info.string(appinfokey::realtimeDatabaseURL).value_or(QString()));
    configuration.auth = info.string(appinfokey::realtimeDatabaseAuth).value_or(QString());
    return configuration;
}

QString FirebaseManager::recordingStatusPath(const QString &recordingId)
{
    if (recordingId.isEmpty() || recordingId == u"."_s || recordingId == u".."_s || recordingId.contains(u'/')) {
        throw RealtimeDatabaseError(
            RealtimeDatabaseError::Kind::invalidPath, u"the recording id is not one node name"_s);
    }
    return u"processStatuses/recording/"_s + recordingId;
}

QString FirebaseManager::aiCreationStatusPath(qint64 creationId)
{
    return u"processStatuses/aicreate/"_s + QString::number(creationId);
}

std::optional<qint64> FirebaseManager::statusNumber(const QJsonValue &value)
{
    if (value.isString()) {
        return parseDecimalInteger(value.toString());
    }
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        return number.toLongLong();
    }
    const double truncated = std::trunc(value.toDouble());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

void FirebaseManager::observeRecordingStatus(const QString &recordingId, StatusCallback callback)
{
    observe(recordingStatusPath(recordingId), std::move(callback));
}

void FirebaseManager::observeAICreationStatus(qint64 creationId, StatusCallback callback)
{
    observe(aiCreationStatusPath(creationId), std::move(callback));
}

void FirebaseManager::observe(const QString &path, StatusCallback callback)
{
    const ListenerHandle handle = m_databaseRef->observeValue(
        path,
        [callback = std::move(callback)](const DataSnapshot &snapshot) {
            if (!snapshot.exists()) {
                return;
            }
            if (const std::optional<qint64> status = statusNumber(snapshot.value)) {
                callback(*status);
            }
        },
        [path](const RealtimeDatabaseError &error) {
            ClientDiagnostics::printLine(u"Firebase listener error at /"_s + path + u": "_s + error.errorDescription());
        });
    m_listeners.insert(path, handle);
}

QCoro::Task<void> FirebaseManager::removeNode(QString path)
{
    // The client outlives this call even if the manager does not.
    const std::shared_ptr<RealtimeDatabase> database = m_databaseRef;
    co_await database->removeValue(std::move(path));
}

QCoro::Task<void> FirebaseManager::removeRecordingStatusNode(QString recordingId)
{
    // A refused id fails the task before anything is sent.
    const QString path = recordingStatusPath(recordingId);
    co_await removeNode(path);
}

QCoro::Task<void> FirebaseManager::removeAICreationStatusNode(qint64 creationId)
{
    co_await removeNode(aiCreationStatusPath(creationId));
}

void FirebaseManager::removeAllListeners()
{
    for (auto entry = m_listeners.cbegin(); entry != m_listeners.cend(); ++entry) {
        m_databaseRef->removeObserver(entry.value());
    }
    m_listeners.clear();
}

void FirebaseManager::removeListener(const QString &path)
{
    const auto found = m_listeners.find(path);
    if (found == m_listeners.end()) {
        return;
    }
    m_databaseRef->removeObserver(found.value());
    m_listeners.erase(found);
}

} // namespace kestrelune
