#pragma once

#include "model/RecordingDetail.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// What `inspectRecords` finds, in the order of its five positions.
struct RecordingsInspection {
    // Rows whose stored JSON converts back into a detail.
    int convertibleRows = 0;
    int totalRows = 0;
    int unconvertibleRows = 0;
    // Convertible rows of the current user; every convertible row when nobody is signed in.
    int currentUserRows = 0;
    // Convertible rows without an owner or of another user; 0 when nobody is signed in.
    int otherOrUnownedRows = 0;

    bool operator==(const RecordingsInspection &) const = default;
};

// The local cache of recording details with full-text search. Every operation may fail; SQLite
// errors, conversion errors and `DatabaseError` reach the caller unchanged, and a failed write
// leaves the database as it was. Lists leave out (and log) a stored row that does not convert, so
// one damaged row does not hide the others; fetching that row by its id fails.
class RecordingsDBRepository {
public:
    virtual ~RecordingsDBRepository() = default;

    // A detail deleted on the service is not written, and its stored row stays as it was.
    virtual QCoro::Task<void> saveRecording(RecordingDetail detail) = 0;
    // All kept details in one transaction: either every row is written or none.
    virtual QCoro::Task<void> saveRecordings(QList<RecordingDetail> details) = 0;
    virtual QCoro::Task<void> deleteRecording(QString id) = 0;
    virtual QCoro::Task<void> deleteAllRecordings() = 0;
    // Rows without an owner stay; nothing is removed while nobody is signed in.
    virtual QCoro::Task<int> deleteRecordingsOfOtherUsers() = 0;
    virtual QCoro::Task<std::optional<RecordingDetail>> fetchRecording(QString id) = 0;
    // Every user's rows, newest first.
    virtual QCoro::Task<QList<RecordingDetail>> fetchAllRecordings() = 0;
    // The current user's rows and rows without an owner, newest first.
    virtual QCoro::Task<QList<RecordingDetail>> fetchRecentRecordings(int limit) = 0;
    virtual QCoro::Task<int> countRecordings() = 0;
    virtual QCoro::Task<RecordingsInspection> inspectRecords() = 0;
    virtual QCoro::Task<std::optional<QDateTime>> fetchLatestUpdatedAt() = 0;
    // Every word of the query must begin a word of the same row (title, transcript, tags or
    // attachment descriptions); the current user's rows and rows without an owner, unranked.
    virtual QCoro::Task<QList<RecordingDetail>> searchRecordings(QString query) = 0;
};

} // namespace kestrelune
