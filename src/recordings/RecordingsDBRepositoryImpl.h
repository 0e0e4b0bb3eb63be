#pragma once

#include "accounts/UserSessionManaging.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingRow.h"
#include "recordings/RecordingsDBRepository.h"

#include <memory>

namespace kestrelune {

class AppLogger;
class SqliteError;

// The recordings cache over the database queue. The current user's id is read once per
// operation, before its unit of work is queued.
class RecordingsDBRepositoryImpl final : public RecordingsDBRepository {
public:
    // Without a queue (the database could not be opened) every operation fails with
    // `DatabaseError::notInitialized`; over a read-only queue every write fails with
    // `DatabaseError::readOnly`. Without a session manager nobody counts as signed in. Rows left out
    // of a list because they do not convert, or because their page of the file is damaged, are logged
    // to `logger` by id.
    RecordingsDBRepositoryImpl(std::shared_ptr<DatabaseQueue> dbQueue,
        std::shared_ptr<UserSessionManaging> userSessionManager, std::shared_ptr<AppLogger> logger);

    // Opens the database unless it is open already and makes the repository over its queue. A
    // database that cannot be opened or migrated, or only read, is logged and the application goes
    // on: the repository then has no queue, the schema of the last migration that succeeded, or
    // refuses writes.
    [[nodiscard]] static std::shared_ptr<RecordingsDBRepositoryImpl> open(DatabaseManager &manager,
        std::shared_ptr<UserSessionManaging> userSessionManager, std::shared_ptr<AppLogger> logger);

    QCoro::Task<void> saveRecording(RecordingDetail detail) override;
    QCoro::Task<void> saveRecordings(QList<RecordingDetail> details) override;
    QCoro::Task<void> deleteRecording(QString id) override;
    QCoro::Task<void> deleteRecordings(QStringList ids) override;
    QCoro::Task<void> deleteAllRecordings() override;
    QCoro::Task<int> deleteRecordingsOfOtherUsers() override;
    QCoro::Task<std::optional<RecordingDetail>> fetchRecording(QString id) override;
    QCoro::Task<QList<RecordingDetail>> fetchRecordings(QStringList ids) override;
    QCoro::Task<QList<RecordingDetail>> fetchAllRecordings() override;
    QCoro::Task<QList<RecordingDetail>> fetchRecentRecordings(
        int limit, int offset, std::optional<qint64> recordingType) override;
    QCoro::Task<QSet<QString>> fetchRecordingIds() override;
    QCoro::Task<int> countRecordings() override;
    QCoro::Task<RecordingsInspection> inspectRecords() override;
    QCoro::Task<std::optional<QDateTime>> fetchLatestUpdatedAt() override;
    QCoro::Task<QList<RecordingDetail>> searchRecordings(QString query) override;
    QCoro::Task<void> scanSearchRows(
        QString query, RecordingSearchMatch match, std::function<bool(const RecordingSearchRow &)> visit) override;
    QCoro::Task<void> saveUploadedRecoveryFolder(QString folderName, QString recordingId) override;
    QCoro::Task<QHash<QString, QString>> fetchUploadedRecoveryFolders() override;
    QCoro::Task<void> deleteUploadedRecoveryFolder(QString folderName) override;
    QCoro::Task<void> savePendingNoteEdit(PendingNoteEdit edit) override;
    QCoro::Task<void> deletePendingNoteEdit(
        QString noteId, PendingNoteEdit::Field field, std::optional<QString> text) override;
    QCoro::Task<QList<PendingNoteEdit>> fetchPendingNoteEdits(std::optional<QString> noteId) override;
    QCoro::Task<void> deleteUnownedPendingNoteEdits() override;

private:
    [[nodiscard]] std::shared_ptr<DatabaseQueue> queue() const;
    [[nodiscard]] std::shared_ptr<DatabaseQueue> writableQueue() const;
    [[nodiscard]] RecordingDB::UnreadableRowHandler logUnreadableRow() const;
    [[nodiscard]] std::function<void(const QString &id, const SqliteError &error)> logDamagedRow() const;
    [[nodiscard]] std::optional<qint64> currentUserId() const;

    std::shared_ptr<DatabaseQueue> m_dbQueue;
    std::shared_ptr<UserSessionManaging> m_userSessionManager;
    std::shared_ptr<AppLogger> m_logger;
};

} // namespace kestrelune
