#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelune {

class LogFileError : public Error {
public:
    explicit LogFileError(QString description);

    [[nodiscard]] QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

// The logger's second output: one append-only file per calendar day in the logs folder, named
// "app-yyyy-MM-dd.log"; only the three newest day files stay. Used from one thread (the logger's
// worker), so it keeps no lock.
class DailyLogFiles {
public:
    static constexpr int keptFileCount = 3;

    explicit DailyLogFiles(QString logsFolder);

    [[nodiscard]] static QString dayText(QDate day);
    [[nodiscard]] static QString fileName(QDate day);
    // The day a file name stands for; none for any name that is not exactly a day file's.
    [[nodiscard]] static std::optional<QDate> dayOfFileName(const QString &fileName);

    // Creates the folders, prunes and makes the remaining day files private to their owner; opens nothing.
    void setUp() const;
    // Appends one line to the file of that day, switching files when the day differs from the open one.
    void append(QDate day, const QByteArray &line);
    // The logs folder, created with any missing parent folders; the folder is its owner's only (0700).
    [[nodiscard]] QString logsDirectory() const;
    void pruneOldLogFiles() const;

    [[nodiscard]] std::optional<QDate> openDay() const { return m_openDay; }

private:
    [[nodiscard]] std::vector<std::pair<QDate, QString>> dayFiles() const;
    void restrictDayFiles() const;
    void openLogFile(QDate day);
    void closeCurrentLogHandle();

    QString m_logsFolder;
    std::optional<QDate> m_openDay;
    std::unique_ptr<QFile> m_handle;
};

} // namespace kestrelune
