#pragma once

#include "model/RecordingDetail.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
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

// One stored row of a search, read without decoding its note: the texts a search scores on (tag
// names and attachment descriptions each joined with ", ") and the creation date as stored.
struct RecordingSearchRow {
    QString id;
    QString title;
    QString transcript;
    QString tags;
    QString attachmentDescriptions;
    QString createdAt;

    bool operator==(const RecordingSearchRow &) const = default;
};

// A text of a note that the user changed and the service has not taken yet: the newest text of the field.
struct PendingNoteEdit {
    enum class Field { title, transcript, note, summary };

    // The id the service knows the note by.
    QString noteId;
    Field field = Field::title;
    QString text;
    // The note's "team-summary" creation, which a summary is saved to; absent for the other fields.
    std::optional<qint64> creationId;

    // The field's name, as the database stores it and the log shows it.
    [[nodiscard]] static QString fieldName(Field field)
    {
        switch (field) {
        case Field::title:
            return QStringLiteral("title");
        case Field::transcript:
            return QStringLiteral("transcript");
        case Field::note:
            return QStringLiteral("note");
        case Field::summary:
            return QStringLiteral("summary");
        }
        return {};
    }

    bool operator==(const PendingNoteEdit &) const = default;
};

// Which of a search's rows a scan visits.
enum class RecordingSearchMatch {
    // Every word of the query begins a word of the row, as `searchRecordings` matches.
    everyWordPrefix,
    // The query's words stand together, in order and whole, in one column of the row.
    phrase,
};

// The local cache of recording details with full-text search. Every operation may fail; SQLite
// errors, conversion errors and `DatabaseError` reach the caller unchanged, and a failed write
// leaves the database as it was. Lists and searches leave out (and log) a stored row that does not
// convert or whose page of the file is damaged, so damage does not hide the other rows; fetching such
// a row by its id fails.
class RecordingsDBRepository {
public:
    virtual ~RecordingsDBRepository() = default;

    // A detail deleted on the service is not written, and its stored row stays as it was.
    virtual QCoro::Task<void> saveRecording(RecordingDetail detail) = 0;
    // All kept details in one transaction: either every row is written or none.
    virtual QCoro::Task<void> saveRecordings(QList<RecordingDetail> details) = 0;
    // Edits of the note kept for any user go with it.
    virtual QCoro::Task<void> deleteRecording(QString id) = 0;
    // In one transaction. Edits kept for those notes stay: only their own send learns from the service
    // whether a note is gone, and says so.
    virtual QCoro::Task<void> deleteRecordings(QStringList ids) = 0;
    virtual QCoro::Task<void> deleteAllRecordings() = 0;
    // Rows without an owner stay; nothing is removed while nobody is signed in.
    virtual QCoro::Task<int> deleteRecordingsOfOtherUsers() = 0;
    virtual QCoro::Task<std::optional<RecordingDetail>> fetchRecording(QString id) = 0;
    // The rows of `ids` in one read, in the order given; an id without a row is left out. Read as the
    // searches are, beside the writes.
    virtual QCoro::Task<QList<RecordingDetail>> fetchRecordings(QStringList ids) = 0;
    // Every user's rows, newest first.
    virtual QCoro::Task<QList<RecordingDetail>> fetchAllRecordings() = 0;
    // The current user's rows and rows without an owner, newest first, from the `offset`-th on; with a
    // recording type only the rows of that type (a row without one is left out). Read beside the
    // writes, as the searches are, so a list of this computer's notes never waits for the copy of every
    // note.
    virtual QCoro::Task<QList<RecordingDetail>> fetchRecentRecordings(
        int limit, int offset, std::optional<qint64> recordingType)
        = 0;
    // The ids of the current user's rows and of rows without an owner, in no order.
    virtual QCoro::Task<QSet<QString>> fetchRecordingIds() = 0;
    virtual QCoro::Task<int> countRecordings() = 0;
    virtual QCoro::Task<RecordingsInspection> inspectRecords() = 0;
    virtual QCoro::Task<std::optional<QDateTime>> fetchLatestUpdatedAt() = 0;
    // Every word of the query must begin a word of the same row (title, transcript, tags or
    // attachment descriptions); the current user's rows and rows without an owner, unranked. A title
    // or transcript kept as an edit is searched in place of the service's, which the details keep.
    // Searches read beside the writes: a long write under way (the copy of every note) holds none up,
    // and each finds what the writes that have ended stored.
    virtual QCoro::Task<QList<RecordingDetail>> searchRecordings(QString query) = 0;
    // The rows `searchRecordings` finds (narrowed by `match`), newest first, without decoding any note,
    // so a search reads only as many rows as it shows. `visit` runs on the database's own thread, one
    // row at a time, and returns false to stop the scan. A query without words visits nothing.
    virtual QCoro::Task<void> scanSearchRows(
        QString query, RecordingSearchMatch match, std::function<bool(const RecordingSearchRow &)> visit)
        = 0;

    // Recovery folders whose recording the service holds whole, kept here for folders whose own disk
    // refused the mark: by folder name, each with its recording id. Not the user's notes, so a
    // sign-out leaves them.
    virtual QCoro::Task<void> saveUploadedRecoveryFolder(QString folderName, QString recordingId) = 0;
    virtual QCoro::Task<QHash<QString, QString>> fetchUploadedRecoveryFolders() = 0;
    virtual QCoro::Task<void> deleteUploadedRecoveryFolder(QString folderName) = 0;
    // Edits kept until the service has them, each stored with the current user's id (none while
    // nobody is known). A field's newest text replaces the one kept for the same user.
    virtual QCoro::Task<void> savePendingNoteEdit(PendingNoteEdit edit) = 0;
    // The current user's kept text of the field goes; with `text`, only when it is that text, so the
    // answer to an older save never takes a newer text along.
    virtual QCoro::Task<void> deletePendingNoteEdit(
        QString noteId, PendingNoteEdit::Field field, std::optional<QString> text)
        = 0;
    // The current user's kept edits and those kept while nobody was known, of one note or of every
    // note; nothing while nobody is signed in.
    virtual QCoro::Task<QList<PendingNoteEdit>> fetchPendingNoteEdits(std::optional<QString> noteId) = 0;
    // Edits kept while nobody was known: after a sign-out they could go out as the next user's.
    virtual QCoro::Task<void> deleteUnownedPendingNoteEdits() = 0;
};

} // namespace kestrelune
