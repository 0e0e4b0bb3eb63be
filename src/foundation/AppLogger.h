#pragma once

#include "foundation/AppLogEntry.h"
#include "foundation/SystemLogWriter.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// The application's one structured log. A log call only stamps the entry and queues it; formatting,
// the system log and the day files (in that order) are handled on the logger's own worker thread,
// one entry after the other in the order the calls queued them.
class AppLogger {
public:
    using Clock = std::function<QDateTime()>;
    using FolderRevealer = std::function<void(const QString &folder)>;

    struct Options {
        QString logsFolder;
        // The system log's identifier of every entry.
        QString subsystem;
        QString appVersionDescription;
        // Fixed when the logger is made, as later changes of the system's zone must not split a day.
        QTimeZone timeZone = QTimeZone::systemTimeZone();
        Clock clock = &QDateTime::currentDateTimeUtc;
        std::shared_ptr<SystemLogWriter> systemLog = std::make_shared<JournaldLogWriter>();
        // Called on the main thread with the logs folder.
        FolderRevealer revealFolder;
    };

    static constexpr QStringView defaultSubsystem = u"com.kestrelune.macos";

    explicit AppLogger(Options options);
    // Writes everything still queued, then stops the worker.
    ~AppLogger();
    AppLogger(const AppLogger &) = delete;
    AppLogger &operator=(const AppLogger &) = delete;

    // The version text of the launch entry; a missing or empty value counts as missing.
    [[nodiscard]] static QString versionDescription(
        const std::optional<QString> &shortVersion, const std::optional<QString> &build);

    // Any thread; returns at once and reports nothing.
    void log(const QString &message, AppLogCategory category, AppLogLevel level = AppLogLevel::info,
        const AppLogMetadata &metadata = {});
    void logAppLaunch();
    // Main thread: waits until everything queued before is written, then has the file viewer open the
    // logs folder. Nothing happens when the folder cannot be had.
    void revealLogsFolder();
    // Returns once everything queued before the call is written. Not from the worker itself.
    void flush();

    [[nodiscard]] QString appVersionDescription() const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace kestrelune
