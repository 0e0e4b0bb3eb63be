/*
 * Stands between the code under test and a recordings database. Each override passes its arguments
 * on and returns the inner database's task as it is; none is a coroutine itself, so awaiting the
 * result awaits the inner task directly. A subclass replaces the operations it wants to count,
 * delay or fail and reaches the wrapped ones through database(). Calls the inner database makes on
 * itself do not come back through this object, so a subclass does not see them.
 */
#pragma once

#include "recordings/RecordingsDBRepository.h"

#include <memory>

namespace kestrelune::test {

// Hands every operation to the real database; a test overrides the few it watches or holds.
class ForwardingRecordingsDatabase : public RecordingsDBRepository {
public:
    // The database is shared with whoever else holds the pointer, so a test can inspect the same
    // data without passing through the overrides. It must not be null: the operations dereference
    // it unchecked.
    explicit ForwardingRecordingsDatabase(std::shared_ptr<RecordingsDBRepository> database)
        : m_database(std::move(database))
    {
    }

    // The inner call takes its argument by value too and so gets its own copy; `detail` here is
    // gone once this function returns, which may be before the task is awaited.
    QCoro::Task<void> saveRecording(RecordingDetail detail) override { return m_database->saveRecording(detail); }
    QCoro::Task<void> saveRecordings(QList<RecordingDetail> details) override
    {
        return m_database->saveRecordings(details);
    }
    QCoro::Task<void> deleteRecording(QString id) override { return m_database->deleteRecording(id); }
    QCoro::Task<void> deleteRecordings(QStringList ids) override { return m_database->deleteRecordings(ids); }
    QCoro::Task<void> deleteAllRecordings() override { return m_database->deleteAllRecordings(); }
    QCoro::Task<int> deleteRecordingsOfOtherUsers() override { return m_database->deleteRecordingsOfOtherUsers(); }
    QCoro::Task<std::optional<RecordingDetail>> fetchRecording(QString id) override
    {
        return m_database->fetchRecording(id);
    }
    QCoro::Task<QList<RecordingDetail>> fetchRecordings(QStringList ids) override
    {
        return m_database->fetchRecordings(ids);
    }
    QCoro::Task<QList<RecordingDetail>> fetchAllRecordings() override { return m_database->fetchAllRecordings(); }
    QCoro::Task<QList<RecordingDetail>> fetchRecentRecordings(
        int limit, int offset, std::optional<qint64> recordingType) override
    {
        return m_database->fetchRecentRecordings(limit, offset, recordingType);
    }
    QCoro::Task<QSet<QString>> fetchRecordingIds() override { return m_database->fetchRecordingIds(); }
    QCoro::Task<int> countRecordings() override { return m_database->countRecordings(); }
    QCoro::Task<RecordingsInspection> inspectRecords() override { return m_database->inspectRecords(); }
    QCoro::Task<std::optional<QDateTime>> fetchLatestUpdatedAt() override { return m_database->fetchLatestUpdatedAt(); }
    QCoro::Task<QList<RecordingDetail>> searchRecordings(QString query) override
    {
        return m_database->searchRecordings(query);
    }
    QCoro::Task<void> scanSearchRows(
        QString query, RecordingSearchMatch match, std::function<bool(const RecordingSearchRow &)> visit) override
    {
        // The visitor is moved because nothing here needs it again. A subclass that watches the
        // rows can pass on a visitor of its own that calls `visit` and returns its result.
        return m_database->scanSearchRows(query, match, std::move(visit));
    }
    QCoro::Task<void> saveUploadedRecoveryFolder(QString folderName, QString recordingId) override
    {
        return m_database->saveUploadedRecoveryFolder(folderName, recordingId);
    }
    QCoro::Task<QHash<QString, QString>> fetchUploadedRecoveryFolders() override
    {
        return m_database->fetchUploadedRecoveryFolders();
    }
    QCoro::Task<void> deleteUploadedRecoveryFolder(QString folderName) override
    {
        return m_database->deleteUploadedRecoveryFolder(folderName);
    }
    QCoro::Task<void> savePendingNoteEdit(PendingNoteEdit edit) override
    {
        return m_database->savePendingNoteEdit(edit);
    }
    QCoro::Task<void> deletePendingNoteEdit(
        QString noteId, PendingNoteEdit::Field field, std::optional<QString> text) override
    {
        // No text and an empty text stay different values on the way through; what each means is
        // left to the inner database.
        return m_database->deletePendingNoteEdit(noteId, field, text);
    }
    QCoro::Task<QList<PendingNoteEdit>> fetchPendingNoteEdits(std::optional<QString> noteId) override
    {
        return m_database->fetchPendingNoteEdits(noteId);
    }
    QCoro::Task<void> deleteUnownedPendingNoteEdits() override { return m_database->deleteUnownedPendingNoteEdits(); }

protected:
    // For use inside a subclass's override: calling the same operation on `this` there would
    // recurse. The reference is good while this object lives, so an override that is a coroutine
    // needs the object to outlast its suspensions.
    [[nodiscard]] RecordingsDBRepository &database() const { return *m_database; }

private:
    std::shared_ptr<RecordingsDBRepository> m_database;
};

} // namespace kestrelune::test
