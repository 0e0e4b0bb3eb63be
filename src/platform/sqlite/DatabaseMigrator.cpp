/*
 * Brings a database up to date by running the registered migrations that its bookkeeping table
 * does not list. The applied identifiers are read once, before the first migration runs.
 */
#include "platform/sqlite/DatabaseMigrator.h"

#include <QStringList>

namespace kestrelune {
namespace {

// Creates the bookkeeping table when it is missing.
QStringList appliedIdentifiers(SqliteConnection &connection)
{
    connection.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS kestrelune_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
    SqliteStatement select = connection.prepare(QStringLiteral("SELECT identifier FROM kestrelune_migrations"));
    QStringList identifiers;
    while (select.step()) {
        identifiers.append(select.text(0));
    }
    return identifiers;
}

} // namespace

void DatabaseMigrator::registerMigration(QString identifier, Migration migration)
{
    // Identifiers must be unique: `migrate` does not refresh its list between migrations, so a
    // second pending one of the same name would run too and then fail on the table's primary key.
    m_migrations.emplace_back(std::move(identifier), std::move(migration));
}

void DatabaseMigrator::migrate(SqliteConnection &connection) const
{
    const QStringList applied = appliedIdentifiers(connection);
    for (const auto &[identifier, migration] : m_migrations) {
        // The identifier alone decides, so changing the body of a recorded migration has no effect
        // on that database.
        if (applied.contains(identifier)) {
            continue;
        }
        connection.inWriteTransaction(
            [&identifier = identifier, &migration = migration](SqliteConnection &transaction) {
                migration(transaction);
                SqliteStatement record
                    = transaction.prepare(QStringLiteral("INSERT INTO kestrelune_migrations (identifier) VALUES (?)"));
                record.bind(1, identifier);
                record.run();
            });
    }
}

} // namespace kestrelune
