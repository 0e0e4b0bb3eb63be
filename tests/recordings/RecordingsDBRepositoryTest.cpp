/*
 * Exercises the local notes store on a real SQLite file, made anew in a temporary folder for each
 * test and data row. Tests call the repository's coroutines through await or settle, and use raw
 * SQL on the same database queue to plant triggers, page limits and damaged rows that the
 * repository itself wouldn't write. They then check that the table, the full-text index and the
 * log still agree. The user id in the shared fake session decides whose rows are seen, and
 * changing it affects the calls that follow. Whoever closes the database midway has to drop the
 * repository before the manager.
 */
#include "accounts/UserSessionManaging.h"
#include "foundation/AppLogger.h"
#include "foundation/JSONDecoding.h"
#include "platform/sqlite/SqliteError.h"
#include "recordings/DatabaseError.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/AccountsTestHarness.h"
#include "support/SmallFileSystem.h"
#include "support/TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Lets a test change who is signed in between two calls; an empty id means nobody is.
class FakeUserSession : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return userId; }

    std::optional<qint64> userId;
};

// After settle has run, one of the two is set: the value on success, the error on failure.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Turns a task that may throw into one that doesn't, by catching inside the coroutine and handing
// the exception on as data. The task is taken by value, so the coroutine owns it while it is
// suspended.
template <typename T> QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// A std::optional<void> isn't possible, so a task without a result gets this overload, where true
// stands for having finished.
QCoro::Task<Outcome<bool>> settle(QCoro::Task<void> task)
{
    Outcome<bool> outcome;
    try {
        co_await std::move(task);
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs an operation to its end; its failure is thrown here. (Waiting on a failing task directly
// would never return.)
template <typename T> T await(QCoro::Task<T> task)
{
    // For a void task this is an Outcome<bool>, whose true is dropped below.
    auto outcome = QCoro::waitFor(settle(std::move(task)));
    if (outcome.error) {
        // Thrown again outside the coroutine, in the calling test, where QVERIFY_THROWS_EXCEPTION
        // and plain catch blocks can see the original type.
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

// Fields not set here, such as tags, attachments and the recording type, keep their defaults. A
// test that needs one sets it on the returned detail before saving.
RecordingDetail makeDetail(const QString &id, const QString &title, const QString &transcript, const QString &createdAt,
    std::optional<qint64> userId)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = title;
    detail.transcript = transcript;
    detail.duration = 1000;
    detail.created_at = createdAt;
    detail.user_id = userId;
    return detail;
}

// Keeps the order of the list, for checks in which the order is part of the result.
QStringList idsOf(const QList<RecordingDetail> &details)
{
    QStringList ids;
    for (const RecordingDetail &detail : details) {
        ids.append(detail.id);
    }
    return ids;
}

// For checks that ask which notes came back but not in what order.
QStringList sortedIdsOf(const QList<RecordingDetail> &details)
{
    QStringList ids = idsOf(details);
    ids.sort();
    return ids;
}

using UserId = std::optional<qint64>;

// The failure of an operation, as a database error; nothing when it succeeded or failed otherwise.
template <typename T> std::optional<DatabaseError> databaseErrorOf(QCoro::Task<T> task)
{
    // A write that wrongly succeeds gives an empty optional too, which differs from the expected
    // error, so comparing with that error catches both cases.
    const auto outcome = QCoro::waitFor(settle(std::move(task)));
    try {
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
    } catch (const DatabaseError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

// Takes from the calling thread (and the threads it starts meanwhile) the capabilities that let
// root ignore file modes and owners, so a test running as root meets a folder it may not write as
// any user would. Restored on destruction.
class FileModesBindRoot {
public:
    // Reads the thread's capability sets, keeps them for the destructor and installs a reduced
    // copy. A failure ends the program, because going on with root's rights would make the
    // read-only tests meaningless.
    FileModesBindRoot()
    {
        // Version 3 of the interface passes each set as 64 bits in two 32-bit parts, hence the
        // arrays. The header's pid stays 0, which means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            qFatal("capget failed");
        }
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(reduced));
        // All three capabilities have numbers below 32 and so sit in the first element: bits 1, 2
        // and 3, a mask of 0xE. An effective set ending in 0xFF would end in 0xF1. The permitted
        // set is left alone, and that is what allows the destructor to raise them again.
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
        if (::syscall(SYS_capset, &m_header, reduced) != 0) {
            qFatal("capset failed");
        }
    }
    // Capabilities belong to a thread, so the object has to be destroyed on the thread that made
    // it.
    ~FileModesBindRoot() { ::syscall(SYS_capset, &m_header, m_saved); }
    // A copy would restore the saved sets a second time, possibly while another object still
    // relies on the reduced ones.
    FileModesBindRoot(const FileModesBindRoot &) = delete;
    FileModesBindRoot &operator=(const FileModesBindRoot &) = delete;

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] {};
};

// Hands a file or folder to another user, keeping it readable by everyone.
bool giveToAnotherUser(const QString &path, mode_t mode)
{
    constexpr uid_t nobody = 65534;
    const QByteArray encoded = QFile::encodeName(path);
    return ::chown(encoded.constData(), nobody, nobody) == 0 && ::chmod(encoded.constData(), mode) == 0;
}

} // namespace

// Allows the enum to be a column of a data-driven test. The macro specialises a template of Qt's
// and so belongs at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(PendingNoteEdit::Field)

class RecordingsDBRepositoryTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the repository goes first, the manager later and the
    // folder last, once the database in it is closed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_manager;
    // The repository holds the same object, so assigning userId here takes effect in its next
    // calls.
    std::shared_ptr<FakeUserSession> m_session;
    // Receives what m_logger writes. Tests flush the logger before reading the records.
    std::shared_ptr<test::RecordingSystemLog> m_systemLog;
    std::shared_ptr<AppLogger> m_logger;
    std::unique_ptr<RecordingsDBRepositoryImpl> m_repository;

    [[nodiscard]] RecordingsDBRepository &repository() const { return *m_repository; }

    // Runs on the database's own queue, behind work already queued there, and waits for the end.
    // It bypasses the repository, so whatever the repository does beyond the plain statement
    // doesn't happen.
    void execute(const QString &sql) const
    {
        m_manager->databaseQueue()->runAndWait<void>([sql](SqliteConnection &connection) { connection.execute(sql); });
    }

    // Fails when the full-text index no longer agrees with the table.
    void checkIndexIntegrity() const
    {
        // The rank of 1 asks FTS5 to compare the index with the content table as well, and not
        // just to check the index's own structure. A mismatch is an SQL error, which leaves
        // execute as an exception and fails the test.
        execute(u"INSERT INTO recordings_fts (recordings_fts, rank) VALUES ('integrity-check', 1)"_s);
    }

    // Four notes: two of user 7, one of user 8, one without owner.
    void storeSearchCorpus() const
    {
        // The words "travel" and "boarding" occur in this tag and this attachment and nowhere else
        // in the corpus, so finding r4 by them proves that both are indexed.
        RecordingDetail meeting
            = makeDetail(u"r4"_s, u"Team meeting"_s, u"Budget planning starts in Q4."_s, u"2024-03-04T09:00:00Z"_s, 7);
        RecordingDetail::Tag tag;
        tag.name = u"travel"_s;
        tag.created_at = u"2024-01-01T00:00:00Z"_s;
        meeting.tags = QList<RecordingDetail::Tag> { tag };
        AttachmentAPI attachment;
        attachment.description = u"boarding pass"_s;
        attachment.created_at = u"2024-01-01T00:00:00Z"_s;
        meeting.attachments = QList<AttachmentAPI> { attachment };

        // The creation days rise from r1 to r4, so lists with the newest first read r4, r3, r2,
        // r1. Both r1 and r2 hold "Budget" and "Q3" but have different owners, which shows whether
        // a search respects the user. The note without owner, r3, is visible to everybody.
        await(repository().saveRecordings({
            makeDetail(u"r1"_s, u"Budget review Q3"_s, u"We went over the budget for Q3 with Anderson."_s,
                u"2024-03-01T09:00:00Z"_s, 7),
            makeDetail(u"r2"_s, u"Budget Q3 of another account"_s, u"Their numbers."_s, u"2024-03-02T09:00:00Z"_s, 8),
            makeDetail(u"r3"_s, u"Résumé feedback"_s,
                u"Send the e-mail about version 1.5 and C++ notes; don't forget the \"quoted\" part."_s,
                u"2024-03-03T09:00:00Z"_s, std::nullopt),
            meeting,
        }));
    }

private Q_SLOTS:
    void init()
    {
        // Assigning a new folder also deletes the one of the previous test.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_manager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        // Has to come before databaseQueue() is handed to the repository below, which works on the
        // opened database.
        m_manager->initialize();
        m_session = std::make_shared<FakeUserSession>();
        m_systemLog = std::make_shared<test::RecordingSystemLog>();
        AppLogger::Options options;
        options.logsFolder = m_dir->filePath(u"Logs"_s);
        options.systemLog = m_systemLog;
        m_logger = std::make_shared<AppLogger>(options);
        m_repository = std::make_unique<RecordingsDBRepositoryImpl>(m_manager->databaseQueue(), m_session, m_logger);
    }

    // The repository uses the manager's queue and the logger, so it goes first. Tests that have
    // already reset these pointers are fine, since resetting an empty one does nothing.
    void cleanup()
    {
        m_repository.reset();
        m_manager.reset();
        m_logger.reset();
    }

    void savesAndFetchesDetails()
    {
        const RecordingDetail first = makeDetail(u"a"_s, u"Harbour"_s, u"Gulls"_s, u"2024-01-01T10:00:00Z"_s, 7);
        const RecordingDetail second = makeDetail(u"b"_s, u"Bakery"_s, u"Bread"_s, u"2024-01-02T10:00:00Z"_s, 8);
        await(repository().saveRecording(first));
        await(repository().saveRecordings({ second }));

        QCOMPARE(await(repository().fetchRecording(u"a"_s)), std::optional<RecordingDetail>(first));
        // An unknown id is an empty result and not an error; the exception is kept for rows that
        // exist but can't be read.
        QCOMPARE(await(repository().fetchRecording(u"missing"_s)), std::optional<RecordingDetail>());
        // A page's rows come back in the order asked for, without the ids that have none.
        QCOMPARE(await(repository().fetchRecordings({ u"b"_s, u"missing"_s, u"a"_s })),
            (QList<RecordingDetail> { second, first }));
        // An empty list of ids gives an empty list back, and not every row.
        QCOMPARE(await(repository().fetchRecordings({})), QList<RecordingDetail>());
        QCOMPARE(await(repository().countRecordings()), 2);
        // Newest creation first: b is from 2 January and a from 1 January, although a was stored
        // first.
        QCOMPARE(await(repository().fetchAllRecordings()), (QList<RecordingDetail> { second, first }));
    }

    // Saving a detail marked as deleted is passed over: it neither overwrites a stored note nor
    // removes it, and it doesn't add one.
    void detailsDeletedOnTheServiceAreNotWritten()
    {
        await(repository().saveRecording(makeDetail(u"a"_s, u"Kept"_s, u"x"_s, u"2024-01-01T10:00:00Z"_s, 7)));
        RecordingDetail deleted = makeDetail(u"a"_s, u"Deleted"_s, u"y"_s, u"2024-01-01T10:00:00Z"_s, 7);
        deleted.deleted_at = u"2024-02-01T00:00:00Z"_s;
        await(repository().saveRecording(deleted));
        QCOMPARE(await(repository().fetchRecording(u"a"_s))->title, std::optional<QString>(u"Kept"_s));

        RecordingDetail deletedOther = makeDetail(u"c"_s, u"Gone"_s, u"z"_s, u"2024-01-03T10:00:00Z"_s, 7);
        // An empty deletion time still counts as deleted. What matters is that the field is
        // present, not what it holds.
        deletedOther.deleted_at = u""_s;
        // Inside a batch the deleted details are skipped one by one, so b between them is still
        // stored.
        await(repository().saveRecordings(
            { deleted, makeDetail(u"b"_s, u"New"_s, u"y"_s, u"2024-01-02T10:00:00Z"_s, 7), deletedOther }));
        QCOMPARE(idsOf(await(repository().fetchAllRecordings())), (QStringList { u"b"_s, u"a"_s }));
        QCOMPARE(await(repository().fetchRecording(u"a"_s))->title, std::optional<QString>(u"Kept"_s));
    }

    // Replaces a note by one that differs in title, transcript, tags, date and owner, and then
    // looks for leftovers in each place that holds a copy of those values.
    void savingAnIdAgainReplacesRowAndIndex()
    {
        RecordingDetail first = makeDetail(u"a"_s, u"Lighthouse"_s, u"lantern"_s, u"2024-01-01T10:00:00Z"_s, 7);
        RecordingDetail::Tag tag;
        tag.name = u"ferry"_s;
        tag.created_at = u"2024-01-01T00:00:00Z"_s;
        first.tags = QList<RecordingDetail::Tag> { tag };
        await(repository().saveRecording(first));
        QCOMPARE(idsOf(await(repository().searchRecordings(u"ferry"_s))), QStringList { u"a"_s });
        // This detail has no tags, so the "ferry" found before has to leave the index along with
        // the old title.
        const RecordingDetail renamed = makeDetail(u"a"_s, u"Windmill"_s, u"sails"_s, u"2024-01-05T10:00:00Z"_s, 8);
        await(repository().saveRecordings({ renamed }));

        QCOMPARE(await(repository().countRecordings()), 1);
        QCOMPARE(await(repository().fetchRecording(u"a"_s)), std::optional<RecordingDetail>(renamed));
        QCOMPARE(await(repository().searchRecordings(u"lighthouse"_s)), QList<RecordingDetail>());
        QCOMPARE(await(repository().searchRecordings(u"ferry"_s)), QList<RecordingDetail>());
        QCOMPARE(idsOf(await(repository().searchRecordings(u"windmill"_s))), QStringList { u"a"_s });
        // The copied owner column follows the detail too.
        m_session->userId = 7;
        // The row now belongs to user 8, so user 7 gets nothing; an owner column left at 7 would
        // still list it here.
        QCOMPARE(await(repository().fetchRecentRecordings(10, 0, std::nullopt)), QList<RecordingDetail>());
        m_session->userId = 8;
        QCOMPARE(idsOf(await(repository().fetchRecentRecordings(10, 0, std::nullopt))), QStringList { u"a"_s });
        // The latest time has to follow the replaced detail: 5 January, not 1 January.
        QCOMPARE(await(repository().fetchLatestUpdatedAt()),
            std::optional<QDateTime>(QDateTime(QDate(2024, 1, 5), QTime(10, 0), Qt::UTC)));
        checkIndexIntegrity();
    }

    // A write that fails inside a save (here a trigger raising an error for one id, on insert and
    // on update) rolls the whole save back, and the connection serves the next save normally.
    void failingWriteLeavesDatabaseUnchanged_data()
    {
        // The batch is a, n1, n2 in that order, so the three ids stop it at its first, middle and
        // last note. Only a exists beforehand, which makes the first case an update and the other
        // two inserts.
        QTest::addColumn<QString>("failingId");
        QTest::addColumn<bool>("batch");
        QTest::newRow("first of batch, an update") << u"a"_s << true;
        QTest::newRow("middle of batch, an insert") << u"n1"_s << true;
        QTest::newRow("last of batch, an insert") << u"n2"_s << true;
        QTest::newRow("single save") << u"a"_s << false;
    }

    void failingWriteLeavesDatabaseUnchanged()
    {
        QFETCH(QString, failingId);
        QFETCH(bool, batch);
        await(repository().saveRecordings({
            makeDetail(u"a"_s, u"Lighthouse"_s, u"lantern"_s, u"2024-01-01T10:00:00Z"_s, 7),
            makeDetail(u"b"_s, u"Harbour"_s, u"gulls"_s, u"2024-01-02T10:00:00Z"_s, 7),
        }));
        // The whole state before the failure, compared in full afterwards, so a change to b, which
        // isn't in the batch, would show as well.
        const QList<RecordingDetail> before = await(repository().fetchAllRecordings());
        // RAISE(ABORT) undoes just the statement that hit the trigger. What earlier statements of
        // the batch wrote stays until the repository rolls its transaction back, and that rollback
        // is what is tested.
        for (const QString &when : { u"INSERT"_s, u"UPDATE"_s }) {
            execute(u"CREATE TRIGGER fail_%1 BEFORE %1 ON recordings WHEN NEW.id = '%2' "
                    u"BEGIN SELECT RAISE(ABORT, 'injected failure'); END"_s.arg(when, failingId));
        }

        const QList<RecordingDetail> details {
            makeDetail(u"a"_s, u"Windmill"_s, u"sails"_s, u"2024-01-03T10:00:00Z"_s, 7),
            makeDetail(u"n1"_s, u"Orchard"_s, u"apples"_s, u"2024-01-04T10:00:00Z"_s, 7),
            makeDetail(u"n2"_s, u"Quarry"_s, u"granite"_s, u"2024-01-05T10:00:00Z"_s, 7),
        };
        try {
            if (batch) {
                await(repository().saveRecordings(details));
            } else {
                await(repository().saveRecording(details.first()));
            }
            QFAIL("expected the injected failure");
        } catch (const SqliteError &error) {
            // The extended code tells a trigger's abort from other constraint failures, such as a
            // duplicate key, which share the same basic code.
            QCOMPARE(error.extendedResultCode(), SQLITE_CONSTRAINT_TRIGGER);
            QVERIFY(error.message().contains(u"injected failure"_s));
        }

        QCOMPARE(await(repository().fetchAllRecordings()), before);
        QCOMPARE(idsOf(await(repository().searchRecordings(u"lighthouse"_s))), QStringList { u"a"_s });
        QCOMPARE(await(repository().searchRecordings(u"windmill orchard quarry"_s)), QList<RecordingDetail>());
        checkIndexIntegrity();

        // The triggers are still in place, but they fire for the failing id alone, so this save
        // has to go through on the same connection.
        const RecordingDetail unaffected = makeDetail(u"c"_s, u"Meadow"_s, u"bees"_s, u"2024-01-06T10:00:00Z"_s, 7);
        await(repository().saveRecordings({ unaffected }));
        QCOMPARE(await(repository().fetchRecording(u"c"_s)), std::optional<RecordingDetail>(unaffected));

        execute(u"DROP TRIGGER fail_INSERT; DROP TRIGGER fail_UPDATE"_s);
        // The same batch goes through once the triggers are gone. The dates then give c, n2, n1,
        // a, b: note a moves from last to fourth because its new date, 3 January, is later than
        // b's.
        await(repository().saveRecordings(details));
        QCOMPARE(idsOf(await(repository().fetchAllRecordings())),
            (QStringList { u"c"_s, u"n2"_s, u"n1"_s, u"a"_s, u"b"_s }));
        QCOMPARE(idsOf(await(repository().searchRecordings(u"windmill"_s))), QStringList { u"a"_s });
        checkIndexIntegrity();
    }

    // A write refused for want of space (the file may not grow, as on a full disk) leaves the
    // connection clean wherever the write stopped: the very next reads succeed and show the
    // database as it was, and the write succeeds once there is room.
    void operationsAfterAFullDiskSucceed_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("single save") << false;
        QTest::newRow("batch save") << true;
    }

    void operationsAfterAFullDiskSucceed()
    {
        QFETCH(bool, batch);
        const RecordingDetail kept = makeDetail(u"a"_s, u"Harbour"_s, u"gulls"_s, u"2024-01-01T10:00:00Z"_s, 7);
        await(repository().saveRecording(kept));
        // Five thousand different words make the note and its index entries fill many pages, which
        // gives the write many points at which it can be stopped.
        QStringList words;
        for (int index = 0; index < 5000; ++index) {
            words.append(u"bee%1"_s.arg(index));
        }
        const RecordingDetail large = makeDetail(u"b"_s, u"Meadow"_s, words.join(u' '), u"2024-01-02T10:00:00Z"_s, 7);
        // The current size in pages is the starting limit, so the first round doesn't allow the
        // file to grow at all.
        const qint64 size = m_manager->databaseQueue()->runAndWait<qint64>([](SqliteConnection &connection) {
            SqliteStatement pages = connection.prepare(u"PRAGMA page_count"_s);
            pages.step();
            return pages.integer(0);
        });

        // Each round gives the file one more page, so the write stops at every point in turn.
        int failures = 0;
        // The loop has no upper bound and ends when a save succeeds. From a size of 20 pages, say,
        // the rounds allow 20, 21, 22 and so on until the note fits.
        for (qint64 limit = size;; ++limit) {
            // SQLite keeps this limit per connection, so it has to be set on the queue that the
            // repository writes through.
            execute(u"PRAGMA max_page_count = %1"_s.arg(limit));
            try {
                if (batch) {
                    // The batch also saves a note that is already stored, after the large one, so
                    // updating an existing row is part of what has to be undone.
                    await(repository().saveRecordings({ large, kept }));
                } else {
                    await(repository().saveRecording(large));
                }
                break;
            } catch (const SqliteError &error) {
                // Running out of pages is the one failure expected. Another code would mean that
                // the failed round before had left something behind.
                QCOMPARE(error.resultCode(), SQLITE_FULL);
            }
            ++failures;
            // Nothing is executed between the failure and these reads that could tidy up the
            // connection, so a transaction left open would show here.
            QCOMPARE(await(repository().fetchAllRecordings()), QList<RecordingDetail> { kept });
            QCOMPARE(idsOf(await(repository().searchRecordings(u"harbour"_s))), QStringList { u"a"_s });
            // This word occurs only in the refused note, so a hit would mean that index entries
            // outlived the rollback.
            QCOMPARE(await(repository().searchRecordings(u"bee42"_s)), QList<RecordingDetail>());
            QCOMPARE(await(repository().countRecordings()), 1);
        }
        // Shows that the write was stopped at more than one point; had the note fitted at once,
        // the loop would have checked nothing.
        QVERIFY(failures > 1);
        QCOMPARE(idsOf(await(repository().searchRecordings(u"bee42"_s))), QStringList { u"b"_s });
        checkIndexIntegrity();
    }

    // The same on a file system that is really full, where the disk refuses SQLite's own writes to its
    // log, also halfway through a statement when SQLite makes room in its cache (a page limit refuses
    // only new pages of the table). The reads right after the refusal show the notes stored before
    // it, and the refused save succeeds once there is room.
    void operationsAfterARealFullDiskSucceed_data()
    {
        // The columns are the space taken beforehand, the words in a note and the notes in a save.
        // One note per save goes through saveRecording and eight go through saveRecordings.
        QTest::addColumn<int>("ballastKiB");
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("perSave");
        QTest::newRow("short notes one at a time") << 0 << 300 << 1;
        QTest::newRow("long notes one at a time") << 0 << 40000 << 1;
        // The fuller the disk, the earlier in the batch the write stops.
        for (const int ballastKiB : { 0, 500, 800, 1100, 1300 }) {
            QTest::addRow("batches of long notes, %d KiB taken", ballastKiB) << ballastKiB << 40000 << 8;
        }
    }

    void operationsAfterARealFullDiskSucceed()
    {
        QFETCH(int, ballastKiB);
        QFETCH(int, words);
        QFETCH(int, perSave);
        if (!test::runsWithSmallDisk(*this)) {
            return;
        }
        // Declared before the manager and the repository, and so destroyed after them: the
        // database on it has to be closed before the file system goes.
        const test::SmallFileSystem disk(u"2m"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        // Taken from the disk, and given back once it has filled.
        QFile ballast(disk.filePath(u"ballast"_s));
        QVERIFY(ballast.open(QIODevice::WriteOnly));
        // The ballast is 128 KiB larger than the row says, so that even the row with 0 has
        // something to give back later. For 500 it is 628 KiB, or 643072 bytes.
        const QByteArray taken((ballastKiB + 128) * 1024, 'x');
        QCOMPARE(ballast.write(taken), taken.size());
        ballast.close();

        // A second database beside the fixture's, reached through its own manager and queue; the
        // session and the logger are shared with the fixture.
        DatabaseManager manager(AppPaths(disk.filePath(u"data/Kestrelune"_s), disk.filePath(u"config/Kestrelune"_s)));
        manager.initialize();
        RecordingsDBRepositoryImpl onSmallDisk(manager.databaseQueue(), m_session, m_logger);
        // Makes notes whose number appears in everything. Number 21 has the id n0021, the creation
        // time 09:21 and the words w21x0, w21x1 and so on, which no other note contains. Number
        // order is therefore also time order.
        const auto notes = [](int first, int count, int words) {
            QList<RecordingDetail> details;
            for (int index = first; index < first + count; ++index) {
                QStringList text;
                for (int word = 0; word < words; ++word) {
                    text.append(u"w%1x%2"_s.arg(index).arg(word));
                }
                details.append(makeDetail(u"n%1"_s.arg(index, 4, 10, QChar(u'0')), u"Harbour %1"_s.arg(index),
                    text.join(u' '),
                    QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(index * 60).toString(Qt::ISODate), 7));
            }
            return details;
        };
        // Picks the repository method by the number of notes, so the perSave column decides which
        // of the two write paths fills the disk.
        const auto save = [&onSmallDisk](const QList<RecordingDetail> &details) {
            if (details.size() == 1) {
                await(onSmallDisk.saveRecording(details.first()));
            } else {
                await(onSmallDisk.saveRecordings(details));
            }
        };

        // Twenty short notes go in first, so there is something to read back after the refusal.
        QList<RecordingDetail> stored = notes(0, 20, 20);
        save(stored);
        QList<RecordingDetail> refused;
        while (refused.isEmpty()) {
            // Stops the loop on a disk that doesn't fill, which would otherwise go on without end.
            QVERIFY2(stored.size() < 2000, "the disk never filled");
            // Numbering goes on from the count stored so far, so ids, dates and words don't
            // repeat.
            const QList<RecordingDetail> details = notes(int(stored.size()), perSave, words);
            try {
                save(details);
                // Appended after a save that succeeded and not before, so the list mirrors what
                // the database has to hold. A refused batch adds nothing, even if some of its
                // notes had been written when the disk filled.
                stored.append(details);
            } catch (const SqliteError &error) {
                QCOMPARE(error.resultCode(), SQLITE_FULL);
                refused = details;
            }
        }
        // The first refused note carries the number that equals the count stored. With 36 stored
        // it is number 36, and its first word is w36x0.
        const QString refusedWord = u"w%1x0"_s.arg(stored.size());

        QCOMPARE(await(onSmallDisk.countRecordings()), stored.size());
        // The list was built from oldest to newest and the repository returns the newest first,
        // hence the reversed comparison.
        QCOMPARE(await(onSmallDisk.fetchAllRecordings()), QList<RecordingDetail>(stored.crbegin(), stored.crend()));
        QCOMPARE(idsOf(await(onSmallDisk.searchRecordings(u"w0x0"_s))), QStringList { stored.first().id });
        QCOMPARE(await(onSmallDisk.searchRecordings(refusedWord)), QList<RecordingDetail>());

        // Deleting the ballast gives the space back, and the connection has to go on from there
        // without being reopened.
        QVERIFY(ballast.remove());
        // A short note with the number of the first refused one, so the word that found nothing a
        // moment ago now has to find exactly this note.
        const QList<RecordingDetail> fitting = notes(int(stored.size()), 1, 20);
        save(fitting);
        QCOMPARE(await(onSmallDisk.countRecordings()), stored.size() + 1);
        QCOMPARE(idsOf(await(onSmallDisk.searchRecordings(refusedWord))), QStringList { fitting.first().id });
        // checkIndexIntegrity works on the fixture's database, so the check is written out here
        // for the one on the small disk.
        manager.databaseQueue()->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"INSERT INTO recordings_fts (recordings_fts, rank) VALUES ('integrity-check', 1)"_s);
        });
    }

    // Large batches are written many rows per statement; the outcome must be that of storing the
    // rows one after the other, and a failure in a late statement must undo the earlier ones.
    void largeBatchIsStoredInListOrderOrNotAtAll()
    {
        // Stored beforehand under an id that the batch uses too, so the batch has to mix a
        // replacement with its inserts.
        const RecordingDetail existing = makeDetail(u"bulk-7"_s, u"Old"_s, u"x"_s, u"2023-01-01T10:00:00Z"_s, 7);
        await(repository().saveRecording(existing));
        QList<RecordingDetail> batch;
        for (int index = 0; index < 450; ++index) {
            batch.append(makeDetail(u"bulk-%1"_s.arg(index), u"Entry %1 marmalade"_s.arg(index), u"jar"_s,
                QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(index).toString(Qt::ISODate), 7));
        }
        // The id bulk-3 now occurs twice in one batch. Storing in list order means that this later
        // detail has to win over the one at index 3.
        batch.append(makeDetail(u"bulk-3"_s, u"Entry 3 renamed"_s, u"lid"_s, u"2025-01-01T00:00:00Z"_s, 7));

        // The trigger fires at index 420 of 451 entries, late enough for many rows to have been
        // written by then.
        execute(u"CREATE TRIGGER fail_late BEFORE INSERT ON recordings WHEN NEW.id = 'bulk-420' "
                u"BEGIN SELECT RAISE(ABORT, 'injected failure'); END"_s);
        QVERIFY_THROWS_EXCEPTION(SqliteError, await(repository().saveRecordings(batch)));
        // The old bulk-7 has to be back with its old title: the rollback covers replaced rows as
        // well as new ones.
        QCOMPARE(await(repository().fetchAllRecordings()), QList<RecordingDetail> { existing });
        QCOMPARE(await(repository().searchRecordings(u"marmalade"_s)), QList<RecordingDetail>());
        checkIndexIntegrity();

        execute(u"DROP TRIGGER fail_late"_s);
        await(repository().saveRecordings(batch));
        // The batch has 451 entries but 450 ids, and bulk-7 was there before, so 450 rows remain.
        QCOMPARE(await(repository().countRecordings()), 450);
        QCOMPARE(await(repository().fetchRecording(u"bulk-7"_s)), std::optional<RecordingDetail>(batch.at(7)));
        QCOMPARE(await(repository().fetchRecording(u"bulk-3"_s)), std::optional<RecordingDetail>(batch.last()));
        // All 450 entries from the loop had the word in their title. The later bulk-3 has the
        // title "Entry 3 renamed" without it, which leaves 449.
        QCOMPARE(await(repository().searchRecordings(u"marmalade"_s)).size(), 449);
        QCOMPARE(idsOf(await(repository().searchRecordings(u"renamed lid"_s))), QStringList { u"bulk-3"_s });
        checkIndexIntegrity();
    }

    void deletesRowsAndTheirIndexEntries()
    {
        storeSearchCorpus();
        await(repository().deleteRecording(u"r1"_s));
        // Deleting an id that isn't stored succeeds quietly.
        await(repository().deleteRecording(u"missing"_s));
        QCOMPARE(sortedIdsOf(await(repository().fetchAllRecordings())), (QStringList { u"r2"_s, u"r3"_s, u"r4"_s }));
        // The word occurred in r1 alone, so a hit would come from an index entry left behind by
        // its row.
        QCOMPARE(await(repository().searchRecordings(u"anderson"_s)), QList<RecordingDetail>());

        await(repository().deleteAllRecordings());
        QCOMPARE(await(repository().countRecordings()), 0);
        QCOMPARE(await(repository().searchRecordings(u"budget"_s)), QList<RecordingDetail>());
        checkIndexIntegrity();
    }

    // Edits the service has not taken yet: the newest text per field, each user's apart, kept across launches.
    void keepsTheNewestUnsentEditOfEachFieldPerUser()
    {
        using Field = PendingNoteEdit::Field;
        // The last member is an optional number kept along with the text. Most edits here leave it
        // empty, and the one with 42 shows that it survives storage.
        const auto edit
            = [](const QString &note, Field field, const QString &text, std::optional<qint64> creation = std::nullopt) {
                  return PendingNoteEdit { note, field, text, creation };
              };
        m_session->userId = 7;
        await(repository().savePendingNoteEdit(edit(u"n1"_s, Field::title, u"older"_s)));
        await(repository().savePendingNoteEdit(edit(u"n1"_s, Field::title, u"newer"_s)));
        await(repository().savePendingNoteEdit(edit(u"n1"_s, Field::summary, u"summary"_s, 42)));
        // An empty text is an edit like any other, made by clearing the field, and has to be kept
        // and returned.
        await(repository().savePendingNoteEdit(edit(u"n2"_s, Field::note, u""_s)));
        // The second title has replaced the first, so three edits remain of four saved. The
        // summary is expected before the title although a title was saved earlier, and the edits
        // of n1 before that of n2.
        const QList<PendingNoteEdit> kept { edit(u"n1"_s, Field::summary, u"summary"_s, 42),
            edit(u"n1"_s, Field::title, u"newer"_s), edit(u"n2"_s, Field::note, u""_s) };
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), kept);
        QCOMPARE(await(repository().fetchPendingNoteEdits(u"n2"_s)), QList { kept.at(2) });

        // The answer to a save of an older text leaves the newer one.
        await(repository().deletePendingNoteEdit(u"n1"_s, Field::title, u"older"_s));
        QCOMPARE(await(repository().fetchPendingNoteEdits(u"n1"_s)).size(), 2);

        // Another user neither sees nor replaces them; nobody signed in sees nothing.
        m_session->userId = 8;
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), QList<PendingNoteEdit>());
        // The same note and field under user 8. It must not replace user 7's title, which is
        // compared again after the reopening below.
        await(repository().savePendingNoteEdit(edit(u"n1"_s, Field::title, u"theirs"_s)));
        m_session->userId.reset();
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), QList<PendingNoteEdit>());
        // Kept while nobody was known: the user then signed in has it, until a newer text or a sign-out.
        await(repository().savePendingNoteEdit(edit(u"n3"_s, Field::transcript, u"unowned"_s)));
        m_session->userId = 7;
        QCOMPARE(await(repository().fetchPendingNoteEdits(u"n3"_s)),
            QList { edit(u"n3"_s, Field::transcript, u"unowned"_s) });
        // Removes just the edits kept while nobody was known. User 7's own three are still there
        // when the database is opened again.
        await(repository().deleteUnownedPendingNoteEdits());
        QCOMPARE(await(repository().fetchPendingNoteEdits(u"n3"_s)), QList<PendingNoteEdit>());

        // A new launch finds them; a deleted note takes its edits along, whoever kept them.
        m_repository.reset();
        m_manager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        m_manager->initialize();
        m_repository = std::make_unique<RecordingsDBRepositoryImpl>(m_manager->databaseQueue(), m_session, m_logger);
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), kept);
        // The text given equals the kept one this time, so the edit goes, unlike in the earlier
        // call with "older".
        await(repository().deletePendingNoteEdit(u"n1"_s, Field::title, u"newer"_s));
        // No row n1 was stored in this test, yet deleting the note has to clear its edits: user
        // 7's summary and also the title kept by user 8, although user 7 is signed in.
        await(repository().deleteRecording(u"n1"_s));
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), QList { kept.at(2) });
        m_session->userId = 8;
        QCOMPARE(await(repository().fetchPendingNoteEdits(std::nullopt)), QList<PendingNoteEdit>());
    }

    void searchFindsTheKeptTextOfANote_data()
    {
        // The last column names how the edit ends: taken by the service, forgotten whatever its
        // text, or dropped at a sign-out.
        QTest::addColumn<PendingNoteEdit::Field>("field");
        QTest::addColumn<UserId>("keptFor");
        QTest::addColumn<bool>("keptBeforeStored");
        QTest::addColumn<QString>("ending");
        QTest::newRow("title, taken by the service")
            << PendingNoteEdit::Field::title << UserId(7) << false << u"taken"_s;
        QTest::newRow("transcript, forgotten")
            << PendingNoteEdit::Field::transcript << UserId(7) << false << u"forgotten"_s;
        QTest::newRow("title, kept before the note was stored")
            << PendingNoteEdit::Field::title << UserId(7) << true << u"taken"_s;
        QTest::newRow("transcript, kept while nobody was known")
            << PendingNoteEdit::Field::transcript << UserId() << false << u"signed out"_s;
    }

    // A note's searchable text is the newest this computer has: its kept edit until the edit ends,
    // whatever copy of the note the service sends meanwhile; the stored note stays the service's.
    void searchFindsTheKeptTextOfANote()
    {
        QFETCH(PendingNoteEdit::Field, field);
        QFETCH(UserId, keptFor);
        QFETCH(bool, keptBeforeStored);
        QFETCH(QString, ending);
        const RecordingDetail note
            = makeDetail(u"a"_s, u"Lighthouse keeper"_s, u"The lantern was lit."_s, u"2024-01-01T10:00:00Z"_s, 7);
        const RecordingDetail other
            = makeDetail(u"b"_s, u"Harbour walk"_s, u"Gulls and windmills."_s, u"2024-01-02T10:00:00Z"_s, 7);
        // A word of the service's text in the edited field. It has to stop matching while the edit
        // is kept and match again once the edit has ended.
        const QString oldWord = field == PendingNoteEdit::Field::title ? u"lighthouse"_s : u"lantern"_s;
        const QString kept = u"Marigold orchard visit"_s;
        m_session->userId = keptFor;
        // If the edit comes first, there is no row yet whose searchable text could be changed. The
        // kept text then has to be applied when the note arrives in the saves further down.
        if (!keptBeforeStored) {
            await(repository().saveRecordings({ note, other }));
        }
        // Kept under the user of the data row, which may be nobody; the user is set to 7 right
        // after, so the last row tests an unowned edit that a signed-in user takes over.
        await(repository().savePendingNoteEdit(PendingNoteEdit { u"a"_s, field, kept, std::nullopt }));
        m_session->userId = 7;
        // The service's copy arrives again, as every page and every sync brings it.
        await(repository().saveRecordings({ note, other }));
        // Both write paths are tried, the batch and the single save, as either could put the
        // service's text back into the index.
        await(repository().saveRecording(note));

        QCOMPARE(idsOf(await(repository().searchRecordings(u"marigold orch"_s))), QStringList { u"a"_s });
        QCOMPARE(idsOf(await(repository().searchRecordings(oldWord))), QStringList());
        QList<RecordingSearchRow> scanned;
        // The scan hands over the searchable columns, so the edited field has to show the kept
        // text here too.
        await(repository().scanSearchRows(
            u"marigold"_s, RecordingSearchMatch::phrase, [&](const RecordingSearchRow &row) {
                scanned.append(row);
                return true;
            }));
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(field == PendingNoteEdit::Field::title ? scanned.constFirst().title : scanned.constFirst().transcript,
            kept);
        // The stored detail is still the service's copy in full: a kept edit changes what is
        // searched and not what is fetched.
        QCOMPARE(await(repository().fetchRecording(u"a"_s)), std::optional<RecordingDetail>(note));
        checkIndexIntegrity();

        if (ending == u"taken"_s) {
            // Ends the edit by giving the text that the service has taken, which has to equal the
            // kept one.
            await(repository().deletePendingNoteEdit(u"a"_s, field, kept));
        } else if (ending == u"forgotten"_s) {
            // Without a text the edit is deleted whatever it says.
            await(repository().deletePendingNoteEdit(u"a"_s, field, std::nullopt));
        } else {
            // Nobody is signed in while the unowned edits are dropped, and user 7 is set again so
            // that the searches below see the same notes as before.
            m_session->userId.reset();
            await(repository().deleteUnownedPendingNoteEdits());
            m_session->userId = 7;
        }
        // With the edit gone, the searchable text has to be rebuilt from the stored detail: the
        // edit's words vanish and the service's return. Note b, which had no edit, is found
        // throughout.
        QCOMPARE(idsOf(await(repository().searchRecordings(u"marigold"_s))), QStringList());
        QCOMPARE(idsOf(await(repository().searchRecordings(oldWord))), QStringList { u"a"_s });
        QCOMPARE(idsOf(await(repository().searchRecordings(u"windmills"_s))), QStringList { u"b"_s });
        checkIndexIntegrity();
    }

    // An earlier run kept an edit and left the service's texts in the searchable columns: the opened
    // database finds the note by the kept text from its first search on.
    void editsKeptByAnEarlierRunAreFoundOnceOpened()
    {
        m_session->userId = 7;
        await(repository().saveRecording(
            makeDetail(u"a"_s, u"Lighthouse keeper"_s, u"The lantern was lit."_s, u"2024-01-01T10:00:00Z"_s, 7)));
        // Written by raw SQL, so the index isn't told about it and still holds "lantern" for this
        // note, the state that an earlier run could leave.
        execute(u"INSERT INTO pending_note_edits (note_id, field, text, user_id) "
                u"VALUES ('a', 'transcript', 'Marigold orchard', 7)"_s);
        // open() has to bring the searchable columns into line with the kept edits before it hands
        // the repository out, as the first search follows directly.
        const std::shared_ptr<RecordingsDBRepositoryImpl> opened
            = RecordingsDBRepositoryImpl::open(*m_manager, m_session, m_logger);
        QCOMPARE(idsOf(await(opened->searchRecordings(u"marigold"_s))), QStringList { u"a"_s });
        QCOMPARE(idsOf(await(opened->searchRecordings(u"lantern"_s))), QStringList());
        // The edit concerned the transcript alone, so the title still has to be found by the
        // service's words.
        QCOMPARE(idsOf(await(opened->searchRecordings(u"lighthouse"_s))), QStringList { u"a"_s });
        checkIndexIntegrity();
    }

    // A database whose migrations stopped before the table of kept edits still stores and finds notes.
    void storesAndFindsNotesWithoutTheTableOfKeptEdits()
    {
        // Both saving and opening look for kept edits, so each has to manage when the table isn't
        // there.
        execute(u"DROP TABLE pending_note_edits"_s);
        await(repository().saveRecordings(
            { makeDetail(u"a"_s, u"Lighthouse keeper"_s, u"The lantern was lit."_s, u"2024-01-01T10:00:00Z"_s, 7) }));
        QCOMPARE(idsOf(await(repository().searchRecordings(u"lantern"_s))), QStringList { u"a"_s });
        const std::shared_ptr<RecordingsDBRepositoryImpl> opened
            = RecordingsDBRepositoryImpl::open(*m_manager, m_session, m_logger);
        QCOMPARE(idsOf(await(opened->searchRecordings(u"lighthouse"_s))), QStringList { u"a"_s });
        m_logger->flush();
        // The missing table is treated as having no edits, and no log record is written for it.
        QCOMPARE(m_systemLog->records().size(), 0);
    }

    void deletesOnlyOtherUsersRows_data()
    {
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("user 7") << UserId(7) << 2 << QStringList { u"mine"_s, u"unowned"_s };
        // A user without notes still removes those of all others, here three; the note without
        // owner stays because it isn't another user's.
        QTest::newRow("user 9 owns none") << UserId(9) << 3 << QStringList { u"unowned"_s };
        // While nobody is signed in, no row can be told to be somebody else's, so nothing is
        // removed.
        QTest::newRow("nobody signed in")
            << UserId() << 0 << QStringList { u"mine"_s, u"other1"_s, u"other2"_s, u"unowned"_s };
    }

    void deletesOnlyOtherUsersRows()
    {
        QFETCH(UserId, currentUser);
        QFETCH(int, removed);
        QFETCH(QStringList, remaining);
        await(repository().saveRecordings({
            makeDetail(u"mine"_s, u"t"_s, u"x"_s, u"2024-01-01T10:00:00Z"_s, 7),
            makeDetail(u"other1"_s, u"t"_s, u"x"_s, u"2024-01-02T10:00:00Z"_s, 8),
            makeDetail(u"other2"_s, u"t"_s, u"x"_s, u"2024-01-03T10:00:00Z"_s, 8),
            makeDetail(u"unowned"_s, u"t"_s, u"x"_s, u"2024-01-04T10:00:00Z"_s, std::nullopt),
        }));
        m_session->userId = currentUser;
        // The call returns the number of rows it deleted.
        QCOMPARE(await(repository().deleteRecordingsOfOtherUsers()), removed);
        QCOMPARE(sortedIdsOf(await(repository().fetchAllRecordings())), remaining);
        checkIndexIntegrity();
    }

    void theIdsACopyOfEveryNoteWeighsAreTheCurrentUsers_data()
    {
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("user 7") << UserId(7) << QStringList { u"mine"_s, u"unowned"_s };
        QTest::newRow("user 8") << UserId(8) << QStringList { u"other1"_s, u"other2"_s, u"unowned"_s };
        // Narrower than the lists, which show every row while nobody is signed in. The ids here
        // decide what gets removed, so an unknown user gives just the rows that have no owner.
        QTest::newRow("nobody known yet") << UserId() << QStringList { u"unowned"_s };
    }

    // The copy of every note removes the rows whose ids it does not hold; read while the signed-in user
    // was not known yet, every account's rows were weighed against one account's copy and went.
    void theIdsACopyOfEveryNoteWeighsAreTheCurrentUsers()
    {
        QFETCH(UserId, currentUser);
        QFETCH(QStringList, expected);
        await(repository().saveRecordings({
            makeDetail(u"mine"_s, u"t"_s, u"x"_s, u"2024-01-01T10:00:00Z"_s, 7),
            makeDetail(u"other1"_s, u"t"_s, u"x"_s, u"2024-01-02T10:00:00Z"_s, 8),
            makeDetail(u"other2"_s, u"t"_s, u"x"_s, u"2024-01-03T10:00:00Z"_s, 8),
            makeDetail(u"unowned"_s, u"t"_s, u"x"_s, u"2024-01-04T10:00:00Z"_s, std::nullopt),
        }));
        m_session->userId = currentUser;
        // The ids come back as an unordered set and are sorted to make the comparison stable.
        QStringList ids = await(repository().fetchRecordingIds()).values();
        ids.sort();
        QCOMPARE(ids, expected);
    }

    void listsRecentRowsOfTheCurrentUser_data()
    {
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        // User 7 sees the notes of user 7 and r3, which has no owner, but not r2 of user 8.
        QTest::newRow("user 7") << UserId(7) << 10 << QStringList { u"r4"_s, u"r3"_s, u"r1"_s };
        QTest::newRow("user 7, limited") << UserId(7) << 2 << QStringList { u"r4"_s, u"r3"_s };
        QTest::newRow("user 8") << UserId(8) << 10 << QStringList { u"r3"_s, u"r2"_s };
        // With nobody signed in the list isn't filtered by owner at all.
        QTest::newRow("nobody signed in") << UserId() << 10 << QStringList { u"r4"_s, u"r3"_s, u"r2"_s, u"r1"_s };
        QTest::newRow("limit 0") << UserId(7) << 0 << QStringList();
        // SQLite takes a negative LIMIT as no limit, so passing -1 straight on would return all
        // four notes instead of none.
        QTest::newRow("negative limit") << UserId() << -1 << QStringList();
    }

    void listsRecentRowsOfTheCurrentUser()
    {
        QFETCH(UserId, currentUser);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        storeSearchCorpus();
        m_session->userId = currentUser;
        QCOMPARE(idsOf(await(repository().fetchRecentRecordings(limit, 0, std::nullopt))), expected);
    }

    // The notes list reads what this computer holds a window at a time, of one recording type or of all.
    void listsAWindowOfRecentRowsOfOneType_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<std::optional<qint64>>("type");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every type") << 3 << 0 << std::optional<qint64>() << QStringList { u"t6"_s, u"t5"_s, u"t3"_s };
        // The offset counts the rows that this user can see: t6, t5 and t3 are skipped, and t4 of
        // the other account takes no place. The damaged t0 would come third here and is left out.
        QTest::newRow("every type, further on")
            << 3 << 3 << std::optional<qint64>() << QStringList { u"t2"_s, u"t1"_s };
        QTest::newRow("past the end") << 3 << 6 << std::optional<qint64>() << QStringList();
        QTest::newRow("meetings") << 10 << 0 << std::optional<qint64>(2) << QStringList { u"t5"_s, u"t2"_s };
        // The type is filtered before the offset applies: the meetings are t5 and t2, so skipping
        // one leaves t2.
        QTest::newRow("meetings, further on") << 1 << 1 << std::optional<qint64>(2) << QStringList { u"t2"_s };
        QTest::newRow("memos") << 10 << 0 << std::optional<qint64>(1) << QStringList { u"t6"_s, u"t3"_s };
    }

    void listsAWindowOfRecentRowsOfOneType()
    {
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(std::optional<qint64>, type);
        QFETCH(QStringList, expected);
        // Types in turn none, meeting, memo; t4 is another account's meeting; the oldest, t0, has damaged
        // JSON that a type filter must pass over rather than fail on.
        QList<RecordingDetail> details;
        for (int index = 1; index <= 6; ++index) {
            RecordingDetail detail = makeDetail(u"t%1"_s.arg(index), u"Note %1"_s.arg(index), u"Words"_s,
                u"2024-03-0%1T09:00:00Z"_s.arg(index), index == 4 ? 8 : 7);
            // The remainder by 3 sets the type: t1 and t4 get none, t2 and t5 get 2, and t3 and t6
            // get 1. The line after the loop then makes t4 a meeting, so its absence from the
            // results is due to its owner alone.
            if (index % 3 != 1) {
                detail.recording_type = index % 3 == 2 ? 2 : 1;
            }
            details.append(detail);
        }
        details[3].recording_type = 2;
        await(repository().saveRecordings(details));
        // Saved as a sound note first, so that its row and its owner column are in order and only
        // the JSON is broken afterwards.
        await(repository().saveRecording(makeDetail(u"t0"_s, u"Broken"_s, u"Words"_s, u"2024-02-28T09:00:00Z"_s, 7)));
        m_manager->databaseQueue()->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"UPDATE recordings SET rawData = '{\"recording_type\": 2,' WHERE id = 't0'"_s);
        });
        m_session->userId = 7;
        QCOMPARE(idsOf(await(repository().fetchRecentRecordings(limit, offset, type))), expected);
    }

    void inspectsRowsThatDoNotConvert_data()
    {
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<RecordingsInspection>("expected");
        // The numbers are, in order, the rows that convert, all rows, the rows that don't convert,
        // the current user's among the converting ones and the rest of those.
        QTest::newRow("user 7") << UserId(7) << RecordingsInspection { 2, 3, 1, 1, 1 };
        // With nobody signed in, both converting rows are counted in the fourth number and the
        // last one is 0.
        QTest::newRow("nobody signed in") << UserId() << RecordingsInspection { 2, 3, 1, 2, 0 };
    }

    void inspectsRowsThatDoNotConvert()
    {
        QFETCH(UserId, currentUser);
        QFETCH(RecordingsInspection, expected);
        await(repository().saveRecordings({
            makeDetail(u"good7"_s, u"t"_s, u"x"_s, u"2024-01-01T10:00:00Z"_s, 7),
            makeDetail(u"good8"_s, u"t"_s, u"x"_s, u"2024-01-02T10:00:00Z"_s, 8),
        }));
        // An empty JSON object parses but isn't a detail. The row belongs to user 7 in its column,
        // yet it counts as not converting and not among that user's notes.
        execute(u"INSERT INTO recordings (id, createdAt, updatedAt, rawData, user_id) "
                u"VALUES ('bad', '2024-01-03 10:00:00.000', '2024-01-03 10:00:00.000', '{}', 7)"_s);
        m_session->userId = currentUser;

        QCOMPARE(await(repository().inspectRecords()), expected);
        // fetchAllRecordings doesn't look at the signed-in user: user 8's note is listed in both
        // rows of this test.
        QCOMPARE(idsOf(await(repository().fetchAllRecordings())), (QStringList { u"good8"_s, u"good7"_s }));
        // Asked for by id, an unreadable row throws, whereas lists leave it out. The caller can
        // tell it from a missing note, which gives an empty result.
        QVERIFY_THROWS_EXCEPTION(DecodingError, await(repository().fetchRecording(u"bad"_s)));
        // Counts rows without decoding them, so the unreadable one is included.
        QCOMPARE(await(repository().countRecordings()), 3);
    }

    // One row whose stored detail no longer decodes (damage inside the file, a detail written by
    // something else) is left out of every list and logged by id, without its content.
    void listsLeaveOutARowThatDoesNotDecode_data()
    {
        // Each value is an SQL expression placed into the statement as it is, which is how bytes
        // and blobs can be stored as well as text.
        QTest::addColumn<QString>("storedValue");
        // The cast keeps the bytes but stores them with the type text; the bare X literal in the
        // next row is stored as a blob, so reading has to cope with both types.
        QTest::newRow("bytes that are not UTF-8") << u"CAST(X'7B227469746C65223A22FF00FE8081' AS TEXT)"_s;
        QTest::newRow("a blob") << u"X'00C3289FFF'"_s;
        QTest::newRow("text that is not JSON") << u"'Harbour lighthouse merger notes'"_s;
        QTest::newRow("JSON that is not a detail") << u"'{\"title\": \"Harbour lighthouse merger\"}'"_s;
    }

    void listsLeaveOutARowThatDoesNotDecode()
    {
        QFETCH(QString, storedValue);
        await(repository().saveRecordings({
            makeDetail(u"a"_s, u"Harbour"_s, u"lighthouse keeper"_s, u"2024-01-01T10:00:00Z"_s, 7),
            makeDetail(u"b"_s, u"Harbour"_s, u"lighthouse merger"_s, u"2024-01-02T10:00:00Z"_s, 7),
            makeDetail(u"c"_s, u"Harbour"_s, u"lighthouse lantern"_s, u"2024-01-03T10:00:00Z"_s, std::nullopt),
        }));
        // Changes the stored detail alone. The index still holds the words of b, so a search hits
        // it and then has to drop it when its detail doesn't decode.
        execute(u"UPDATE recordings SET rawData = %1 WHERE id = 'b'"_s.arg(storedValue));
        m_session->userId = 7;

        QCOMPARE(idsOf(await(repository().fetchAllRecordings())), (QStringList { u"c"_s, u"a"_s }));
        QCOMPARE(
            idsOf(await(repository().fetchRecentRecordings(10, 0, std::nullopt))), (QStringList { u"c"_s, u"a"_s }));
        QCOMPARE(sortedIdsOf(await(repository().searchRecordings(u"lighthouse"_s))), (QStringList { u"a"_s, u"c"_s }));
        QCOMPARE(idsOf(await(repository().searchRecordings(QString()))), (QStringList { u"c"_s, u"a"_s }));
        QCOMPARE(await(repository().countRecordings()), 3);
        QVERIFY_THROWS_EXCEPTION(DecodingError, await(repository().fetchRecording(u"b"_s)));
        // The order asked for is kept, and b just leaves no gap.
        QCOMPARE(
            idsOf(await(repository().fetchRecordings({ u"a"_s, u"b"_s, u"c"_s }))), (QStringList { u"a"_s, u"c"_s }));

        m_logger->flush();
        const QList<SystemLogRecord> records = m_systemLog->records();
        // One record for each of the five lists read above: all, recent, search, empty search and
        // by ids. The count decodes nothing, and the single fetch reports by throwing, so neither
        // adds one.
        QCOMPARE(records.size(), 5);
        for (const SystemLogRecord &record : records) {
            QCOMPARE(record.level, AppLogLevel::error);
            QCOMPARE(record.category, AppLogCategory::recording);
            QCOMPARE(record.metadata.value(u"id"_s), u"b"_s);
            // Message and metadata are joined so that a word of the note would be found in either;
            // the title and the transcript of b each supply one of the words looked for.
            const QString logged = record.line + QStringList(record.metadata.values()).join(u' ');
            QVERIFY2(!logged.contains(u"merger"_s) && !logged.contains(u"Harbour"_s), qPrintable(logged));
        }
    }

    // Noise written over a page of the table, from outside SQLite (a failing disk, a copy gone wrong),
    // fails every statement that walks onto that page. The notes on the other pages still list, are
    // found and are inspected; those on the damaged page are logged by id and left out, and the file
    // stays as it is.
    void readsAroundADamagedTablePage_data()
    {
        QTest::addColumn<UserId>("currentUser");
        QTest::newRow("user 7") << UserId(7);
        QTest::newRow("nobody signed in") << UserId();
    }

    void readsAroundADamagedTablePage()
    {
        QFETCH(UserId, currentUser);
        // About two notes to a page; owners in turn 7, 8 and none.
        const std::array<UserId, 3> owners { UserId(7), UserId(8), UserId() };
        QList<RecordingDetail> stored;
        for (int index = 0; index < 40; ++index) {
            QStringList words;
            for (int word = 0; word < 60; ++word) {
                // Words are numbered through all the notes, 60 to each, so a word identifies its
                // note: number 3 holds gull0180 to gull0239.
                words.append(u"gull%1"_s.arg(index * 60 + word, 4, 10, QChar(u'0')));
            }
            stored.append(
                makeDetail(u"n%1"_s.arg(index, 2, 10, QChar(u'0')), u"Harbour %1"_s.arg(index), words.join(u' '),
                    QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(index * 60).toString(Qt::ISODate),
                    owners.at(std::size_t(index % 3))));
            // Even numbers are meetings, type 2, for the check of a window with a type filter.
            stored.last().recording_type = index % 2 == 0 ? 2 : 1;
        }
        await(repository().saveRecordings(stored));

        // The table's leaf pages hold its rows in rowid order, which is the order they were stored in.
        struct Leaf {
            qint64 page;
            qint64 cells;
        };
        // Reads the layout of the table from SQLite's dbstat: the page number of each leaf and its
        // cell count, which on a table leaf is the number of rows. Ordering by path walks the tree
        // from left to right, that is by rising rowid.
        const auto [pageSize, leaves] = m_manager->databaseQueue()->runAndWait<std::pair<qint64, QList<Leaf>>>(
            [](SqliteConnection &connection) {
                SqliteStatement size = connection.prepare(u"PRAGMA page_size"_s);
                size.step();
                SqliteStatement pages = connection.prepare(
                    u"SELECT pageno, ncell FROM dbstat WHERE name = 'recordings' AND pagetype = 'leaf' ORDER BY path"_s);
                QList<Leaf> found;
                while (pages.step()) {
                    found.append({ pages.integer(0), pages.integer(1) });
                }
                return std::pair(size.integer(0), found);
            });
        // Enough leaves for the one in the middle to have intact rows on both sides.
        QVERIFY(leaves.size() > 10);
        const qsizetype damagedLeaf = leaves.size() / 2;
        qint64 firstDamaged = 0;
        // Adding up the rows on the leaves before the damaged one gives the position of its first
        // row. With 2 rows on each leaf, leaf 10 would start at row 20.
        for (qsizetype leaf = 0; leaf < damagedLeaf; ++leaf) {
            firstDamaged += leaves.at(leaf).cells;
        }
        QSet<QString> damagedIds;
        for (qint64 row = firstDamaged; row < firstDamaged + leaves.at(damagedLeaf).cells; ++row) {
            // A row's position is also its index in the list, because one batch stored the list in
            // order into an empty table.
            damagedIds.insert(stored.at(row).id);
        }
        QVERIFY(!damagedIds.isEmpty());

        // Closing the last connection writes the write-ahead log back into the main file.
        // Otherwise the page could still be read undamaged from the log, and the noise in the main
        // file wouldn't be seen.
        m_repository.reset();
        m_manager.reset();
        const QString databaseFile = m_dir->filePath(u"data/Kestrelune/KestreluneDB.sqlite"_s);
        QFile file(databaseFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so page 5 of a file with 4096-byte pages starts at byte
        // 16384.
        QVERIFY(file.seek((leaves.at(damagedLeaf).page - 1) * pageSize));
        QByteArray noise(pageSize, Qt::Uninitialized);
        // A fixed seed writes the same noise in each run, so a failure can be repeated.
        QRandomGenerator noiseSource(66);
        // The generator fills 32-bit words. SQLite's page sizes are powers of two from 512 up, so
        // dividing by 4 leaves no rest.
        noiseSource.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QCOMPARE(file.write(noise), pageSize);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Kept to be compared with the file at the end of the test, byte by byte.
        const QByteArray damagedFile = file.readAll();
        file.close();

        m_manager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        m_manager->initialize();
        m_repository = std::make_unique<RecordingsDBRepositoryImpl>(m_manager->databaseQueue(), m_session, m_logger);
        m_session->userId = currentUser;

        QList<RecordingDetail> intact;
        QList<RecordingDetail> visible;
        // Walks the stored notes backwards, which puts the newest first as the lists do. It
        // collects the readable ones, and of those the ones that the current user sees.
        for (auto detail = stored.crbegin(); detail != stored.crend(); ++detail) {
            if (damagedIds.contains(detail->id)) {
                continue;
            }
            intact.append(*detail);
            // The same rule as for the lists: everything when nobody is signed in, otherwise the
            // user's own notes and those without owner.
            if (!currentUser || !detail->user_id || detail->user_id == currentUser) {
                visible.append(*detail);
            }
        }
        // All 40 rows are still counted although one page of them can't be read.
        QCOMPARE(await(repository().countRecordings()), stored.size());
        QCOMPARE(await(repository().fetchAllRecordings()), intact);
        // Limits and offsets have to count readable notes: a window that reaches the damaged page
        // is filled up with the next intact ones and doesn't come out short.
        QCOMPARE(await(repository().fetchRecentRecordings(5, 0, std::nullopt)), visible.first(5));
        QCOMPARE(await(repository().fetchRecentRecordings(100, 0, std::nullopt)), visible);
        QCOMPARE(await(repository().fetchRecentRecordings(4, 3, std::nullopt)), visible.mid(3, 4));
        QList<RecordingDetail> visibleMeetings = visible;
        visibleMeetings.removeIf([](const RecordingDetail &detail) { return detail.recording_type != 2; });
        // Filter, damage and window together: the third to fifth of the readable meetings that
        // this user can see.
        QCOMPARE(await(repository().fetchRecentRecordings(3, 2, 2)), visibleMeetings.mid(2, 3));
        QCOMPARE(await(repository().searchRecordings(QString())), visible);
        QCOMPARE(sortedIdsOf(await(repository().searchRecordings(u"harbour"_s))), sortedIdsOf(visible));
        // A word of a note on the damaged page: the full-text index finds it, its row does not read.
        QCOMPARE(await(repository().searchRecordings(u"gull%1"_s.arg(firstDamaged * 60, 4, 10, QChar(u'0')))),
            QList<RecordingDetail>());
        QStringList scanned;
        // The scan delivers the rows one at a time; collecting just the ids shows that it passes
        // the damaged page and keeps the order with the newest first.
        await(repository().scanSearchRows(
            u"harbour"_s, RecordingSearchMatch::everyWordPrefix, [&scanned](const RecordingSearchRow &row) {
                scanned.append(row.id);
                return true;
            }));
        QCOMPARE(scanned, idsOf(visible));
        QStringList allIds = idsOf(stored);
        // The ids are asked for from oldest to newest, and so the answer is the intact list
        // reversed again, without the damaged notes.
        QCOMPARE(await(repository().fetchRecordings(allIds)), QList<RecordingDetail>(intact.crbegin(), intact.crend()));
        const int readable = int(intact.size());
        // Notes without owner are visible to the user but aren't counted as the user's; the
        // inspection puts them with the rest.
        const int ofCurrentUser = int(visible.size())
            - int(std::count_if(
                visible.cbegin(), visible.cend(), [](const RecordingDetail &detail) { return !detail.user_id; }));
        QCOMPARE(await(repository().inspectRecords()),
            (currentUser ? RecordingsInspection { readable, int(stored.size()), int(damagedIds.size()), ofCurrentUser,
                 readable - ofCurrentUser }
                         : RecordingsInspection { readable, int(stored.size()), int(damagedIds.size()), readable, 0 }));

        m_logger->flush();
        // Several reads meet the same damaged rows, so an id may be logged more than once. The set
        // has to equal the damaged ids: none missing, and no intact note reported.
        QSet<QString> logged;
        for (const SystemLogRecord &record : m_systemLog->records()) {
            QCOMPARE(record.level, AppLogLevel::error);
            QCOMPARE(record.category, AppLogCategory::recording);
            logged.insert(record.metadata.value(u"id"_s));
            const QString line = record.line + QStringList(record.metadata.values()).join(u' ');
            QVERIFY2(!line.contains(u"Harbour"_s) && !line.contains(u"gull"_s), qPrintable(line));
        }
        QCOMPARE(logged, damagedIds);

        // Closed first, so that anything the connection might still have written back is in the
        // file before it is compared.
        m_repository.reset();
        m_manager.reset();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == damagedFile);
    }

    void latestUpdateIsTheNewestCreationTime()
    {
        // An empty table has no latest time, which is an empty result and not an error.
        QCOMPARE(await(repository().fetchLatestUpdatedAt()), std::optional<QDateTime>());
        await(repository().saveRecordings({
            makeDetail(u"a"_s, u"t"_s, u"x"_s, u"2024-06-01T10:00:00.123+02:00"_s, 7),
            makeDetail(u"b"_s, u"t"_s, u"x"_s, u"2024-05-01T10:00:00Z"_s, 8),
        }));
        // 10:00 at an offset of two hours is 08:00 UTC. The milliseconds have to survive, and the
        // later note wins although it was stored first.
        QCOMPARE(await(repository().fetchLatestUpdatedAt()),
            std::optional<QDateTime>(QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0, 123), Qt::UTC)));
    }

    void emptyQueryListsOnlyVisibleRows_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty, user 7") << QString() << UserId(7) << QStringList { u"r4"_s, u"r3"_s, u"r1"_s };
        // A query of nothing but white space counts as empty and lists the visible notes, unlike
        // one made of punctuation, which finds none.
        QTest::newRow("blank, user 8") << u" \t\n "_s << UserId(8) << QStringList { u"r3"_s, u"r2"_s };
        QTest::newRow("empty, nobody signed in")
            << QString() << UserId() << QStringList { u"r4"_s, u"r3"_s, u"r2"_s, u"r1"_s };
    }

    void emptyQueryListsOnlyVisibleRows()
    {
        QFETCH(QString, query);
        QFETCH(UserId, currentUser);
        QFETCH(QStringList, expected);
        storeSearchCorpus();
        m_session->userId = currentUser;
        QCOMPARE(idsOf(await(repository().searchRecordings(query))), expected);
    }

    void searchMatchesEveryWordAsPrefix_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<UserId>("currentUser");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        QTest::newRow("two words, user 7") << u"Budget Q3"_s << UserId(7) << QStringList { u"r1"_s };
        // The word is in the title of r1 and, as "Budget planning", in the text of r4; r2 has it
        // too but belongs to user 8.
        QTest::newRow("one word, user 7") << u"budget"_s << UserId(7) << QStringList { u"r1"_s, u"r4"_s };
        QTest::newRow("one word, user 8") << u"budget"_s << UserId(8) << QStringList { u"r2"_s };
        QTest::newRow("nobody signed in") << u"budget"_s << UserId() << QStringList { u"r1"_s, u"r2"_s, u"r4"_s };
        QTest::newRow("prefix") << u"meet"_s << UserId(7) << QStringList { u"r4"_s };
        QTest::newRow("diacritics dropped") << u"resume"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("diacritics and capitals") << u"RÉSUMÉ"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("tag") << u"travel"_s << UserId(7) << QStringList { u"r4"_s };
        QTest::newRow("attachment description") << u"boarding"_s << UserId(7) << QStringList { u"r4"_s };
        // Matched as the start of a word it finds "Anderson" in r1 and "and" in r3. Passed on as
        // an operator it would be a syntax error in FTS5.
        QTest::newRow("AND is a word") << u"AND"_s << UserId(7) << QStringList { u"r1"_s, u"r3"_s };
        // As an operator this would find r4, which has "budget" but not "q3". As a third word to
        // be matched it finds nothing.
        QTest::newRow("NOT is a word") << u"budget NOT q3"_s << UserId(7) << none;
        // As an operator this would find r1 by "Q3" and r4 by "Q4"; read as three words, no note
        // has them all.
        QTest::newRow("OR is a word") << u"q3 OR q4"_s << UserId(7) << none;
        QTest::newRow("hyphen") << u"e-mail"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("apostrophe") << u"don't"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("full stop") << u"1.5"_s << UserId(7) << QStringList { u"r3"_s };
        // A plus sign joins phrases in FTS5 syntax, so it has to reach the index as text or be
        // dropped. What is left to match is the C of "C++" in r3.
        QTest::newRow("plus signs") << u"c++"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("leading double quote") << u"\"quoted"_s << UserId(7) << QStringList { u"r3"_s };
        QTest::newRow("unbalanced parenthesis") << u"(budget"_s << UserId(7) << QStringList { u"r1"_s, u"r4"_s };
        // As a column filter this would find r1 by its title. Read as words it needs one that
        // begins with "title", which no note has.
        QTest::newRow("column filter") << u"title:budget"_s << UserId(7) << none;
        QTest::newRow("ends in a line break") << u"budget\n"_s << UserId(7) << QStringList { u"r1"_s, u"r4"_s };
        QTest::newRow("words on two lines") << u"team\nplanning"_s << UserId(7) << QStringList { u"r4"_s };
        QTest::newRow("punctuation beside a word") << u"budget --"_s << UserId(7) << QStringList { u"r1"_s, u"r4"_s };
        // Not blank, yet without a word to look for: the result is empty and not the list of all
        // visible notes.
        QTest::newRow("lone star") << u"*"_s << UserId(7) << none;
        QTest::newRow("lone double quote") << u"\""_s << UserId(7) << none;
        QTest::newRow("punctuation only") << u"-- ... ()"_s << UserId(7) << none;
        // The NUL separates two words and doesn't cut the query short: r4 has a word that begins
        // with "bud" but none with "q3", so a query ending at the NUL would find it as well.
        QTest::newRow("NUL inside") << (u"bud"_s + QChar(0) + u"q3"_s) << UserId(7) << QStringList { u"r1"_s };
        QTest::newRow("no match") << u"zebra"_s << UserId(7) << none;
    }

    void searchMatchesEveryWordAsPrefix()
    {
        QFETCH(QString, query);
        QFETCH(UserId, currentUser);
        QFETCH(QStringList, expected);
        storeSearchCorpus();
        m_session->userId = currentUser;
        // Sorted by id, because this test is about which notes match and not about how they are
        // ranked.
        QCOMPARE(sortedIdsOf(await(repository().searchRecordings(query))), expected);
    }

    void operationsRunInCallOrder()
    {
        const RecordingDetail detail = makeDetail(u"a"_s, u"Harbour"_s, u"gulls"_s, u"2024-01-01T10:00:00Z"_s, 7);
        // Started without waiting in between: the save's unit is queued first, so the reads see it.
        auto save = repository().saveRecording(detail);
        auto search = repository().searchRecordings(u"harbour"_s);
        auto count = repository().countRecordings();
        // The results are awaited in another order than the calls were made, with the save last.
        // What the search and the count see depends on the order of the calls alone.
        QCOMPARE(idsOf(await(std::move(search))), QStringList { u"a"_s });
        QCOMPARE(await(std::move(count)), 1);
        await(std::move(save));
    }

    // A data folder the user may read but not write (another owner, a read-only mount) still
    // shows the notes, and writes fail with the database's own error, changing nothing.
    void readOnlyDatabaseIsReadAndRefusesWrites_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<bool>("crashed");
        QTest::newRow("folder and file of another user") << false << false;
        QTest::newRow("another user's, left by a crash") << false << true;
        QTest::newRow("file of another user in the user's folder") << true << false;
    }

    void readOnlyDatabaseIsReadAndRefusesWrites()
    {
        QFETCH(bool, folderWritable);
        QFETCH(bool, crashed);
        // Handing files to another owner takes root, so the test is skipped for other users
        // instead of failing.
        if (::geteuid() != 0) {
            QSKIP("giving the files to another user needs root");
        }
        // Listed with the newest first, so that the list can be compared directly with what
        // fetchAllRecordings returns.
        const QList<RecordingDetail> stored {
            makeDetail(u"b"_s, u"Harbour"_s, u"lighthouse"_s, u"2024-01-02T10:00:00Z"_s, 8),
            makeDetail(u"a"_s, u"Meadow"_s, u"lighthouse bees"_s, u"2024-01-01T10:00:00Z"_s, 7),
        };
        await(repository().saveRecordings(stored));
        const QString folder = m_dir->filePath(u"data/Kestrelune"_s);
        QString readOnlyFolder = folder;
        // The database itself, its write-ahead log and the shared-memory index of that log.
        const QStringList suffixes { QString(), u"-wal"_s, u"-shm"_s };
        if (crashed) {
            // Copied while the connection is open, as a crash leaves them: the rows are still only in
            // the write-ahead log.
            readOnlyFolder = m_dir->filePath(u"crashed/Kestrelune"_s);
            QVERIFY(QDir().mkpath(readOnlyFolder));
            // All three files are copied, and before the reset below: closing the database would
            // write the log back into the main file, and the crashed state would be lost.
            for (const QString &suffix : suffixes) {
                QVERIFY(QFile::copy(
                    folder + u"/KestreluneDB.sqlite"_s + suffix, readOnlyFolder + u"/KestreluneDB.sqlite"_s + suffix));
            }
        }
        m_repository.reset();
        m_manager.reset();
        if (!folderWritable) {
            // Mode 0755 lets others enter and list the folder but not create files in it, so
            // SQLite can't make the log files it would normally put beside the database.
            QVERIFY(giveToAnotherUser(readOnlyFolder, 0755));
        }
        for (const QString &suffix : suffixes) {
            const QString file = readOnlyFolder + u"/KestreluneDB.sqlite"_s + suffix;
            // A clean close removes the log files, so they may be missing here; those that do
            // exist have to change owner along with the database.
            QVERIFY(!QFile::exists(file) || giveToAnotherUser(file, 0644));
        }

        // Made after the files were handed over, which needs the rights it takes away, and before
        // the manager, so that threads started from here on are bound by the file modes too.
        // Declared first, it is also destroyed after the manager.
        const FileModesBindRoot bound;
        DatabaseManager manager(AppPaths(readOnlyFolder, m_dir->filePath(u"config/Kestrelune"_s)));
        const auto readOnly = RecordingsDBRepositoryImpl::open(manager, m_session, m_logger);
        QCOMPARE(await(readOnly->fetchAllRecordings()), stored);
        QCOMPARE(await(readOnly->fetchRecording(u"a"_s)), std::optional<RecordingDetail>(stored.last()));
        QCOMPARE(idsOf(await(readOnly->searchRecordings(u"bees"_s))), QStringList { u"a"_s });
        QCOMPARE(await(readOnly->countRecordings()), 2);

        // With user 7 signed in, note b of user 8 is one that deleteRecordingsOfOtherUsers would
        // have to remove, so that call can't succeed by having nothing to do.
        m_session->userId = 7;
        const std::optional<DatabaseError> refused = DatabaseError::readOnly();
        const RecordingDetail detail = makeDetail(u"c"_s, u"Quarry"_s, u"granite"_s, u"2024-01-03T10:00:00Z"_s, 7);
        QCOMPARE(databaseErrorOf(readOnly->saveRecording(detail)), refused);
        QCOMPARE(databaseErrorOf(readOnly->saveRecordings({ detail })), refused);
        QCOMPARE(databaseErrorOf(readOnly->deleteRecording(u"a"_s)), refused);
        QCOMPARE(databaseErrorOf(readOnly->deleteAllRecordings()), refused);
        QCOMPARE(databaseErrorOf(readOnly->deleteRecordingsOfOtherUsers()), refused);
        m_session->userId.reset();
        // The refused deletions and saves have left both notes as they were.
        QCOMPARE(await(readOnly->fetchAllRecordings()), stored);

        m_logger->flush();
        const QList<SystemLogRecord> records = m_systemLog->records();
        // The one record is about the read-only opening. The refused writes report by their
        // exceptions and add nothing to the log.
        QCOMPARE(records.size(), 1);
        QVERIFY2(records.first().line.contains(u"Database opened read-only"_s), qPrintable(records.first().line));
    }

    void operationsFailWithoutDatabase()
    {
        m_session->userId = 7;
        // A null queue is how the repository is told that there is no database. Its methods have
        // to fail with notInitialized and not dereference the pointer.
        RecordingsDBRepositoryImpl unavailable(nullptr, m_session, m_logger);
        // Throws the stored exception again to see its type. Another database error gives false,
        // as does an exception of another type.
        const auto isNotInitialized = [](const std::exception_ptr &error) {
            try {
                std::rethrow_exception(error);
            } catch (const DatabaseError &databaseError) {
                return databaseError == DatabaseError::notInitialized();
            } catch (...) {
                return false;
            }
        };
        const RecordingDetail detail = makeDetail(u"a"_s, u"t"_s, u"x"_s, u"2024-01-01T10:00:00Z"_s, 7);
        // Uses settle and not await, because the check wants the exception as a value. The calls
        // cover single and batch saves, the deletion of other users' notes, and reads.
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.saveRecording(detail))).error));
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.saveRecordings({ detail }))).error));
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.deleteRecordingsOfOtherUsers())).error));
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.fetchRecording(u"a"_s))).error));
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.searchRecordings(u"t"_s))).error));
        // An empty query lists notes where a word is matched against the index, so both forms of
        // the search are tried without a database.
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.searchRecordings(QString()))).error));
        QVERIFY(isNotInitialized(QCoro::waitFor(settle(unavailable.fetchLatestUpdatedAt())).error));
    }
};

KESTRELUNE_TEST_CLASS(RecordingsDBRepositoryTest)

#include "RecordingsDBRepositoryTest.moc"
