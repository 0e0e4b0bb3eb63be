#include "recordings/DatabaseManager.h"
#include "platform/sqlite/SqliteError.h"
#include "recordings/DatabaseError.h"
#include "support/SmallFileSystem.h"
#include "support/StdoutCapture.h"
#include "support/TestData.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

QString fixture(const QString &name)
{
    QFile file(test::testDataPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll());
}

// The first column of every row, as text.
QStringList column(SqliteConnection &connection, const QString &sql)
{
    SqliteStatement statement = connection.prepare(sql);
    QStringList values;
    while (statement.step()) {
        values.append(statement.text(0));
    }
    return values;
}

QStringList queryOnQueue(DatabaseQueue &queue, const QString &sql)
{
    return queue.runAndWait<QStringList>([sql](SqliteConnection &connection) { return column(connection, sql); });
}

struct Opening {
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    // The last line the program wrote: the notes it found, or the error.
    QString outcome;
    QByteArray output;
};

// Opens the database under `folder` in a program of its own, as launching does.
Opening openInChild(const QString &folder)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationDirPath() + u"/kestrelune_database_opener"_s, { folder });
    Opening opening;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        opening.output = "the program did not finish: " + child.readAll();
        return opening;
    }
    opening.exitStatus = child.exitStatus();
    opening.exitCode = child.exitCode();
    opening.output = child.readAll();
    if (opening.exitStatus == QProcess::CrashExit) {
        opening.output += "\nthe program was ended by signal " + QByteArray::number(opening.exitCode);
    }
    const QStringList lines = QString::fromUtf8(opening.output).split(u'\n', Qt::SkipEmptyParts);
    opening.outcome = lines.isEmpty() ? QString() : lines.last();
    return opening;
}

// The permission bits of a file or folder, as an octal text that reads well in a failure.
QString modeOf(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return u"missing"_s;
    }
    return QString::number(status.st_mode & 07777, 8);
}

// The process's umask for the guard's lifetime.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_saved); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_saved;
};

const QString schemaOfTable = u"SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk "
                              u"FROM pragma_table_info('recordings') ORDER BY cid"_s;
const QString fullTextColumns = u"SELECT name FROM pragma_table_info('recordings_fts') ORDER BY cid"_s;
const QString appliedMigrations = u"SELECT identifier FROM kestrelune_migrations ORDER BY rowid"_s;

} // namespace

class DatabaseManagerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    [[nodiscard]] AppPaths paths() const
    {
        return AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s));
    }

    // A database file left by an earlier version, made from a script of SQL.
    void writeDatabase(const QString &script) const
    {
        QDir().mkpath(QFileInfo(paths().databaseFile()).path());
        SqliteConnection connection(paths().databaseFile());
        connection.execute(script);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void firstOpenCreatesFolderFileAndSchema()
    {
        DatabaseManager manager(paths());
        test::StdoutCapture capture;
        manager.initialize();
        manager.initialize();
        QCOMPARE(capture.lines(), QStringList { u"\u2705 Database initialized successfully"_s });

        QVERIFY(QFile::exists(m_dir->filePath(u"data/Kestrelune/KestreluneDB.sqlite"_s)));
        const auto queue = manager.databaseQueue();
        QCOMPARE(queryOnQueue(*queue, appliedMigrations),
            (QStringList { u"v1"_s, u"v2"_s, u"v3"_s, u"v4"_s, u"v5"_s, u"v6"_s, u"v7"_s }));
        QCOMPARE(queryOnQueue(*queue, schemaOfTable),
            (QStringList { u"id TEXT 0 1"_s, u"title TEXT 0 0"_s, u"transcript TEXT 0 0"_s, u"createdAt DATETIME 1 0"_s,
                u"updatedAt DATETIME 1 0"_s, u"rawData TEXT 1 0"_s, u"user_id INTEGER 0 0"_s, u"tags TEXT 0 0"_s,
                u"attachment_descriptions TEXT 0 0"_s }));
        QCOMPARE(queryOnQueue(*queue, fullTextColumns),
            (QStringList { u"title"_s, u"transcript"_s, u"tags"_s, u"attachment_descriptions"_s }));
        QCOMPARE(queryOnQueue(*queue,
                     u"SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk "
                     u"FROM pragma_table_info('uploaded_recovery_folders') ORDER BY cid"_s),
            (QStringList { u"folder_name TEXT 0 1"_s, u"recording_id TEXT 1 0"_s }));
        QCOMPARE(queryOnQueue(*queue, u"SELECT sql FROM sqlite_master WHERE name = 'recordings_fts'"_s),
            QStringList { u"CREATE VIRTUAL TABLE recordings_fts USING fts5(title, transcript, tags, "
                          u"attachment_descriptions, content='recordings', prefix='1 2 3 4')"_s });
        // Plain indexes: not unique, no condition; the primary key's own index aside.
        QCOMPARE(queryOnQueue(*queue,
                     u"SELECT il.name || ' ' || ii.name || ' ' || il.\"unique\" || ' ' || il.partial "
                     u"FROM pragma_index_list('recordings') AS il, pragma_index_info(il.name) AS ii "
                     u"WHERE il.origin = 'c' ORDER BY il.name"_s),
            (QStringList { u"idx_recordings_attachments attachment_descriptions 0 0"_s,
                u"idx_recordings_createdAt createdAt 0 0"_s, u"idx_recordings_tags tags 0 0"_s,
                u"idx_recordings_updatedAt updatedAt 0 0"_s, u"idx_recordings_user_id user_id 0 0"_s }));
        QCOMPARE(queryOnQueue(*queue, u"SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"_s),
            (QStringList { u"__recordings_fts_ad"_s, u"__recordings_fts_ai"_s, u"__recordings_fts_au"_s }));
        QCOMPARE(
            queryOnQueue(*queue,
                u"SELECT name || ' ' || type || ' ' || \"notnull\" FROM pragma_table_info('pending_note_edits')"_s),
            (QStringList { u"note_id TEXT 1"_s, u"field TEXT 1"_s, u"text TEXT 1"_s, u"creation_id INTEGER 0"_s,
                u"user_id INTEGER 0"_s }));
        QCOMPARE(queryOnQueue(*queue, u"PRAGMA journal_mode"_s), QStringList { u"wal"_s });
    }

    void laterInitializeTouchesNothing()
    {
        DatabaseManager manager(paths());
        manager.initialize();
        const auto queue = manager.databaseQueue();
        QVERIFY(QDir(m_dir->filePath(u"data"_s)).removeRecursively());

        test::StdoutCapture capture;
        manager.initialize();
        QCOMPARE(capture.lines(), QStringList());
        QVERIFY(!QFile::exists(m_dir->filePath(u"data"_s)));
        QCOMPARE(manager.databaseQueue(), queue);
    }

    void databaseQueueBeforeInitializeFails()
    {
        const DatabaseManager manager(paths());
        try {
            (void)manager.databaseQueue();
            QFAIL("expected an error");
        } catch (const DatabaseError &error) {
            QCOMPARE(error, DatabaseError::notInitialized());
        }
    }

    void triggersKeepFullTextIndexInStep()
    {
        DatabaseManager manager(paths());
        manager.initialize();
        const auto queue = manager.databaseQueue();
        const auto matches = [&](const QString &word) {
            return queryOnQueue(*queue,
                u"SELECT recordings.id || ' ' || (recordings.rowid = recordings_fts.rowid) FROM recordings "
                u"JOIN recordings_fts ON recordings.rowid = recordings_fts.rowid "
                u"WHERE recordings_fts MATCH '"_s
                    + word + u"' ORDER BY recordings.id"_s);
        };
        queue->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"INSERT INTO recordings VALUES ('a', 'Harbour', 'seagulls', '2024-01-01 00:00:00.000', "
                               u"'2024-01-01 00:00:00.000', '{}', 7, 'travel', 'boarding pass'), "
                               u"('b', 'Kitchen', 'bread', '2024-01-02 00:00:00.000', '2024-01-02 00:00:00.000', "
                               u"'{}', NULL, NULL, NULL)"_s);
        });
        QCOMPARE(matches(u"seagulls"_s), QStringList { u"a 1"_s });
        QCOMPARE(matches(u"travel"_s), QStringList { u"a 1"_s });
        QCOMPARE(matches(u"boarding"_s), QStringList { u"a 1"_s });
        QCOMPARE(matches(u"bread"_s), QStringList { u"b 1"_s });

        queue->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"UPDATE recordings SET title = 'Harbour', transcript = 'bread' WHERE id = 'a'"_s);
        });
        QCOMPARE(matches(u"seagulls"_s), QStringList());
        QCOMPARE(matches(u"bread"_s), (QStringList { u"a 1"_s, u"b 1"_s }));

        queue->runAndWait<void>(
            [](SqliteConnection &connection) { connection.execute(u"DELETE FROM recordings WHERE id = 'b'"_s); });
        QCOMPARE(matches(u"bread"_s), QStringList { u"a 1"_s });
        QCOMPARE(matches(u"kitchen"_s), QStringList());
        // Fails when the index no longer agrees with the table.
        queue->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"INSERT INTO recordings_fts (recordings_fts, rank) VALUES ('integrity-check', 1)"_s);
        });
    }

    void upgradesFileOfSecondVersionHoldingRows()
    {
        writeDatabase(fixture(u"v2-with-rows.sql"_s));
        DatabaseManager manager(paths());
        manager.initialize();
        const auto queue = manager.databaseQueue();

        QCOMPARE(queryOnQueue(*queue, appliedMigrations),
            (QStringList { u"v1"_s, u"v2"_s, u"v3"_s, u"v4"_s, u"v5"_s, u"v6"_s, u"v7"_s }));
        QCOMPARE(queryOnQueue(*queue, fullTextColumns),
            (QStringList { u"title"_s, u"transcript"_s, u"tags"_s, u"attachment_descriptions"_s }));
        // The rebuild indexed the rows stored before the upgrade.
        QCOMPARE(queryOnQueue(*queue,
                     u"SELECT recordings.id FROM recordings JOIN recordings_fts "
                     u"ON recordings.rowid = recordings_fts.rowid WHERE recordings_fts MATCH 'lighthouse' "
                     u"ORDER BY recordings.id"_s),
            (QStringList { u"rec-old-1"_s, u"rec-old-2"_s }));
        QCOMPARE(queryOnQueue(*queue,
                     u"SELECT id || ' ' || quote(tags) || ' ' || quote(attachment_descriptions) || ' ' || "
                     u"quote(user_id) FROM recordings ORDER BY id"_s),
            (QStringList { u"rec-old-1 NULL NULL 7"_s, u"rec-old-2 NULL NULL NULL"_s, u"rec-old-3 NULL NULL 8"_s }));
    }

    void failedMigrationKeepsEarlierOnesAndIsNotRetried()
    {
        // An index already named like the one "v3" creates makes that migration fail at its last step.
        writeDatabase(fixture(u"v2-with-rows.sql"_s) + u"CREATE INDEX idx_recordings_tags ON recordings (title);"_s);
        DatabaseManager manager(paths());
        QVERIFY_THROWS_EXCEPTION(SqliteError, manager.initialize());

        const auto queue = manager.databaseQueue();
        QCOMPARE(queryOnQueue(*queue, appliedMigrations), (QStringList { u"v1"_s, u"v2"_s }));
        QCOMPARE(queryOnQueue(*queue, fullTextColumns), (QStringList { u"title"_s, u"transcript"_s }));
        QVERIFY(!queryOnQueue(*queue, schemaOfTable).join(u',').contains(u"tags"_s));
        // The triggers "v3" dropped are back, so the index still follows the table.
        queue->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"UPDATE recordings SET title = 'Windmill' WHERE id = 'rec-old-2'"_s);
        });
        QCOMPARE(queryOnQueue(*queue,
                     u"SELECT recordings.id FROM recordings JOIN recordings_fts "
                     u"ON recordings.rowid = recordings_fts.rowid WHERE recordings_fts MATCH 'windmill'"_s),
            QStringList { u"rec-old-2"_s });

        manager.initialize();
        QCOMPARE(queryOnQueue(*queue, appliedMigrations), (QStringList { u"v1"_s, u"v2"_s }));

        // The next launch retries it.
        queue->runAndWait<void>(
            [](SqliteConnection &connection) { connection.execute(u"DROP INDEX idx_recordings_tags"_s); });
        DatabaseManager nextLaunch(paths());
        nextLaunch.initialize();
        QCOMPARE(queryOnQueue(*nextLaunch.databaseQueue(), appliedMigrations),
            (QStringList { u"v1"_s, u"v2"_s, u"v3"_s, u"v4"_s, u"v5"_s, u"v6"_s, u"v7"_s }));
    }

    // Notes are private whatever the umask: the folder 0700 and the database with its write-ahead
    // log's files 0600, also when an earlier version left them readable by others.
    void databaseFilesAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("leftReadable");
        QTest::newRow("first start") << false;
        QTest::newRow("files an earlier version left readable") << true;
    }

    void databaseFilesAreOwnerOnly()
    {
        QFETCH(bool, leftReadable);
        const UmaskGuard umask(022);
        const QString file = paths().databaseFile();
        const QStringList companions { file + u"-wal"_s, file + u"-shm"_s };
        if (leftReadable) {
            writeDatabase(fixture(u"v2-with-rows.sql"_s));
            for (const QString &companion : companions) {
                QFile stale(companion);
                QVERIFY(stale.open(QIODevice::WriteOnly));
            }
            QCOMPARE(modeOf(paths().supportFolder()), u"755"_s);
            QCOMPARE(modeOf(file), u"644"_s);
            QCOMPARE(modeOf(companions.first()), u"644"_s);
        }

        DatabaseManager manager(paths());
        manager.initialize();
        const auto queue = manager.databaseQueue();
        queue->runAndWait<void>([](SqliteConnection &connection) {
            connection.execute(u"INSERT INTO recordings (id, createdAt, updatedAt, rawData) "
                               u"VALUES ('a', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', '{}')"_s);
        });

        QCOMPARE(modeOf(paths().supportFolder()), u"700"_s);
        QCOMPARE(modeOf(file), u"600"_s);
        for (const QString &companion : companions) {
            QCOMPARE(modeOf(companion), u"600"_s);
        }
    }

    void openFailureLeavesManagerClosedAndIsRetried_data()
    {
        QTest::addColumn<bool>("blockFolder");
        QTest::newRow("file is not a database") << false;
        QTest::newRow("folder cannot be made") << true;
    }

    void openFailureLeavesManagerClosedAndIsRetried()
    {
        QFETCH(bool, blockFolder);
        QDir().mkpath(m_dir->filePath(u"data"_s));
        const QString blocker = blockFolder ? m_dir->filePath(u"data/Kestrelune"_s) : paths().databaseFile();
        QDir().mkpath(QFileInfo(blocker).path());
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }

        DatabaseManager manager(paths());
        try {
            manager.initialize();
            QFAIL("expected an error");
        } catch (const SqliteError &error) {
            QVERIFY(!blockFolder);
            QCOMPARE(error.resultCode(), SQLITE_NOTADB);
        } catch (const std::filesystem::filesystem_error &) {
            QVERIFY(blockFolder);
        }
        QVERIFY_THROWS_EXCEPTION(DatabaseError, (void)manager.databaseQueue());

        QVERIFY(QFile::remove(blocker));
        manager.initialize();
        QCOMPARE(queryOnQueue(*manager.databaseQueue(), appliedMigrations).size(), 7);
    }

    void aFullDiskFailsTheOpenAndRoomMadeOpensIt_data()
    {
        QTest::addColumn<bool>("indexLeft");
        QTest::addColumn<int>("freeKiB");
        for (const bool indexLeft : { false, true }) {
            const char *index = indexLeft ? "index emptied" : "no index";
            // With nothing free SQLite cannot grow the index file at all; with a little it grows it a
            // byte per page, and the rest of each page is a hole the disk cannot fill.
            QTest::addRow("%s, nothing free", index) << indexLeft << 0;
            QTest::addRow("%s, 16 KiB free", index) << indexLeft << 16;
        }
    }

    // The shared-memory index of the write-ahead log is written through a mapping of its file: on a disk
    // of 1 KB blocks that has filled, that write once ended the process with SIGBUS at every launch.
    void aFullDiskFailsTheOpenAndRoomMadeOpensIt()
    {
        QFETCH(bool, indexLeft);
        QFETCH(int, freeKiB);
        if (::geteuid() != 0) {
            QSKIP("the disk of small blocks is a file system mounted as root");
        }
        // Blocks smaller than a memory page, as mkfs.ext4 picks for a small file system, and no room kept
        // back for root, whom the test runs as.
        test::FailingDisk disk(u"4M"_s, { u"-b"_s, u"1024"_s, u"-m"_s, u"0"_s });
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));

        // Notes still in the write-ahead log, as a process that ended while recording leaves them.
        const QString folder = disk.filePath(u"home"_s);
        const QString file = folder + u"/data/Kestrelune/KestreluneDB.sqlite"_s;
        {
            DatabaseManager manager(paths());
            manager.initialize();
            const auto queue = manager.databaseQueue();
            queue->runAndWait<void>([](SqliteConnection &connection) {
                connection.execute(u"PRAGMA wal_autocheckpoint = 0"_s);
                for (const QString &id : { u"n1"_s, u"n2"_s }) {
                    connection.execute(u"INSERT INTO recordings (id, title, transcript, createdAt, updatedAt, "
                                       u"rawData) VALUES ('%1', 'Harbour', 'Tide', '2024-01-01 09:00:00.000', "
                                       u"'2024-01-01 09:00:00.000', '{}')"_s.arg(id));
                }
            });
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            for (const QString &suffix : { u""_s, u"-wal"_s }) {
                QVERIFY(QFile::copy(paths().databaseFile() + suffix, file + suffix));
            }
            if (indexLeft) {
                QFile index(file + u"-shm"_s);
                QVERIFY(index.open(QIODevice::WriteOnly));
            }
        }
        QVERIFY(disk.leaveFree(qint64(freeKiB) * 1024));

        const Opening full = openInChild(folder);
        QVERIFY2(full.exitStatus == QProcess::NormalExit, full.output.constData());
        QCOMPARE(full.outcome, u"database error: "_s + DatabaseError::diskFull().errorDescription());

        QVERIFY(disk.giveBackRoom());
        const Opening roomy = openInChild(folder);
        QVERIFY2(roomy.exitStatus == QProcess::NormalExit, roomy.output.constData());
        QCOMPARE(roomy.outcome, u"notes: n1 n2"_s);
        QCOMPARE(roomy.exitCode, 0);
    }
};

KESTRELUNE_TEST_CLASS(DatabaseManagerTest)

#include "DatabaseManagerTest.moc"
