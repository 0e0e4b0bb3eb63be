#include "recordings/RecordingsDBRepositoryImpl.h"

#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/JSONDecoding.h"
#include "platform/Error.h"
#include "platform/sqlite/SqliteError.h"
#include "recordings/DatabaseError.h"
#include "recordings/RecordingRow.h"

#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrelune {
namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype rowsPerStatement = 200;

// Each row is updated in place when its id is stored already (every column written, so a row keeps
// its rowid and with it its place in the full-text index) and inserted otherwise, in list order.
// Many rows go into one statement because the full-text index writes out what it has gathered
// whenever a statement begins: one row per statement would make a segment per note.
QString upsertStatement(qsizetype rowCount)
{
    QStringList values;
    values.fill(u"(?, ?, ?, ?, ?, ?, ?, ?, ?)"_s, rowCount);
    return u"INSERT INTO recordings (id, title, transcript, createdAt, updatedAt, user_id, tags, "
           u"attachment_descriptions, rawData) VALUES "_s
        + values.join(u", ")
        + u" ON CONFLICT (id) DO UPDATE SET title = excluded.title, transcript = excluded.transcript, "
          u"createdAt = excluded.createdAt, updatedAt = excluded.updatedAt, user_id = excluded.user_id, "
          u"tags = excluded.tags, attachment_descriptions = excluded.attachment_descriptions, "
          u"rawData = excluded.rawData"_s;
}

// The newest text of a searchable column that this computer has: the text of the field kept last
// until the service takes it, else the service's copy in the stored note. The column, the kept
// field and the stored note's key share one name.
QString newestText(QStringView column)
{
    return u"COALESCE((SELECT text FROM pending_note_edits WHERE note_id = recordings.id AND field = '%1' "
           u"ORDER BY rowid DESC LIMIT 1), CASE WHEN json_valid(rawData) THEN json_extract(rawData, '$.%1') "
           u"ELSE %1 END)"_s.arg(column);
}

// Puts the newest title and transcript into the searchable columns of the rows `condition` picks,
// so the full-text index finds a note by what the lists show of it. A row that shows them already
// is not written, and its index entry not touched.
void showNewestTexts(SqliteConnection &connection, const QString &condition, const std::optional<QString> &noteId)
{
    // A database whose migrations stopped before the table of kept edits has none to show.
    SqliteStatement table
        = connection.prepare(u"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pending_note_edits'"_s);
    if (!table.step()) {
        return;
    }
    const QString title = newestText(RecordingDB::Columns::title);
    const QString transcript = newestText(RecordingDB::Columns::transcript);
    SqliteStatement update = connection.prepare(u"UPDATE recordings SET title = "_s + title + u", transcript = "_s
        + transcript + u" WHERE "_s + condition + u" AND (title IS NOT "_s + title + u" OR transcript IS NOT "_s
        + transcript + u")"_s);
    if (noteId) {
        update.bind(1, *noteId);
    }
    update.run();
}

void showNewestTextsOf(SqliteConnection &connection, const QString &noteId)
{
    showNewestTexts(connection, u"id = ?"_s, noteId);
}

void showKeptTexts(SqliteConnection &connection)
{
    showNewestTexts(connection, u"id IN (SELECT note_id FROM pending_note_edits)"_s, std::nullopt);
}

bool isSearchedField(PendingNoteEdit::Field field)
{
    return field == PendingNoteEdit::Field::title || field == PendingNoteEdit::Field::transcript;
}

// The service's copy of a note replaces what it held, and keeps the texts edited here that the
// service does not have yet.
void storeRows(SqliteConnection &connection, const QList<RecordingDB> &rows)
{
    std::optional<SqliteStatement> upsert;
    qsizetype preparedRowCount = 0;
    for (qsizetype first = 0; first < rows.size(); first += rowsPerStatement) {
        const qsizetype count = std::min(rowsPerStatement, rows.size() - first);
        if (count != preparedRowCount) {
            upsert.emplace(connection.prepare(upsertStatement(count)));
            preparedRowCount = count;
        } else {
            upsert->reset();
        }
        int parameter = 0;
        for (qsizetype index = first; index < first + count; ++index) {
            const RecordingDB &row = rows.at(index);
            upsert->bind(++parameter, row.id);
            upsert->bind(++parameter, row.title);
            upsert->bind(++parameter, row.transcript);
            upsert->bind(++parameter, formatDatabaseDate(row.createdAt));
            upsert->bind(++parameter, formatDatabaseDate(row.updatedAt));
            upsert->bind(++parameter, row.user_id);
            upsert->bind(++parameter, row.tags);
            upsert->bind(++parameter, row.attachment_descriptions);
            upsert->bind(++parameter, row.rawData);
        }
        upsert->run();
    }
    showKeptTexts(connection);
}

// Damage written into the file from outside SQLite fails every statement that walks onto a damaged
// page, while the pages around it still read.
bool isDamage(const SqliteError &error)
{
    return error.resultCode() == SQLITE_CORRUPT;
}

using DamagedRowHandler = std::function<void(const QString &id, const SqliteError &error)>;

// The rowids of the rows that still read, newest first, for a read whose statement failed on a
// damaged page. The ids come from the index of ids, which keeps pages of its own, and each row is then
// read by itself, so damage costs only the rows on the pages it hit; each of those goes to `damaged`.
// Only the rows in `matches` when it is given, and only the current user's rows and rows without an
// owner when `userId` is.
QList<qint64> readableRowids(SqliteConnection &connection, const std::optional<qint64> &userId,
    const std::optional<QSet<qint64>> &matches, const DamagedRowHandler &damaged)
{
    struct Key {
        QString id;
        qint64 rowid;
    };
    std::vector<Key> keys;
    SqliteStatement index
        = connection.prepare(u"SELECT id, rowid FROM recordings INDEXED BY sqlite_autoindex_recordings_1"_s);
    while (index.step()) {
        if (!matches || matches->contains(index.integer(1))) {
            keys.push_back({ index.text(0), index.integer(1) });
        }
    }

    struct Readable {
        QString createdAt;
        qint64 rowid;
    };
    std::vector<Readable> readable;
    SqliteStatement row = connection.prepare(u"SELECT createdAt, user_id FROM recordings WHERE rowid = ?"_s);
    for (const Key &key : keys) {
        row.reset();
        row.bind(1, key.rowid);
        try {
            if (!row.step()) {
                continue;
            }
            if (!userId || row.isNull(1) || row.integer(1) == *userId) {
                readable.push_back({ row.text(0), key.rowid });
            }
        } catch (const SqliteError &error) {
            if (!isDamage(error)) {
                throw;
            }
            damaged(key.id, error);
        }
    }
    // The stored dates sort as text in time order, as the date index sorts them.
    std::stable_sort(readable.begin(), readable.end(),
        [](const Readable &left, const Readable &right) { return left.createdAt > right.createdAt; });
    QList<qint64> rowids;
    rowids.reserve(qsizetype(readable.size()));
    for (const Readable &entry : readable) {
        rowids.append(entry.rowid);
    }
    return rowids;
}

// The rowids a full-text expression matches, read from the full-text index alone.
QSet<qint64> fullTextMatches(SqliteConnection &connection, const QString &expression)
{
    SqliteStatement select = connection.prepare(u"SELECT rowid FROM recordings_fts WHERE recordings_fts MATCH ?"_s);
    select.bind(1, expression);
    QSet<qint64> rowids;
    while (select.step()) {
        rowids.insert(select.integer(0));
    }
    return rowids;
}

QList<RecordingDetail> fetchDetailsByRowid(
    SqliteConnection &connection, const QList<qint64> &rowids, const RecordingDB::UnreadableRowHandler &unreadable)
{
    SqliteStatement select = connection.prepare(u"SELECT * FROM recordings WHERE rowid = ?"_s);
    QList<RecordingDetail> details;
    for (const qint64 rowid : rowids) {
        select.reset();
        select.bind(1, rowid);
        details.append(RecordingDB::fetchDetails(select, unreadable));
    }
    return details;
}

// The details of `select`'s rows; when it fails on a damaged page, those of `readAroundDamage`'s
// rowids instead. Rows that do not decode are reported only from the read that is kept, so none is
// reported twice.
QList<RecordingDetail> fetchDetailsAroundDamage(SqliteConnection &connection, SqliteStatement &select,
    const std::function<QList<qint64>()> &readAroundDamage, const RecordingDB::UnreadableRowHandler &unreadable)
{
    std::vector<std::pair<QString, DecodingError>> undecodable;
    try {
        QList<RecordingDetail> details = RecordingDB::fetchDetails(select,
            [&undecodable](const QString &id, const DecodingError &error) { undecodable.emplace_back(id, error); });
        for (const auto &[id, error] : undecodable) {
            unreadable(id, error);
        }
        return details;
    } catch (const SqliteError &error) {
        if (!isDamage(error)) {
            throw;
        }
    }
    return fetchDetailsByRowid(connection, readAroundDamage(), unreadable);
}

// A row's recording type as SQL reads it from the stored JSON; a row whose JSON is damaged has none
// rather than failing the whole read.
const QString rowRecordingType = u"CASE WHEN json_valid(rawData) THEN json_extract(rawData, '$.recording_type') END"_s;

// Those of the rowids whose row is of the recording type, in the order given; a row that no longer
// reads is left out.
QList<qint64> rowidsOfType(SqliteConnection &connection, const QList<qint64> &rowids, qint64 recordingType)
{
    SqliteStatement select
        = connection.prepare(u"SELECT 1 FROM recordings WHERE rowid = ? AND "_s + rowRecordingType + u" = ?"_s);
    QList<qint64> typed;
    for (const qint64 rowid : rowids) {
        select.reset();
        select.bind(1, rowid);
        select.bind(2, recordingType);
        try {
            if (select.step()) {
                typed.append(rowid);
            }
        } catch (const SqliteError &error) {
            if (!isDamage(error)) {
                throw;
            }
        }
    }
    return typed;
}

// Which of the rows a signed-in user may see a read returns.
struct VisibleRows {
    std::optional<qint64> limit;
    qint64 offset = 0;
    // Only the rows of this recording type.
    std::optional<qint64> recordingType;
};

// The rows a signed-in user may see: their own and those without an owner, newest first.
QList<RecordingDetail> fetchVisibleRecordings(SqliteConnection &connection, const std::optional<qint64> &userId,
    const VisibleRows &rows, const RecordingDB::UnreadableRowHandler &unreadable, const DamagedRowHandler &damaged)
{
    QStringList conditions;
    QList<qint64> values;
    if (userId) {
        conditions.append(u"(user_id = ? OR user_id IS NULL)"_s);
        values.append(*userId);
    }
    if (rows.recordingType) {
        conditions.append(rowRecordingType + u" = ?"_s);
        values.append(*rows.recordingType);
    }
    QStringList lines { u"SELECT *"_s, u"FROM recordings"_s };
    if (!conditions.isEmpty()) {
        lines.append(u"WHERE "_s + conditions.join(u" AND "_s));
    }
    lines.append(u"ORDER BY createdAt DESC"_s);
    if (rows.limit) {
        lines.append(u"LIMIT ? OFFSET ?"_s);
        values.append(*rows.limit);
        values.append(rows.offset);
    }
    SqliteStatement select = connection.prepare(lines.join(u'\n'));
    for (int index = 0; index < values.size(); ++index) {
        select.bind(index + 1, values.at(index));
    }
    return fetchDetailsAroundDamage(
        connection, select,
        [&] {
            QList<qint64> rowids = readableRowids(connection, userId, std::nullopt, damaged);
            if (rows.recordingType) {
                rowids = rowidsOfType(connection, rowids, *rows.recordingType);
            }
            const qsizetype from = std::min(qsizetype(rows.offset), rowids.size());
            return rows.limit ? rowids.mid(from, std::min(qsizetype(*rows.limit), rowids.size() - from))
                              : rowids.mid(from);
        },
        unreadable);
}

// Every piece of the query becomes an FTS5 string (inner double quotes doubled) followed by the
// prefix star, so user text is never read as query syntax: operators, column filters, hyphens,
// apostrophes and stray quotes all search as words. A piece without word characters is a phrase
// without tokens, which FTS5 leaves out; a query of nothing else matches nothing.
QString fullTextExpression(const QString &query)
{
    QStringList terms;
    QString piece;
    const auto endPiece = [&] {
        if (!piece.isEmpty()) {
            terms.append(u'"' + piece.replace(u'"', u"\"\""_s) + u"\"*"_s);
            piece.clear();
        }
    };
    // A NUL would end the expression early inside SQLite, leaving a string unterminated.
    for (const QChar character : query.toLower()) {
        if (character.isSpace() || character.isNull()) {
            endPiece();
        } else {
            piece.append(character);
        }
    }
    endPiece();
    return terms.join(u' ');
}

// The query's blank-separated words as one FTS5 phrase without prefix stars, quoted as above. Words
// that stand together whole in a column also stand together among that column's tokens, so this
// finds every row in which the words form a phrase, and a few more that the caller sorts out.
QString phraseExpression(const QString &query)
{
    QString phrase;
    for (const QChar character : query.toLower()) {
        phrase.append(character.isSpace() || character.isNull() ? u' ' : character);
    }
    phrase = phrase.simplified();
    if (phrase.isEmpty()) {
        return {};
    }
    return u'"' + phrase.replace(u'"', u"\"\""_s) + u'"';
}

std::optional<PendingNoteEdit::Field> fieldNamed(const QString &name)
{
    for (const auto field : { PendingNoteEdit::Field::title, PendingNoteEdit::Field::transcript,
             PendingNoteEdit::Field::note, PendingNoteEdit::Field::summary }) {
        if (PendingNoteEdit::fieldName(field) == name) {
            return field;
        }
    }
    return std::nullopt;
}

// An earlier run may have kept edits without putting them into the searchable columns.
QCoro::Task<void> showKeptTextsOnOpen(std::shared_ptr<DatabaseQueue> dbQueue, std::shared_ptr<AppLogger> logger)
{
    try {
        QCoro::Task<void> unit = dbQueue->write<void>([](SqliteConnection &connection) { showKeptTexts(connection); });
        co_await std::move(unit);
    } catch (...) {
        logger->log(u"Failed to make the note edits kept on this computer searchable"_s, AppLogCategory::recording,
            AppLogLevel::error, { { u"error"_s, describeError(std::current_exception()) } });
    }
}

} // namespace

// Every unit below is made in a statement of its own and then awaited: g++ 12 destroys temporaries
// of a `co_await` expression (the unit's lambda here) twice.

RecordingsDBRepositoryImpl::RecordingsDBRepositoryImpl(std::shared_ptr<DatabaseQueue> dbQueue,
    std::shared_ptr<UserSessionManaging> userSessionManager, std::shared_ptr<AppLogger> logger)
    : m_dbQueue(std::move(dbQueue))
    , m_userSessionManager(std::move(userSessionManager))
    , m_logger(std::move(logger))
{
    if (m_dbQueue) {
        m_dbQueue->openReaderBeside();
    }
}

std::shared_ptr<RecordingsDBRepositoryImpl> RecordingsDBRepositoryImpl::open(DatabaseManager &manager,
    std::shared_ptr<UserSessionManaging> userSessionManager, std::shared_ptr<AppLogger> logger)
{
    try {
        manager.initialize();
    } catch (const std::exception &error) {
        // SQLite and file-system errors name statements and paths, never note content.
        logger->log(u"Failed to initialize database"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"error"_s, QString::fromUtf8(error.what()) } });
    }
    std::shared_ptr<DatabaseQueue> dbQueue;
    try {
        dbQueue = manager.databaseQueue();
    } catch (const DatabaseError &) {
        // Already logged above; the repository's operations report it from now on.
    }
    if (dbQueue && dbQueue->isReadOnly()) {
        logger->log(
            u"Database opened read-only; changes are not saved"_s, AppLogCategory::recording, AppLogLevel::error);
    } else if (dbQueue) {
        // Queued ahead of every operation of the repository, so no search comes before it.
        startDetached(showKeptTextsOnOpen(dbQueue, logger));
    }
    return std::make_shared<RecordingsDBRepositoryImpl>(
        std::move(dbQueue), std::move(userSessionManager), std::move(logger));
}

std::shared_ptr<DatabaseQueue> RecordingsDBRepositoryImpl::queue() const
{
    if (!m_dbQueue) {
        throw DatabaseError::notInitialized();
    }
    return m_dbQueue;
}

std::shared_ptr<DatabaseQueue> RecordingsDBRepositoryImpl::writableQueue() const
{
    auto dbQueue = queue();
    // Refused before SQLite would, so callers get this layer's own error.
    if (dbQueue->isReadOnly()) {
        throw DatabaseError::readOnly();
    }
    return dbQueue;
}

RecordingDB::UnreadableRowHandler RecordingsDBRepositoryImpl::logUnreadableRow() const
{
    return [logger = m_logger](const QString &id, const DecodingError &error) {
        // The decoder's sentence and its path of keys name no stored value.
        logger->log(u"Skipped a stored recording that could not be read"_s, AppLogCategory::recording,
            AppLogLevel::error,
            { { u"id"_s, id }, { u"error"_s, error.description() },
                { u"codingPath"_s, error.context().codingPathText() } });
    };
}

std::function<void(const QString &, const SqliteError &)> RecordingsDBRepositoryImpl::logDamagedRow() const
{
    return [logger = m_logger](const QString &id, const SqliteError &error) {
        // SQLite's message and the statement, which carries placeholders only.
        logger->log(u"Skipped a stored recording that could not be read"_s, AppLogCategory::recording,
            AppLogLevel::error, { { u"id"_s, id }, { u"error"_s, error.errorDescription() } });
    };
}

std::optional<qint64> RecordingsDBRepositoryImpl::currentUserId() const
{
    return m_userSessionManager ? m_userSessionManager->currentUserId() : std::nullopt;
}

QCoro::Task<void> RecordingsDBRepositoryImpl::saveRecording(RecordingDetail detail)
{
    if (detail.deleted_at) {
        co_return;
    }
    const auto dbQueue = writableQueue();
    const QList<RecordingDB> rows { RecordingDB::fromDetail(detail) };
    QCoro::Task<void> unit
        = dbQueue->write<void>([rows](SqliteConnection &connection) { storeRows(connection, rows); });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::saveRecordings(QList<RecordingDetail> details)
{
    const auto isDeleted = [](const RecordingDetail &detail) { return detail.deleted_at.has_value(); };
    if (std::all_of(details.cbegin(), details.cend(), isDeleted)) {
        co_return;
    }
    const auto dbQueue = writableQueue();
    // The details go to the worker whole: it leaves out the deleted ones, builds the rows before the
    // first write (so a detail that fails to convert writes nothing) and releases them, as copying or
    // freeing thousands of notes would hold the calling thread, which is the main thread of a sync.
    QCoro::Task<void> unit
        = dbQueue->write<void>([details = std::move(details), isDeleted](SqliteConnection &connection) mutable {
              details.removeIf(isDeleted);
              const QList<RecordingDB> rows = RecordingDB::fromDetails(std::exchange(details, {}));
              storeRows(connection, rows);
          });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deleteRecording(QString id)
{
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([id](SqliteConnection &connection) {
        SqliteStatement remove = connection.prepare(u"DELETE FROM recordings WHERE id = ?"_s);
        remove.bind(1, id);
        remove.run();
        SqliteStatement edits = connection.prepare(u"DELETE FROM pending_note_edits WHERE note_id = ?"_s);
        edits.bind(1, id);
        edits.run();
    });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deleteRecordings(QStringList ids)
{
    if (ids.isEmpty()) {
        co_return;
    }
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([ids](SqliteConnection &connection) {
        SqliteStatement remove = connection.prepare(u"DELETE FROM recordings WHERE id = ?"_s);
        for (const QString &id : ids) {
            remove.reset();
            remove.bind(1, id);
            remove.run();
        }
    });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deleteAllRecordings()
{
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit
        = dbQueue->write<void>([](SqliteConnection &connection) { connection.execute(u"DELETE FROM recordings"_s); });
    co_await std::move(unit);
}

QCoro::Task<int> RecordingsDBRepositoryImpl::deleteRecordingsOfOtherUsers()
{
    const std::optional<qint64> userId = currentUserId();
    if (!userId) {
        co_return 0;
    }
    const auto dbQueue = writableQueue();
    QCoro::Task<int> unit = dbQueue->write<int>([userId = *userId](SqliteConnection &connection) {
        SqliteStatement count
            = connection.prepare(u"SELECT COUNT(*) FROM recordings WHERE user_id IS NOT NULL AND user_id != ?"_s);
        count.bind(1, userId);
        count.step();
        const int others = int(count.integer(0));
        if (others < 1) {
            return others;
        }
        SqliteStatement remove
            = connection.prepare(u"DELETE FROM recordings WHERE user_id IS NOT NULL AND user_id != ?"_s);
        remove.bind(1, userId);
        remove.run();
        return others;
    });
    co_return co_await std::move(unit);
}

QCoro::Task<std::optional<RecordingDetail>> RecordingsDBRepositoryImpl::fetchRecording(QString id)
{
    const auto dbQueue = queue();
    QCoro::Task<std::optional<RecordingDetail>> unit = dbQueue->read<std::optional<RecordingDetail>>(
        [id](SqliteConnection &connection) -> std::optional<RecordingDetail> {
            SqliteStatement select = connection.prepare(u"SELECT * FROM recordings WHERE id = ?"_s);
            select.bind(1, id);
            const QList<RecordingDB> rows = RecordingDB::fetchAll(select);
            if (rows.isEmpty()) {
                return std::nullopt;
            }
            return rows.first().toRecordingDetail();
        });
    co_return co_await std::move(unit);
}

QCoro::Task<QList<RecordingDetail>> RecordingsDBRepositoryImpl::fetchRecordings(QStringList ids)
{
    if (ids.isEmpty()) {
        co_return {};
    }
    const auto dbQueue = queue();
    QCoro::Task<QList<RecordingDetail>> unit
        = dbQueue->readBeside<QList<RecordingDetail>>([ids, unreadable = logUnreadableRow(), damaged = logDamagedRow()](
                                                          SqliteConnection &connection) -> QList<RecordingDetail> {
              // One statement, reused per id: a page is a handful of rows, each found by its key.
              SqliteStatement select = connection.prepare(u"SELECT * FROM recordings WHERE id = ?"_s);
              QList<RecordingDetail> details;
              details.reserve(ids.size());
              for (const QString &id : ids) {
                  select.reset();
                  select.bind(1, id);
                  try {
                      details.append(RecordingDB::fetchDetails(select, unreadable));
                  } catch (const SqliteError &error) {
                      if (!isDamage(error)) {
                          throw;
                      }
                      damaged(id, error);
                  }
              }
              return details;
          });
    co_return co_await std::move(unit);
}

QCoro::Task<QList<RecordingDetail>> RecordingsDBRepositoryImpl::fetchAllRecordings()
{
    const auto dbQueue = queue();
    QCoro::Task<QList<RecordingDetail>> unit = dbQueue->read<QList<RecordingDetail>>(
        [unreadable = logUnreadableRow(), damaged = logDamagedRow()](SqliteConnection &connection) {
            return fetchVisibleRecordings(connection, std::nullopt, VisibleRows {}, unreadable, damaged);
        });
    co_return co_await std::move(unit);
}

QCoro::Task<QList<RecordingDetail>> RecordingsDBRepositoryImpl::fetchRecentRecordings(
    int limit, int offset, std::optional<qint64> recordingType)
{
    if (limit < 1) {
        co_return {};
    }
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = queue();
    QCoro::Task<QList<RecordingDetail>> unit = dbQueue->readBeside<QList<RecordingDetail>>(
        [userId, limit, offset = std::max(offset, 0), recordingType, unreadable = logUnreadableRow(),
            damaged = logDamagedRow()](SqliteConnection &connection) {
            return fetchVisibleRecordings(
                connection, userId, VisibleRows { limit, offset, recordingType }, unreadable, damaged);
        });
    co_return co_await std::move(unit);
}

QCoro::Task<QSet<QString>> RecordingsDBRepositoryImpl::fetchRecordingIds()
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = queue();
    QCoro::Task<QSet<QString>> unit = dbQueue->read<QSet<QString>>([userId](SqliteConnection &connection) {
        // While the user is not known yet, another account's rows are not among them: a copy of one
        // account's notes cannot say whether another's are gone.
        SqliteStatement select
            = connection.prepare(u"SELECT id FROM recordings WHERE user_id IS ? OR user_id IS NULL"_s);
        select.bind(1, userId);
        QSet<QString> ids;
        while (select.step()) {
            ids.insert(select.text(0));
        }
        return ids;
    });
    co_return co_await std::move(unit);
}

QCoro::Task<int> RecordingsDBRepositoryImpl::countRecordings()
{
    const auto dbQueue = queue();
    QCoro::Task<int> unit = dbQueue->read<int>([](SqliteConnection &connection) {
        SqliteStatement count = connection.prepare(u"SELECT COUNT(*) FROM recordings"_s);
        count.step();
        return int(count.integer(0));
    });
    co_return co_await std::move(unit);
}

QCoro::Task<RecordingsInspection> RecordingsDBRepositoryImpl::inspectRecords()
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = queue();
    QCoro::Task<RecordingsInspection> unit
        = dbQueue->read<RecordingsInspection>([userId, damaged = logDamagedRow()](SqliteConnection &connection) {
              RecordingsInspection inspection;
              SqliteStatement count = connection.prepare(u"SELECT COUNT(*) FROM recordings"_s);
              count.step();
              inspection.totalRows = int(count.integer(0));

              // Rows on a damaged page count among those that do not convert.
              QList<RecordingDB> rows;
              try {
                  SqliteStatement select = connection.prepare(u"SELECT * FROM recordings"_s);
                  rows = RecordingDB::fetchAll(select);
              } catch (const SqliteError &error) {
                  if (!isDamage(error)) {
                      throw;
                  }
                  SqliteStatement select = connection.prepare(u"SELECT * FROM recordings WHERE rowid = ?"_s);
                  for (const qint64 rowid : readableRowids(connection, std::nullopt, std::nullopt, damaged)) {
                      select.reset();
                      select.bind(1, rowid);
                      rows.append(RecordingDB::fetchAll(select));
                  }
              }
              for (const RecordingDB &row : std::as_const(rows)) {
                  try {
                      (void)row.toRecordingDetail();
                  } catch (const DatabaseError &) {
                      continue;
                  } catch (const DecodingError &) {
                      continue;
                  }
                  ++inspection.convertibleRows;
                  if (!userId || row.user_id == userId) {
                      ++inspection.currentUserRows;
                  } else {
                      ++inspection.otherOrUnownedRows;
                  }
              }
              inspection.unconvertibleRows = inspection.totalRows - inspection.convertibleRows;
              return inspection;
          });
    co_return co_await std::move(unit);
}

QCoro::Task<std::optional<QDateTime>> RecordingsDBRepositoryImpl::fetchLatestUpdatedAt()
{
    const auto dbQueue = queue();
    QCoro::Task<std::optional<QDateTime>> unit
        = dbQueue->read<std::optional<QDateTime>>([](SqliteConnection &connection) -> std::optional<QDateTime> {
              SqliteStatement select
                  = connection.prepare(u"SELECT updatedAt\nFROM recordings\nORDER BY updatedAt DESC\nLIMIT 1"_s);
              if (!select.step()) {
                  return std::nullopt;
              }
              std::optional<QDateTime> latest = parseDatabaseDate(select.text(0));
              if (!latest) {
                  throw DatabaseError::operationFailed(u"Failed to convert updatedAt to Date"_s);
              }
              return latest;
          });
    co_return co_await std::move(unit);
}

QCoro::Task<QList<RecordingDetail>> RecordingsDBRepositoryImpl::searchRecordings(QString query)
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = queue();
    if (query.trimmed().isEmpty()) {
        // Only what a search would show: never another account's cached notes.
        QCoro::Task<QList<RecordingDetail>> unit = dbQueue->readBeside<QList<RecordingDetail>>(
            [userId, unreadable = logUnreadableRow(), damaged = logDamagedRow()](SqliteConnection &connection) {
                return fetchVisibleRecordings(connection, userId, VisibleRows {}, unreadable, damaged);
            });
        co_return co_await std::move(unit);
    }
    const QString expression = fullTextExpression(query);
    if (expression.isEmpty()) {
        co_return {};
    }
    QCoro::Task<QList<RecordingDetail>> unit = dbQueue->readBeside<QList<RecordingDetail>>(
        [expression, userId, unreadable = logUnreadableRow(), damaged = logDamagedRow()](SqliteConnection &connection) {
            QStringList lines { u"SELECT recordings.*"_s, u"FROM recordings"_s,
                u"JOIN recordings_fts ON recordings.rowid = recordings_fts.rowid"_s,
                u"WHERE recordings_fts MATCH ?"_s };
            if (userId) {
                lines.append(u"AND (recordings.user_id = ? OR recordings.user_id IS NULL)"_s);
            }
            SqliteStatement select = connection.prepare(lines.join(u'\n'));
            select.bind(1, expression);
            if (userId) {
                select.bind(2, *userId);
            }
            return fetchDetailsAroundDamage(
                connection, select,
                [&] { return readableRowids(connection, userId, fullTextMatches(connection, expression), damaged); },
                unreadable);
        });
    co_return co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::scanSearchRows(
    QString query, RecordingSearchMatch match, std::function<bool(const RecordingSearchRow &)> visit)
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = queue();
    const QString expression
        = match == RecordingSearchMatch::phrase ? phraseExpression(query) : fullTextExpression(query);
    if (expression.isEmpty()) {
        co_return;
    }
    QCoro::Task<bool> unit = dbQueue->readBeside<bool>(
        [expression, userId, visit = std::move(visit), damaged = logDamagedRow()](SqliteConnection &connection) {
            // The matching rowids are gathered first and the date index is then walked newest first,
            // so a scan that stops early never reads (or sorts) the rows it does not reach. Left to itself
            // the planner takes the owner index and sorts every match, reading each whole row.
            QStringList lines { u"SELECT id, title, transcript, tags, attachment_descriptions, createdAt, rowid"_s,
                u"FROM recordings INDEXED BY idx_recordings_createdAt"_s,
                u"WHERE rowid IN (SELECT rowid FROM recordings_fts WHERE recordings_fts MATCH ?)"_s };
            if (userId) {
                lines.append(u"AND (user_id = ? OR user_id IS NULL)"_s);
            }
            lines.append(u"ORDER BY createdAt DESC"_s);
            SqliteStatement select = connection.prepare(lines.join(u'\n'));
            select.bind(1, expression);
            if (userId) {
                select.bind(2, *userId);
            }
            const auto searchRow = [](const SqliteStatement &row) {
                return RecordingSearchRow { row.text(0), row.optionalText(1).value_or(QString()),
                    row.optionalText(2).value_or(QString()), row.optionalText(3).value_or(QString()),
                    row.optionalText(4).value_or(QString()), row.text(5) };
            };
            QSet<qint64> visited;
            try {
                while (select.step()) {
                    visited.insert(select.integer(6));
                    if (!visit(searchRow(select))) {
                        return true;
                    }
                }
                return true;
            } catch (const SqliteError &error) {
                if (!isDamage(error)) {
                    throw;
                }
            }
            // The rows before the damaged page have been visited, newest first; the rest follow in
            // the same order.
            SqliteStatement row = connection.prepare(
                u"SELECT id, title, transcript, tags, attachment_descriptions, createdAt FROM recordings "
                u"WHERE rowid = ?"_s);
            for (const qint64 rowid :
                readableRowids(connection, userId, fullTextMatches(connection, expression), damaged)) {
                if (visited.contains(rowid)) {
                    continue;
                }
                row.reset();
                row.bind(1, rowid);
                if (row.step() && !visit(searchRow(row))) {
                    break;
                }
            }
            return true;
        });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::saveUploadedRecoveryFolder(QString folderName, QString recordingId)
{
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([folderName, recordingId](SqliteConnection &connection) {
        SqliteStatement save = connection.prepare(
            u"INSERT OR REPLACE INTO uploaded_recovery_folders (folder_name, recording_id) VALUES (?, ?)"_s);
        save.bind(1, folderName);
        save.bind(2, recordingId);
        save.run();
    });
    co_await std::move(unit);
}

QCoro::Task<QHash<QString, QString>> RecordingsDBRepositoryImpl::fetchUploadedRecoveryFolders()
{
    const auto dbQueue = queue();
    QCoro::Task<QHash<QString, QString>> unit
        = dbQueue->read<QHash<QString, QString>>([](SqliteConnection &connection) {
              QHash<QString, QString> folders;
              SqliteStatement select
                  = connection.prepare(u"SELECT folder_name, recording_id FROM uploaded_recovery_folders"_s);
              while (select.step()) {
                  folders.insert(select.text(0), select.text(1));
              }
              return folders;
          });
    co_return co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deleteUploadedRecoveryFolder(QString folderName)
{
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([folderName](SqliteConnection &connection) {
        SqliteStatement remove = connection.prepare(u"DELETE FROM uploaded_recovery_folders WHERE folder_name = ?"_s);
        remove.bind(1, folderName);
        remove.run();
    });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::savePendingNoteEdit(PendingNoteEdit edit)
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([edit = std::move(edit), userId](SqliteConnection &connection) {
        // A text kept while nobody was known is older than this one, so it goes too.
        SqliteStatement remove = connection.prepare(u"DELETE FROM pending_note_edits WHERE note_id = ? AND field = ? "
                                                    u"AND (user_id IS ? OR user_id IS NULL)"_s);
        remove.bind(1, edit.noteId);
        remove.bind(2, PendingNoteEdit::fieldName(edit.field));
        remove.bind(3, userId);
        remove.run();
        SqliteStatement insert = connection.prepare(
            u"INSERT INTO pending_note_edits (note_id, field, text, creation_id, user_id) VALUES (?, ?, ?, ?, ?)"_s);
        insert.bind(1, edit.noteId);
        insert.bind(2, PendingNoteEdit::fieldName(edit.field));
        insert.bind(3, edit.text);
        insert.bind(4, edit.creationId);
        insert.bind(5, userId);
        insert.run();
        if (isSearchedField(edit.field)) {
            showNewestTextsOf(connection, edit.noteId);
        }
    });
    co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deletePendingNoteEdit(
    QString noteId, PendingNoteEdit::Field field, std::optional<QString> text)
{
    const std::optional<qint64> userId = currentUserId();
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([noteId, field, text, userId](SqliteConnection &connection) {
        SqliteStatement remove = connection.prepare(u"DELETE FROM pending_note_edits WHERE note_id = ? AND field = ? "
                                                    u"AND (user_id IS ? OR user_id IS NULL)"_s
            + (text ? u" AND text = ?"_s : QString()));
        remove.bind(1, noteId);
        remove.bind(2, PendingNoteEdit::fieldName(field));
        remove.bind(3, userId);
        if (text) {
            remove.bind(4, *text);
        }
        remove.run();
        if (isSearchedField(field)) {
            showNewestTextsOf(connection, noteId);
        }
    });
    co_await std::move(unit);
}

QCoro::Task<QList<PendingNoteEdit>> RecordingsDBRepositoryImpl::fetchPendingNoteEdits(std::optional<QString> noteId)
{
    const std::optional<qint64> userId = currentUserId();
    if (!userId) {
        co_return {};
    }
    const auto dbQueue = queue();
    QCoro::Task<QList<PendingNoteEdit>> unit
        = dbQueue->read<QList<PendingNoteEdit>>([noteId, userId = *userId](SqliteConnection &connection) {
              // An edit kept while nobody was known belongs to whoever was signed in then, who still is:
              // a sign-out deletes such edits. Saving keeps one row per field among these.
              SqliteStatement select
                  = connection.prepare(u"SELECT note_id, field, text, creation_id FROM pending_note_edits "
                                       u"WHERE (user_id = ? OR user_id IS NULL)"_s
                      + (noteId ? u" AND note_id = ?"_s : QString()) + u" ORDER BY note_id, field"_s);
              select.bind(1, userId);
              if (noteId) {
                  select.bind(2, *noteId);
              }
              QList<PendingNoteEdit> edits;
              while (select.step()) {
                  const std::optional<PendingNoteEdit::Field> field = fieldNamed(select.text(1));
                  if (!field) {
                      continue;
                  }
                  PendingNoteEdit edit;
                  edit.noteId = select.text(0);
                  edit.field = *field;
                  edit.text = select.text(2);
                  if (!select.isNull(3)) {
                      edit.creationId = select.integer(3);
                  }
                  edits.append(edit);
              }
              return edits;
          });
    co_return co_await std::move(unit);
}

QCoro::Task<void> RecordingsDBRepositoryImpl::deleteUnownedPendingNoteEdits()
{
    const auto dbQueue = writableQueue();
    QCoro::Task<void> unit = dbQueue->write<void>([](SqliteConnection &connection) {
        SqliteStatement edited = connection.prepare(u"SELECT DISTINCT note_id FROM pending_note_edits "
                                                    u"WHERE user_id IS NULL AND field IN ('title', 'transcript')"_s);
        QStringList noteIds;
        while (edited.step()) {
            noteIds.append(edited.text(0));
        }
        connection.execute(u"DELETE FROM pending_note_edits WHERE user_id IS NULL"_s);
        for (const QString &noteId : std::as_const(noteIds)) {
            showNewestTextsOf(connection, noteId);
        }
    });
    co_await std::move(unit);
}

} // namespace kestrelune
