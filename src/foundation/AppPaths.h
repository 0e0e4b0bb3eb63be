#pragma once

#include <QString>

#include <optional>

namespace kestrelune {

// Where the application keeps its files. Passed in rather than looked up, so tests run in
// temporary folders.
class AppPaths {
public:
    // Without a cache folder the caches go to "Caches" inside the support folder, so a test that
    // names only its two folders keeps everything below them.
    AppPaths(QString supportFolder, QString configFolder, std::optional<QString> cacheFolder = std::nullopt);

    // The XDG locations of the current environment: $XDG_DATA_HOME/Kestrelune,
    // $XDG_CONFIG_HOME/Kestrelune and $XDG_CACHE_HOME/Kestrelune (with the XDG defaults when unset).
    [[nodiscard]] static AppPaths standard();

    [[nodiscard]] QString supportFolder() const { return m_supportFolder; }
    [[nodiscard]] QString configFolder() const { return m_configFolder; }
    // Files that can be fetched again at any time, such as downloaded images.
    [[nodiscard]] QString cacheFolder() const { return m_cacheFolder; }
    [[nodiscard]] QString imageCacheFolder() const;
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
    QString m_cacheFolder;
};

} // namespace kestrelune
