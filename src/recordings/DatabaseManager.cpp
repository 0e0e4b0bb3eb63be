#include "recordings/DatabaseManager.h"

#include "foundation/ClientDiagnostics.h"
#include "platform/files/OwnerOnlyFiles.h"
#include "platform/sqlite/DatabaseMigrator.h"
#include "platform/sqlite/SqliteError.h"
#include "recordings/DatabaseError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kestrelune {
using namespace Qt::StringLiterals;
namespace {

// Keeps `recordings_fts` in step with `recordings`: external content, so the index refers to
// rows by the table's implicit rowid, and the triggers feed it every insert, update and delete.
void createFullTextIndex(SqliteConnection &connection, const QStringList &columns, const QString &options = {})
{
    const QString columnList = columns.join(u", ");
    const auto prefixed = [&columns](const QString &prefix) {
        QStringList values;
        for (const QString &column : columns) {
            values.append(prefix + column);
        }
        return values.join(u", ");
    };
    const QString insertNew = QStringLiteral("INSERT INTO recordings_fts (rowid, %1) VALUES (new.rowid, %2);")
                                  .arg(columnList, prefixed(QStringLiteral("new.")));
    const QString deleteOld
        = QStringLiteral("INSERT INTO recordings_fts (recordings_fts, rowid, %1) VALUES ('delete', old.rowid, %2);")
              .arg(columnList, prefixed(QStringLiteral("old.")));

    connection.execute(u"CREATE VIRTUAL TABLE recordings_fts USING fts5(%1, content='recordings'%2)"_s.arg(
        columnList, options.isEmpty() ? QString() : u", "_s + options));
    connection.execute(
        QStringLiteral("CREATE TRIGGER __recordings_fts_ai AFTER INSERT ON recordings BEGIN %1 END").arg(insertNew));
    connection.execute(
        QStringLiteral("CREATE TRIGGER __recordings_fts_ad AFTER DELETE ON recordings BEGIN %1 END").arg(deleteOld));
    connection.execute(QStringLiteral("CREATE TRIGGER __recordings_fts_au AFTER UPDATE ON recordings BEGIN %1 %2 END")
                           .arg(deleteOld, insertNew));
    // Indexes the rows stored before this migration too.
    connection.execute(QStringLiteral("INSERT INTO recordings_fts (recordings_fts) VALUES ('rebuild')"));
}

void replaceFullTextIndex(SqliteConnection &connection, const QStringList &columns, const QString &options = {})
{
    connection.execute(QStringLiteral("DROP TABLE recordings_fts"));
    connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS __recordings_fts_ai"));
    connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS __recordings_fts_ad"));
    connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS __recordings_fts_au"));
    createFullTextIndex(connection, columns, options);
}

const DatabaseMigrator &recordingsMigrator()
{
    static const DatabaseMigrator migrator = [] {
        DatabaseMigrator registered;
        registered.registerMigration(QStringLiteral("v1"), [](SqliteConnection &connection) {
            connection.execute(
                QStringLiteral("CREATE TABLE recordings (id TEXT PRIMARY KEY, title TEXT, transcript TEXT, "
                               "createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL, "
                               "rawData TEXT NOT NULL)"));
            createFullTextIndex(connection, { QStringLiteral("title"), QStringLiteral("transcript") });
            connection.execute(QStringLiteral("CREATE INDEX idx_recordings_updatedAt ON recordings (updatedAt)"));
            connection.execute(QStringLiteral("CREATE INDEX idx_recordings_createdAt ON recordings (createdAt)"));
        });
        registered.registerMigration(QStringLiteral("v2"), [](SqliteConnection &connection) {
            connection.execute(QStringLiteral("ALTER TABLE recordings ADD COLUMN user_id INTEGER"));
            connection.execute(QStringLiteral("CREATE INDEX idx_recordings_user_id ON recordings (user_id)"));
        });
        registered.registerMigration(QStringLiteral("v3"), [](SqliteConnection &connection) {
            connection.execute(QStringLiteral("ALTER TABLE recordings ADD COLUMN tags TEXT"));
            replaceFullTextIndex(
                connection, { QStringLiteral("title"), QStringLiteral("transcript"), QStringLiteral("tags") });
            connection.execute(QStringLiteral("CREATE INDEX idx_recordings_tags ON recordings (tags)"));
        });
        registered.registerMigration(QStringLiteral("v4"), [](SqliteConnection &connection) {
            connection.execute(QStringLiteral("ALTER TABLE recordings ADD COLUMN attachment_descriptions TEXT"));
            replaceFullTextIndex(connection,
                { QStringLiteral("title"), QStringLiteral("transcript"), QStringLiteral("tags"),
                    QStringLiteral("attachment_descriptions") });
            connection.execute(
                QStringLiteral("CREATE INDEX idx_recordings_attachments ON recordings (attachment_descriptions)"));
        });
        // Every search word is a prefix query; without prefix indexes a short prefix walks every term
        // it begins, which for a common prefix is most of the vocabulary.
        registered.registerMigration(QStringLiteral("v5"), [](SqliteConnection &connection) {
            replaceFullTextIndex(connection,
                { QStringLiteral("title"), QStringLiteral("transcript"), QStringLiteral("tags"),
                    QStringLiteral("attachment_descriptions") },
                QStringLiteral("prefix='1 2 3 4'"));
        });
        // Recovery folders that the service holds whole although their disk refused the mark saying so.
        registered.registerMigration(QStringLiteral("v6"), [](SqliteConnection &connection) {
            connection.execute(QStringLiteral(
                "CREATE TABLE uploaded_recovery_folders (folder_name TEXT PRIMARY KEY, recording_id TEXT NOT NULL)"));
        });
        // Edits the service has not taken yet, one row per note, field and user, kept across launches.
        registered.registerMigration(QStringLiteral("v7"), [](SqliteConnection &connection) {
            connection.execute(
                QStringLiteral("CREATE TABLE pending_note_edits (note_id TEXT NOT NULL, field TEXT NOT NULL, "
                               "text TEXT NOT NULL, creation_id INTEGER, user_id INTEGER)"));
            connection.execute(QStringLiteral(
                "CREATE INDEX idx_pending_note_edits_note ON pending_note_edits (note_id, field, user_id)"));
        });
        return registered;
    }();
    return migrator;
}

// A folder or file the user may not write (another owner, a read-only mount) still holds their
// notes: they are then read, and writes are refused.
std::shared_ptr<DatabaseQueue> openQueue(const QString &path)
{
    try {
        return std::make_shared<DatabaseQueue>(path);
    } catch (const SqliteError &error) {
        const int code = error.resultCode();
        // Opening writes the write-ahead log's index, even to read: a full disk refuses it, and only
        // room made on the disk helps.
        if (code == SQLITE_FULL) {
            throw DatabaseError::diskFull();
        }
        if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_PERM) {
            throw;
        }
        try {
            return std::make_shared<DatabaseQueue>(path, SqliteAccess::readOnly);
        } catch (const SqliteError &) {
            // The first failure says what is wrong with the folder; reading fails only in its wake.
            throw error;
        }
    }
}

} // namespace

DatabaseManager::DatabaseManager(AppPaths paths)
    : m_paths(std::move(paths))
{
}

void DatabaseManager::initialize()
{
    const std::lock_guard lock(m_initLock);
    if (m_dbQueue.load()) {
        return;
    }
    const QString path = databaseURL();
    auto queue = openQueue(path);
    // Stored before migrating: a failed migration leaves the manager open, and only the next
    // process retries it.
    m_dbQueue.store(queue);
    queue->runAndWait<void>([](SqliteConnection &connection) { recordingsMigrator().migrate(connection); });
    ClientDiagnostics::printLine(QStringLiteral("\u2705 Database initialized successfully"));
}

QString DatabaseManager::databaseURL() const
{
    QString file = m_paths.databaseFile();
    const QString folder = QFileInfo(file).path();
    const bool folderMade = ownerOnly::makeFolder(folder);
    const int folderError = errno;
    // A folder whose mode cannot be changed (not the user's, a read-only mount) is used as it is.
    if (!folderMade && !QFileInfo(folder).isDir()) {
        throw std::filesystem::filesystem_error("cannot create the database folder",
            std::filesystem::path(QFile::encodeName(folder).toStdString()),
            std::error_code(folderError, std::generic_category()));
    }
    ownerOnly::prepareDatabaseFile(file);
    return file;
}

std::shared_ptr<DatabaseQueue> DatabaseManager::databaseQueue() const
{
    std::shared_ptr<DatabaseQueue> queue = m_dbQueue.load();
    if (!queue) {
        throw DatabaseError::notInitialized();
    }
    return queue;
}

} // namespace kestrelune
