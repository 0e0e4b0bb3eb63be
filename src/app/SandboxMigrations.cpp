/*
 * Carries preferences and support files from older folders under the user's Library into the
 * application's current places. Each of the two migrations is guarded by its own flag in the
 * defaults and sets it even when single steps failed, so it isn't normally repeated; failures in
 * handling files are only printed. Preferences are read from XML property lists and copied key by
 * key. The old support folder loses its database files, then its recovery folders and dated logs
 * are moved over. What the new place already has is kept.
 */
#include "app/SandboxMigrations.h"

#include "foundation/ClientDiagnostics.h"
#include "foundation/DailyLogFiles.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/files/OwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <optional>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr QLatin1StringView fixedBundleIdentifier { "com.kestrelune.app" };
// SQLite keeps recent writes in the -wal file and its index in the -shm file beside the database,
// so the three are removed together.
constexpr std::array legacyDatabaseFiles { "KestreluneDB.sqlite"_L1, "KestreluneDB.sqlite-wal"_L1,
    "KestreluneDB.sqlite-shm"_L1 };

// A failure of one step, with the words the printed line ends with.
struct StepFailure {
    QString description;
};

std::optional<DefaultsValue> readPlistValue(QXmlStreamReader &reader);

// The reader stands on the start of <dict>; it ends on its end.
std::optional<DefaultsValue::Dictionary> readPlistDictionary(QXmlStreamReader &reader)
{
    DefaultsValue::Dictionary dictionary;
    // Each round takes a key and the value element after it. Anything out of step, such as a value
    // without a key or a key without a value, gives up the whole dictionary instead of returning
    // part of it.
    while (reader.readNextStartElement()) {
        if (reader.name() != u"key") {
            return std::nullopt;
        }
        const QString key = reader.readElementText();
        if (!reader.readNextStartElement()) {
            return std::nullopt;
        }
        std::optional<DefaultsValue> value = readPlistValue(reader);
        if (!value) {
            return std::nullopt;
        }
        dictionary.insert(key, *value);
    }
    // The loop ends both at the closing tag and on malformed input, so only hasError tells a
    // complete dictionary from a broken one.
    return reader.hasError() ? std::nullopt : std::optional(std::move(dictionary));
}

// The reader stands on a value's start element; it ends on that element's end.
std::optional<DefaultsValue> readPlistValue(QXmlStreamReader &reader)
{
    const QStringView name = reader.name();
    if (name == u"dict") {
        auto dictionary = readPlistDictionary(reader);
        return dictionary ? std::optional<DefaultsValue>(std::move(*dictionary)) : std::nullopt;
    }
    if (name == u"array") {
        DefaultsValue::Array array;
        while (reader.readNextStartElement()) {
            std::optional<DefaultsValue> element = readPlistValue(reader);
            if (!element) {
                return std::nullopt;
            }
            array.append(std::move(*element));
        }
        return reader.hasError() ? std::nullopt : std::optional<DefaultsValue>(std::move(array));
    }
    if (name == u"true" || name == u"false") {
        const bool value = name == u"true";
        // These elements carry their value in their name; skipping moves the reader to the end
        // element, where the caller expects it.
        reader.skipCurrentElement();
        return DefaultsValue(value);
    }
    // Copied before the text is read, since the name is a view into the reader that further
    // reading may invalidate.
    const QString elementName = name.toString();
    const QString text = reader.readElementText();
    if (reader.hasError()) {
        return std::nullopt;
    }
    bool ok = false;
    if (elementName == u"string" || elementName == u"date") {
        return DefaultsValue(text);
    }
    if (elementName == u"integer") {
        const qint64 integer = text.trimmed().toLongLong(&ok);
        // Text that isn't a whole number within qint64, such as 12.5, fails this value and with it
        // every enclosing container up to the file.
        return ok ? std::optional<DefaultsValue>(integer) : std::nullopt;
    }
    if (elementName == u"real") {
        const double real = text.trimmed().toDouble(&ok);
        return ok ? std::optional<DefaultsValue>(real) : std::nullopt;
    }
    if (elementName == u"data") {
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<DefaultsValue>(std::move(*decoded)) : std::nullopt;
    }
    return std::nullopt;
}

// The top-level dictionary of an XML property list; none for anything else, a binary list included.
std::optional<DefaultsValue::Dictionary> readPreferencesFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != u"plist" || !reader.readNextStartElement()
        || reader.name() != u"dict") {
        return std::nullopt;
    }
    return readPlistDictionary(reader);
}

bool exists(const QString &path)
{
    // QFileInfo::exists follows links, so without the second test a link whose target is gone
    // would count as missing.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Removes a file, or a folder with what it holds.
bool removeItem(const QString &path, QString &error)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a file, so the folder it points to keeps its contents.
    if (info.isDir() && !info.isSymLink()) {
        if (QDir(path).removeRecursively()) {
            return true;
        }
        error = u"The folder could not be removed."_s;
        return false;
    }
    QFile file(path);
    if (file.remove()) {
        return true;
    }
    error = file.errorString();
    return false;
}

void printLine(const QString &line)
{
    ClientDiagnostics::printLine(line);
}

void removeLegacyDatabaseFiles(const QString &legacyFolder)
{
    for (const QLatin1StringView name : legacyDatabaseFiles) {
        const QString path = legacyFolder + u'/' + name;
        if (!exists(path)) {
            continue;
        }
        QString error;
        if (!removeItem(path, error)) {
            printLine(u"Application Support item deletion failed for "_s + name + u": "_s + error);
        }
    }
}

// Moves one file or folder unless the source is missing or something, even a dangling link,
// already stands at the destination; a second call after a successful move therefore does nothing.
// A failure is printed and not passed on to the caller.
void moveItemIfMissing(const QString &source, const QString &destination)
{
    if (!exists(source) || exists(destination)) {
        return;
    }
    const QString parent = QFileInfo(destination).absolutePath();
    QString error;
    if (!ownerOnly::makeFolder(parent)) {
        error = u"The folder "_s + parent + u" could not be created."_s;
    } else if (!QDir().rename(source, destination)) {
        error = u"The item could not be moved to "_s + destination + u"."_s;
    } else {
        return;
    }
    printLine(u"Application Support item migration failed for "_s + QFileInfo(source).fileName() + u": "_s + error);
}

// Removes the old folder only when nothing at all, hidden items included, is left in it.
void removeIfEmpty(const QString &folder)
{
    const QDir directory(folder);
    if (directory.exists()
        && directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        QDir().rmdir(folder);
    }
}

// Moves each visible subfolder of the old recovery folder by itself, so recordings already in the
// new place stay and missing ones join them. Loose files, links and folders whose name is taken
// are left behind, and the old folder then stays too.
void migrateRecordingRecoveryFolders(const QString &legacyFolder, const QString &currentFolder)
{
    const QString oldRecovery = legacyFolder + u"/RecordingRecovery"_s;
    if (!QFileInfo(oldRecovery).isDir()) {
        return;
    }
    const QString newRecovery = currentFolder + u"/RecordingRecovery"_s;
    if (!ownerOnly::makeFolder(newRecovery)) {
        printLine(
            u"Recording recovery sandbox migration failed: The folder "_s + newRecovery + u" could not be created."_s);
        return;
    }
    const QDir directory(oldRecovery);
    // Without this test an unreadable folder would list as empty and look like one with nothing to
    // move.
    if (!directory.isReadable()) {
        printLine(
            u"Recording recovery sandbox migration failed: The folder "_s + oldRecovery + u" could not be listed."_s);
        return;
    }
    for (const QFileInfo &item : directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (item.isDir() && !item.isSymLink()) {
            moveItemIfMissing(item.filePath(), newRecovery + u'/' + item.fileName());
        }
    }
    removeIfEmpty(oldRecovery);
}

// Moves only regular files whose names dayOfFileName accepts; anything else stays in the old
// folder and keeps it from being removed. Both kinds of failure caught here end in one printed
// line, and the migration goes on to set its flag.
void migrateLogFiles(const QString &legacyFolder, const QString &currentFolder)
{
    const QString oldLogs = legacyFolder + u"/Logs"_s;
    if (!QFileInfo(oldLogs).isDir()) {
        return;
    }
    const QString newLogs = currentFolder + u"/Logs"_s;
    try {
        const DailyLogFiles current(newLogs);
        static_cast<void>(current.logsDirectory());
        const QDir directory(oldLogs);
        if (!directory.isReadable()) {
            throw StepFailure { u"The folder "_s + oldLogs + u" could not be listed."_s };
        }
        for (const QFileInfo &item : directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (item.isFile() && !item.isSymLink() && DailyLogFiles::dayOfFileName(item.fileName())) {
                moveItemIfMissing(item.filePath(), newLogs + u'/' + item.fileName());
            }
        }
        // Comes after the moves, so that files just brought in are pruned along with those already
        // there.
        current.pruneOldLogFiles();
        removeIfEmpty(oldLogs);
    } catch (const LogFileError &error) {
        printLine(u"Log sandbox migration failed: "_s + error.errorDescription());
    } catch (const StepFailure &failure) {
        printLine(u"Log sandbox migration failed: "_s + failure.description);
    }
}

} // namespace

// Builds the old places from the home folder. The preferences files are listed with the
// container's first and the plain Library's second, and that order decides which one wins for a
// key both hold. The given identifier affects the preferences paths only; the old support folder
// uses the fixed one.
SandboxLocations SandboxLocations::standard(const AppPaths &paths, const QString &bundleIdentifier)
{
    const QString home = QDir::homePath();
    const QString identifier = bundleIdentifier.isEmpty() ? QString(fixedBundleIdentifier) : bundleIdentifier;
    SandboxLocations locations;
    locations.legacyPreferencesFiles = {
        home + u"/Library/Containers/"_s + identifier + u"/Data/Library/Preferences/"_s + identifier + u".plist"_s,
        home + u"/Library/Preferences/"_s + identifier + u".plist"_s,
    };
    locations.legacyApplicationSupportDirectory = home + u"/Library/Containers/"_s + fixedBundleIdentifier
        + u"/Data/Library/Application Support/"_s + fixedBundleIdentifier;
    locations.currentApplicationSupportDirectory = paths.supportFolder();
    return locations;
}

// The only keys copied from the old preferences; whatever else those files hold is ignored. The
// list is built at the first call and shared afterwards.
const QStringList &migratedUserDefaultsKeys()
{
    static const QStringList keys {
        defaultskey::cachedCurrentUser.name.toString(),
        defaultskey::appTheme.name.toString(),
        defaultskey::dictationMicrophoneUID.name.toString(),
        defaultskey::autoDetectMeetings.name.toString(),
        defaultskey::currentUserId.name.toString(),
        defaultskey::pendingVerificationAuth.name.toString(),
        defaultskey::shortcutSettings.name.toString(),
        defaultskey::hideFromScreenShare.name.toString(),
    };
    return keys;
}

void migrateUserDefaultsFromSandbox(UserDefaults &defaults, const SandboxLocations &locations)
{
    if (defaults.get(defaultskey::userDefaultsSandboxMigration).value_or(false)) {
        return;
    }
    bool hasMigrated = false;
    for (const QString &file : locations.legacyPreferencesFiles) {
        const std::optional<DefaultsValue::Dictionary> preferences = readPreferencesFile(file);
        if (!preferences) {
            continue;
        }
        for (const QString &key : migratedUserDefaultsKeys()) {
            // A value already in the defaults wins over the files. Values from the first file are
            // set before the second is read, so for a key that both files hold, the first file's
            // value is kept.
            if (!defaults.contains(key) && preferences->contains(key)) {
                defaults.set(key, preferences->constFind(key).value());
                hasMigrated = true;
            }
        }
    }
    defaults.set(defaultskey::userDefaultsSandboxMigration, true);
    // Migrated preferences are on disk at once. The flag alone waits for the next turn's write: it runs
    // before the first window, and losing it only means looking for the old files again.
    if (hasMigrated) {
        defaults.synchronize();
    }
}

void migrateApplicationSupportFromSandbox(UserDefaults &defaults, const SandboxLocations &locations)
{
    if (defaults.get(defaultskey::appSupportSandboxMigration).value_or(false)) {
        return;
    }
    const QString &legacyFolder = locations.legacyApplicationSupportDirectory;
    // With no old folder, or no current one to move to, only the flag is set, and later launches
    // return early.
    if (exists(legacyFolder) && locations.currentApplicationSupportDirectory) {
        const QString &currentFolder = *locations.currentApplicationSupportDirectory;
        if (!ownerOnly::makeFolder(currentFolder)) {
            printLine(u"Application Support sandbox migration failed: The folder "_s + currentFolder
                + u" could not be created."_s);
        } else {
            removeLegacyDatabaseFiles(legacyFolder);
            migrateRecordingRecoveryFolders(legacyFolder, currentFolder);
            migrateLogFiles(legacyFolder, currentFolder);
        }
    }
    defaults.set(defaultskey::appSupportSandboxMigration, true);
    // Written out at once, so a process that ends soon after the moves doesn't go through them
    // again at its next launch.
    defaults.synchronize();
}

} // namespace kestrelune
