#pragma once

#include "platform/sqlite/SqliteConnection.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace kestrelune {

// Named schema migrations, applied once each and remembered in a bookkeeping table of their own.
class DatabaseMigrator {
public:
    using Migration = std::function<void(SqliteConnection &)>;

    void registerMigration(QString identifier, Migration migration);

    // Runs every registered migration not yet applied, in registration order, each in its own
    // write transaction together with the record of its identifier. The first failure is rolled
    // back and thrown; the migrations before it stay applied and the later ones do not run.
    void migrate(SqliteConnection &connection) const;

private:
    std::vector<std::pair<QString, Migration>> m_migrations;
};

} // namespace kestrelune
