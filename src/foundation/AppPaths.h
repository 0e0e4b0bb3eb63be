#pragma once

#include <QString>

namespace kestrelune {

// Where the application keeps its files. Passed in rather than looked up, so tests run in
// temporary folders.
class AppPaths {
public:
    AppPaths(QString supportFolder, QString configFolder);

    // The XDG locations of the current environment: $XDG_DATA_HOME/Kestrelune and
    // $XDG_CONFIG_HOME/Kestrelune (with the XDG defaults when unset).
    [[nodiscard]] static AppPaths standard();

    [[nodiscard]] QString supportFolder() const { return m_supportFolder; }
    [[nodiscard]] QString configFolder() const { return m_configFolder; }
    [[nodiscard]] QString logsFolder() const;
    [[nodiscard]] QString recoveryFolder() const;
    [[nodiscard]] QString crashesFolder() const;
    [[nodiscard]] QString databaseFile() const;
    [[nodiscard]] QString userDefaultsFile() const;
    [[nodiscard]] QString autostartFolder() const;

    bool operator==(const AppPaths &) const = default;

private:
    QString m_supportFolder;
    QString m_configFolder;
};

} // namespace kestrelune
