/*
 * Runs the two sandbox migrations, one for preferences and one for application support files,
 * inside a throwaway folder and checks what ends up where. Every test starts from a new folder, an
 * empty defaults file and locations that all lie in that folder. It plants old files with
 * writeFile() and plist(), calls a migration and reads back the defaults or the folder listings.
 * Each migration keeps its own done flag in the same defaults that receive the preferences, so the
 * tests look at flags as well as data.
 */
#include "app/SandboxMigrations.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The body goes in unescaped and unchecked, so callers can also build a root that is no dictionary
// or a value that does not parse.
QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Makes missing parent folders first and replaces an existing file. The result of mkpath() is not
// needed: without the folder, open() fails and the function returns false.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden entries are included and the order is by name, so comparing with a list pins the whole
// content of a folder. A folder that does not exist gives an empty list too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Preferences and files of an earlier sandboxed build come across once; without them only the flags
// are set.
class SandboxMigrationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. All three locations are
    // assigned again, which also undoes a test that redirects one of them. No folder or file is
    // made at these paths.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_folder->filePath(u"defaults.json"_s));
        // The order is the precedence: the first file wins where both hold a key.
        m_locations.legacyPreferencesFiles = { path(u"container/prefs.plist"_s), path(u"library/prefs.plist"_s) };
        m_locations.legacyApplicationSupportDirectory = path(u"old"_s);
        m_locations.currentApplicationSupportDirectory = path(u"new"_s);
    }

    void withoutAnOldContainerOnlyTheFlagsAreSet()
    {
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);
        migrateApplicationSupportFromSandbox(*m_defaults, m_locations);
        // Comparing the whole key list shows that nothing besides the flags was stored.
        QCOMPARE(m_defaults->keys(),
            (QStringList { u"mac_app_support_sandbox_migration_v1"_s, u"mac_user_defaults_sandbox_migration_v1"_s }));
        QVERIFY(!QFileInfo::exists(path(u"new"_s)));
        // A second UserDefaults on the same file sees only what reached the disk. There is no
        // waiting here, so the application support migration must have written its flag before
        // returning.
        QCOMPARE(UserDefaults(m_folder->filePath(u"defaults.json"_s)).get(defaultskey::appSupportSandboxMigration),
            std::optional(true));
    }

    // Before the first window nothing waits for the disk unless preferences came across: the flag
    // alone is written a turn later, the migrated preferences at once.
    void onlyMigratedPreferencesAreWrittenAtOnce()
    {
        const QString file = m_folder->filePath(u"defaults.json"_s);
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);
        QVERIFY(!QFileInfo::exists(file));
        // The retry runs the event loop, which the delayed write needs, and reads the file afresh
        // on each attempt.
        QTRY_COMPARE(UserDefaults(file).get(defaultskey::userDefaultsSandboxMigration), std::optional(true));

        // Clearing the flag lets the migration run a second time. Synchronising first leaves no
        // write pending, so a theme found in the file afterwards comes from the migration itself.
        m_defaults->set(defaultskey::userDefaultsSandboxMigration, false);
        QVERIFY(m_defaults->synchronize());
        QVERIFY(writeFile(
            m_locations.legacyPreferencesFiles[0], plist("<dict><key>appTheme</key><string>dark</string></dict>")));
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);
        QCOMPARE(UserDefaults(file).string(u"appTheme"_s), std::optional(u"dark"_s));
    }

    // What the application holds wins over both files; the container's file wins over the library's.
    void preferencesKeepWhatIsThereAndPreferTheContainer()
    {
        // Three ranks are at work: appTheme stays dark although the container says light,
        // current_user_id becomes 7 from the container and not 8 from the library, and the
        // microphone, which only the library's file has, is taken from there.
        m_defaults->set(u"appTheme"_s, DefaultsValue(u"dark"_s));
        QVERIFY(writeFile(m_locations.legacyPreferencesFiles[0],
            plist("<dict><key>appTheme</key><string>light</string><key>current_user_id</key><integer>7</integer>"
                  "<key>cached_current_user</key><data>eyJpZCI6N30=</data>"
                  "<key>unrelated</key><string>left</string></dict>")));
        QVERIFY(writeFile(m_locations.legacyPreferencesFiles[1],
            plist("<dict><key>current_user_id</key><integer>8</integer>"
                  "<key>pref.autoDetectMeetings</key><false/>"
                  "<key>mac_dictation_microphone_uid</key><string>usb-mic</string></dict>")));
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);

        QCOMPARE(m_defaults->string(u"appTheme"_s), std::optional(u"dark"_s));
        QCOMPARE(m_defaults->integer(u"current_user_id"_s), std::optional(qint64(7)));
        QCOMPARE(m_defaults->data(u"cached_current_user"_s), std::optional(QByteArray(R"({"id":7})")));
        // A stored false has to arrive as a value; a key that was dropped would read as an empty
        // optional.
        QCOMPARE(m_defaults->boolean(u"pref.autoDetectMeetings"_s), std::optional(false));
        QCOMPARE(m_defaults->string(u"mac_dictation_microphone_uid"_s), std::optional(u"usb-mic"_s));
        // Only keys the migration knows are copied, not the whole dictionary.
        QVERIFY(!m_defaults->contains(u"unrelated"_s));
        QCOMPARE(m_defaults->get(defaultskey::userDefaultsSandboxMigration), std::optional(true));
    }

    void unusablePreferenceFilesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("array at the top") << plist("<array><string>appTheme</string></array>");
        QTest::newRow("not a property list") << QByteArray("appTheme=light");
        QTest::newRow("binary property list") << QByteArray("bplist00\xd1\x01\x02");
        QTest::newRow("broken value") << plist("<dict><key>appTheme</key><integer>x</integer></dict>");
    }

    void unusablePreferenceFilesAreSkipped()
    {
        QFETCH(QByteArray, contents);
        QVERIFY(writeFile(m_locations.legacyPreferencesFiles[0], contents));
        // The good second file tells skipping from giving up: a migration that stopped at the
        // first unusable file would leave appTheme unset.
        QVERIFY(writeFile(
            m_locations.legacyPreferencesFiles[1], plist("<dict><key>appTheme</key><string>light</string></dict>")));
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);
        QCOMPARE(m_defaults->string(u"appTheme"_s), std::optional(u"light"_s));
    }

    void aSetFlagMigratesNothing()
    {
        m_defaults->set(defaultskey::userDefaultsSandboxMigration, true);
        m_defaults->set(defaultskey::appSupportSandboxMigration, true);
        QVERIFY(writeFile(
            m_locations.legacyPreferencesFiles[0], plist("<dict><key>appTheme</key><string>light</string></dict>")));
        // Without the flag the old database would be removed, so its survival shows that the
        // second migration did nothing.
        QVERIFY(writeFile(path(u"old/KestreluneDB.sqlite"_s)));
        migrateUserDefaultsFromSandbox(*m_defaults, m_locations);
        migrateApplicationSupportFromSandbox(*m_defaults, m_locations);
        QVERIFY(!m_defaults->contains(u"appTheme"_s));
        QVERIFY(QFile::exists(path(u"old/KestreluneDB.sqlite"_s)));
    }

    void filesComeAcrossAndTheOldDatabaseGoes()
    {
        // SQLite keeps its write-ahead log and shared memory in files beside the database, so all
        // three have to go together.
        for (const QString &name :
            { u"KestreluneDB.sqlite"_s, u"KestreluneDB.sqlite-wal"_s, u"KestreluneDB.sqlite-shm"_s }) {
            QVERIFY(writeFile(path(u"old/"_s + name)));
        }
        // Folder a exists only on the old side and moves. Folder both exists on each side with
        // different text, which shows that the new one wins and the old one is left where it was.
        // The stray file is no folder and stays behind.
        QVERIFY(writeFile(path(u"old/RecordingRecovery/a/audio_microphone.caf"_s)));
        QVERIFY(writeFile(path(u"old/RecordingRecovery/both/recording_id.txt"_s), "old"));
        QVERIFY(writeFile(path(u"new/RecordingRecovery/both/recording_id.txt"_s), "new"));
        QVERIFY(writeFile(path(u"old/RecordingRecovery/stray.txt"_s)));
        // Only the first two names have the form of a dated log. The others miss it by prefix,
        // date, case of the extension or an extra suffix, and must stay in the old folder.
        for (const QString &name : { u"app-2025-03-01.log"_s, u"app-2025-03-02.log"_s, u"notes.txt"_s,
                 u"app-latest.log"_s, u"app-2025-03-03.LOG"_s, u"app-2025-03-04.log.gz"_s }) {
            QVERIFY(writeFile(path(u"old/Logs/"_s + name)));
        }
        // With the two logs that move in, five dated files compete for three places: 2025-01-15
        // and 2025-02-01 are dropped. All were written just now, so their file times could not
        // give this order.
        for (const QString &name : { u"app-2025-02-01.log"_s, u"app-2025-04-01.log"_s, u"app-2025-01-15.log"_s }) {
            QVERIFY(writeFile(path(u"new/Logs/"_s + name)));
        }
        migrateApplicationSupportFromSandbox(*m_defaults, m_locations);

        QCOMPARE(entries(path(u"old"_s)), (QStringList { u"Logs"_s, u"RecordingRecovery"_s }));
        QCOMPARE(entries(path(u"new/RecordingRecovery"_s)), (QStringList { u"a"_s, u"both"_s }));
        QVERIFY(QFile::exists(path(u"new/RecordingRecovery/a/audio_microphone.caf"_s)));
        QFile kept(path(u"new/RecordingRecovery/both/recording_id.txt"_s));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("new"));
        QCOMPARE(entries(path(u"old/RecordingRecovery"_s)), (QStringList { u"both"_s, u"stray.txt"_s }));
        // The three newest days by name stay, whatever came from where.
        QCOMPARE(entries(path(u"new/Logs"_s)),
            (QStringList { u"app-2025-03-01.log"_s, u"app-2025-03-02.log"_s, u"app-2025-04-01.log"_s }));
        QCOMPARE(entries(path(u"old/Logs"_s)),
            (QStringList { u"app-2025-03-03.LOG"_s, u"app-2025-03-04.log.gz"_s, u"app-latest.log"_s, u"notes.txt"_s }));
        QCOMPARE(m_defaults->get(defaultskey::appSupportSandboxMigration), std::optional(true));
    }

    // Here nothing has a reason to stay, so both subfolders go once they are empty. The check
    // holds whether the old folder itself remains or not.
    void emptiedOldFoldersAreRemoved()
    {
        QVERIFY(writeFile(path(u"old/RecordingRecovery/a/audio_microphone.caf"_s)));
        QVERIFY(writeFile(path(u"old/Logs/app-2025-03-01.log"_s)));
        migrateApplicationSupportFromSandbox(*m_defaults, m_locations);
        QCOMPARE(entries(path(u"old"_s)), QStringList());
        QVERIFY(QFile::exists(path(u"new/Logs/app-2025-03-01.log"_s)));
    }

    // The flag is set anyway: nothing is tried again at later starts.
    void aCurrentFolderThatCannotBeMadeStillSetsTheFlag()
    {
        QVERIFY(writeFile(path(u"old/KestreluneDB.sqlite"_s)));
        // A regular file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the test runs with.
        QVERIFY(writeFile(path(u"blocked"_s)));
        m_locations.currentApplicationSupportDirectory = path(u"blocked/new"_s);
        StdoutCapture output;
        migrateApplicationSupportFromSandbox(*m_defaults, m_locations);
        const QStringList lines = output.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(u"Application Support sandbox migration failed: "_s));
        // The old database must not be deleted before the new folder is known to exist.
        QVERIFY(QFile::exists(path(u"old/KestreluneDB.sqlite"_s)));
        QCOMPARE(m_defaults->get(defaultskey::appSupportSandboxMigration), std::optional(true));
    }

private:
    [[nodiscard]] QString path(const QString &relative) const { return m_folder->filePath(relative); }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    SandboxLocations m_locations;
};

KESTRELUNE_TEST_CLASS(SandboxMigrationsTest)
#include "SandboxMigrationsTest.moc"
