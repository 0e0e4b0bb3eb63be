#include "foundation/DailyLogFiles.h"

#include "platform/files/OwnerOnlyFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrelune {
namespace {

const QString filePrefix = QStringLiteral("app-");
const QString fileExtension = QStringLiteral(".log");
constexpr qsizetype dayTextLength = 10;

bool isDayTextShape(QStringView text)
{
    if (text.size() != dayTextLength) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7;
        if (separator ? text[i] != u'-' : text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

LogFileError::LogFileError(QString description)
    : m_description(std::move(description))
{
}

DailyLogFiles::DailyLogFiles(QString logsFolder)
    : m_logsFolder(std::move(logsFolder))
{
}

QString DailyLogFiles::dayText(QDate day)
{
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

QString DailyLogFiles::fileName(QDate day)
{
    return filePrefix + dayText(day) + fileExtension;
}

std::optional<QDate> DailyLogFiles::dayOfFileName(const QString &fileName)
{
    if (!fileName.startsWith(filePrefix) || !fileName.endsWith(fileExtension)) {
        return std::nullopt;
    }
    const QStringView text = QStringView(fileName).sliced(filePrefix.size());
    const QStringView day = text.chopped(fileExtension.size());
    if (!isDayTextShape(day)) {
        return std::nullopt;
    }
    const QDate date = QDate::fromString(day.toString(), u"yyyy-MM-dd");
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

QString DailyLogFiles::logsDirectory() const
{
    // Log lines tell what the user did and when: the folder is theirs only, whatever the umask.
    if (!ownerOnly::makeFolder(m_logsFolder)) {
        throw LogFileError(QStringLiteral("The logs folder %1 could not be created.").arg(m_logsFolder));
    }
    return m_logsFolder;
}

void DailyLogFiles::setUp() const
{
    static_cast<void>(logsDirectory());
    pruneOldLogFiles();
    restrictDayFiles();
}

void DailyLogFiles::append(QDate day, const QByteArray &line)
{
    openLogFile(day);
    if (m_handle->write(line) != line.size()) {
        throw LogFileError(
            QStringLiteral("Writing to %1 failed: %2").arg(m_handle->fileName(), m_handle->errorString()));
    }
}

void DailyLogFiles::openLogFile(QDate day)
{
    if (m_openDay == day && m_handle && m_handle->isOpen()) {
        return;
    }
    closeCurrentLogHandle();
    const QString path = logsDirectory() + u'/' + fileName(day);
    // A day file an earlier version left readable by others is tightened before more lines go in.
    if (!ownerOnly::restrictFile(path)) {
        throw LogFileError(QStringLiteral("The log file %1 could not be made private to its owner.").arg(path));
    }
    // Unbuffered: each line goes straight to the file, so nothing sits in memory between entries.
    auto handle = std::make_unique<QFile>(path);
    if (!handle->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnly::filePermissions)) {
        throw LogFileError(QStringLiteral("The log file %1 could not be opened: %2").arg(path, handle->errorString()));
    }
    m_openDay = day;
    m_handle = std::move(handle);
    pruneOldLogFiles();
}

void DailyLogFiles::closeCurrentLogHandle()
{
    if (m_handle) {
        m_handle->close();
    }
    m_handle.reset();
    m_openDay.reset();
}

std::vector<std::pair<QDate, QString>> DailyLogFiles::dayFiles() const
{
    const QDir folder(logsDirectory());
    // Hidden entries are left out of the listing; symbolic links are never day files of ours.
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::vector<std::pair<QDate, QString>> files;
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile()) {
            continue;
        }
        if (const auto day = dayOfFileName(entry.fileName())) {
            files.emplace_back(*day, entry.filePath());
        }
    }
    return files;
}

void DailyLogFiles::restrictDayFiles() const
{
    for (const auto &file : dayFiles()) {
        if (!ownerOnly::restrictFile(file.second)) {
            throw LogFileError(
                QStringLiteral("The log file %1 could not be made private to its owner.").arg(file.second));
        }
    }
}

void DailyLogFiles::pruneOldLogFiles() const
{
    auto files = dayFiles();
    if (files.size() <= keptFileCount) {
        return;
    }
    // The day comes from the name, never from the modification time.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto file = files.begin() + keptFileCount; file != files.end(); ++file) {
        QFile removed(file->second);
        if (!removed.remove()) {
            throw LogFileError(QStringLiteral("The old log file %1 could not be removed: %2")
                                   .arg(file->second, removed.errorString()));
        }
    }
}

} // namespace kestrelune
