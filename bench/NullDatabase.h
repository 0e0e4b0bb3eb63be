/*
 * Answers the calls of the recordings repository interface without touching storage: each method
 * is a coroutine whose body is a single co_return, so it drops its arguments and completes at once
 * with nothing, zero or an empty value. No state is kept between calls, so their order does not
 * matter, and a recording just saved is still not found by a later fetch. Code run on top of it
 * sees an empty database throughout.
 */
#pragma once

#include "recordings/RecordingsDBRepository.h"

namespace kestrelune::bench {

// A local database that stores nothing and finds nothing, so a bench times the repository alone.
class NullDatabase final : public RecordingsDBRepository {
public:
    // The co_return is what makes an otherwise empty body a coroutine; without it the function
    // would have to build and return a Task itself.
    QCoro::Task<void> saveRecording(RecordingDetail) override { co_return; }
    QCoro::Task<void> saveRecordings(QList<RecordingDetail>) override { co_return; }
    QCoro::Task<void> deleteRecording(QString) override { co_return; }
    QCoro::Task<void> deleteRecordings(QStringList) override { co_return; }
    QCoro::Task<void> deleteAllRecordings() override { co_return; }
    QCoro::Task<int> deleteRecordingsOfOtherUsers() override { co_return 0; }
    QCoro::Task<std::optional<RecordingDetail>> fetchRecording(QString) override { co_return std::nullopt; }
    QCoro::Task<QList<RecordingDetail>> fetchRecordings(QStringList) override { co_return {}; }
    QCoro::Task<QList<RecordingDetail>> fetchAllRecordings() override { co_return {}; }
    QCoro::Task<QList<RecordingDetail>> fetchRecentRecordings(int, int, std::optional<qint64>) override
    {
        co_return {};
    }
    QCoro::Task<QSet<QString>> fetchRecordingIds() override { co_return {}; }
    QCoro::Task<int> countRecordings() override { co_return 0; }
    QCoro::Task<RecordingsInspection> inspectRecords() override { co_return {}; }
    QCoro::Task<std::optional<QDateTime>> fetchLatestUpdatedAt() override { co_return std::nullopt; }
    QCoro::Task<QList<RecordingDetail>> searchRecordings(QString) override { co_return {}; }
    // The row callback is never called, so the scan ends as one over no rows would, whatever the
    // callback would have returned.
    QCoro::Task<void> scanSearchRows(
        QString, RecordingSearchMatch, std::function<bool(const RecordingSearchRow &)>) override
    {
        co_return;
    }
    QCoro::Task<void> saveUploadedRecoveryFolder(QString, QString) override { co_return; }
    QCoro::Task<QHash<QString, QString>> fetchUploadedRecoveryFolders() override { co_return {}; }
    QCoro::Task<void> deleteUploadedRecoveryFolder(QString) override { co_return; }
    QCoro::Task<void> savePendingNoteEdit(PendingNoteEdit) override { co_return; }
    QCoro::Task<void> deletePendingNoteEdit(QString, PendingNoteEdit::Field, std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<QList<PendingNoteEdit>> fetchPendingNoteEdits(std::optional<QString>) override { co_return {}; }
    QCoro::Task<void> deleteUnownedPendingNoteEdits() override { co_return; }
};

} // namespace kestrelune::bench
