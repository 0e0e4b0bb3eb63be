#pragma once

#include "foundation/AppPaths.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

class UserDefaults;

// Where an earlier, sandboxed build kept its preferences and files, and where they belong now. The
// old places never exist on Linux unless a user copied them over, in which case the migrations
// bring what matters across once; tests point them at temporary folders.
struct SandboxLocations {
    // Read in this order; a value of the first file wins over the second's.
    QStringList legacyPreferencesFiles;
    QString legacyApplicationSupportDirectory;
    // None when no folder for the application's files can be had.
    std::optional<QString> currentApplicationSupportDirectory;

    // The container paths below the home folder, and the application's support folder.
    [[nodiscard]] static SandboxLocations standard(const AppPaths &paths, const QString &bundleIdentifier);
};

// The user-defaults keys that are copied, in order.
[[nodiscard]] const QStringList &migratedUserDefaultsKeys();

// Copies the migrated keys the defaults do not hold yet out of the old property lists, then sets
// "mac_user_defaults_sandbox_migration_v1". Returns at once once that flag is set.
void migrateUserDefaultsFromSandbox(UserDefaults &defaults, const SandboxLocations &locations);

// Removes the old database files, moves the recovery folders and the dated log files across and
// prunes the logs, then sets "mac_app_support_sandbox_migration_v1". Returns at once once that flag
// is set. Failures are printed and never stop it.
void migrateApplicationSupportFromSandbox(UserDefaults &defaults, const SandboxLocations &locations);

} // namespace kestrelune
