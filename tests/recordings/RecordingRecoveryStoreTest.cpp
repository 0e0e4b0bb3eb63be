/*
 * Checks a store of recording recovery folders against real directories, judging it both by the
 * items it returns and by the files left on disk. init() gives each test a new temporary
 * directory, a fake mixer and a store over root(). The tests drive the store's asynchronous calls
 * through waitForTask(), often by way of load(), and read the mixer's list of calls to learn
 * whether a merge ran. Tests about full or failing disks mount one and build a store of their own
 * over it, sometimes with a local database beside it. Data rows come from the matching _data()
 * slots, and the helpers build folders as a stopped recording would leave them.
 */
#include "support/TaskWaiting.h"

#include "foundation/AppPaths.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/FileModes.h"
#include "support/RecoveryTestSupport.h"
#include "support/SmallFileSystem.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The recovery folders on disk: names, listing, merging, writing and removal.
class RecordingRecoveryStoreTest : public QObject {
    Q_OBJECT

private:
    // Holds root(), the local database and most other paths of a test. init() replaces it, so
    // nothing a test leaves under it reaches the next one.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the store, so that a test can make mixes fail, hold them back and count them
    // while the store uses the same object.
    std::shared_ptr<FakeAudioMixer> m_mixer;
    // The stores read this through a lambda, so a new value takes effect at the next call without
    // building another store. No value means that there is no current user.
    std::optional<qint64> m_user = 7;
    std::unique_ptr<RecordingRecoveryStore> m_store;
    // A member because the repository that openDatabase() returns works on this manager's queue,
    // so the manager has to outlive that function.
    std::unique_ptr<DatabaseManager> m_databaseManager;

    // Only names the path. init() does not create it, which lets a test first put a plain file or
    // a link in its way.
    [[nodiscard]] QString root() const { return m_dir->filePath(u"Kestrelune/RecordingRecovery"_s); }

    // Creates the root as well when it is missing. No user-id.txt is written, so the folder has no
    // owner until the test adds one.
    QString makeFolder(const QString &name)
    {
        const QString folder = root() + u'/' + name;
        QDir().mkpath(folder);
        return folder;
    }

    // A listing does more than read: it may merge capture files and delete folders. Waiting for
    // its end lets a test check the disk straight afterwards.
    QList<RecordingRecoveryItem> load() { return waitForTask(m_store->loadRecoveryItems()); }

    // A file that can't be opened gives the same empty result as an empty one, so a comparison
    // with some text also proves that the file exists.
    [[nodiscard]] static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The local database of the user's data folder, which keeps the upload marks a folder's disk refuses.
    [[nodiscard]] std::shared_ptr<RecordingsDBRepository> openDatabase()
    {
        // Both folders lie under m_dir and not on the disks that tests fill or turn read-only, so
        // the database still takes marks when the recovery folder can't.
        m_databaseManager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        m_databaseManager->initialize();
        return std::make_shared<RecordingsDBRepositoryImpl>(m_databaseManager->databaseQueue(), nullptr, nullptr);
    }

    // A store over `root` whose marks go to `database` where their folder refuses them.
    [[nodiscard]] std::unique_ptr<RecordingRecoveryStore> storeWith(
        const QString &root, const std::shared_ptr<RecordingsDBRepository> &database)
    {
        // The lambda holds the repository by value and so keeps it alive as long as the store. A
        // null `database` is allowed and stands for one that takes no marks.
        return std::make_unique<RecordingRecoveryStore>(
            root, m_mixer, [this] { return m_user; }, [database] { return database; });
    }

    // A new folder of `store` with the files a recording of "rec-1" leaves.
    static QString makeRecording(RecordingRecoveryStore &store)
    {
        // createRecordingDirectory() returns the URL of the audio file to be, not of the folder,
        // so the last path part is cut off.
        const QString folder = QFileInfo(store.createRecordingDirectory().toLocalFile()).absolutePath();
        const QUrl folderURL = QUrl::fromLocalFile(folder);
        store.saveRecordingId(u"rec-1"_s, folderURL);
        store.saveRecordingType(1, folderURL);
        store.saveTranscriptSegments({ { u"Hello"_s, 0, 900, u"1"_s } }, folderURL);
        // These captures hold audio, unlike the header-only ones of other tests, so a listing that
        // failed to skip the folder would call the mixer and be noticed.
        writeCaptureFile(folder + u"/audio_microphone.caf"_s);
        writeCaptureFile(folder + u"/audio_system.caf"_s);
        return folder;
    }

    // Maps a folder's name, without its path, to the recording id it was uploaded as.
    [[nodiscard]] static QHash<QString, QString> uploadMarks(RecordingsDBRepository &database)
    {
        return waitForTask(database.fetchUploadedRecoveryFolders());
    }

    // The name a mix of "audio.m4a" gives its export until it moves it into place.
    [[nodiscard]] static QString exportName()
    {
        // Only the UUID is put in upper case. Each call gives another name, so a test has to keep
        // the one it wrote.
        return u"audio-export-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".m4a"_s;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row, so rows share no
    // files and no mixer calls. The user is set again because some tests change it. This store
    // gets no database.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_mixer = std::make_shared<FakeAudioMixer>();
        m_user = 7;
        m_store = std::make_unique<RecordingRecoveryStore>(root(), m_mixer, [this] { return m_user; });
    }

    void namesFoldersBySecondsAndUUID()
    {
        // The clock is read on both sides of the call because a second may pass in between: with
        // 1700000000 before and 1700000001 after, either number in the name is right.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QUrl audio = m_store->createRecordingDirectory();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(audio.fileName(), u"audio.m4a"_s);
        // The audio file is only named at this point. It appears when a merge puts it there.
        QVERIFY(!QFileInfo::exists(audio.toLocalFile()));
        const QFileInfo folder(QFileInfo(audio.toLocalFile()).absolutePath());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.absolutePath(), root());
        // Group 1 is the time in seconds, without leading zeros. The UUID has to be in upper case
        // and without braces.
        const auto match = QRegularExpression(
            u"^recording-([1-9][0-9]*)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                               .match(folder.fileName());
        QVERIFY2(match.hasMatch(), qPrintable(folder.fileName()));
        const qint64 seconds = match.captured(1).toLongLong();
        QVERIFY(seconds >= before && seconds <= after);
        // The owner is written while the folder is created, as bare digits without a line end. The
        // test itself saves nothing here.
        QFile owner(folder.filePath() + u"/user-id.txt"_s);
        QVERIFY(owner.open(QIODevice::ReadOnly));
        QCOMPARE(owner.readAll(), QByteArray("7"));
    }

    void unmakeableFolderFallsBackToAPrivateFolder()
    {
        // A plain file where a parent folder belongs makes creating the root fail for every user,
        // root included, which taking away permissions would not.
        writeFile(m_dir->filePath(u"Kestrelune"_s), "a file where the folder should be");
        const QUrl audio = m_store->createRecordingDirectory();
        const QFileInfo folder(QFileInfo(audio.toLocalFile()).absolutePath());
        QVERIFY(folder.isDir());
        // This fallback lies in the real temporary folder and not under m_dir, so it doesn't go
        // with the test's directory and is removed below.
        QCOMPARE(folder.absolutePath(), QDir::cleanPath(QDir::tempPath()));
        QVERIFY(folder.fileName().startsWith(RecordingRecoveryStore::fallbackFolderPrefix));
        // Masking leaves only the bits that would let others in. The result has to be empty, as
        // the temporary folder is shared by all local users.
        QCOMPARE(
            folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        m_store->saveNotes(u"typed"_s, QUrl::fromLocalFile(folder.filePath()));
        writeFile(audio.toLocalFile(), "audio");
        // Removal has to accept a fallback folder although it lies outside the root, and has to
        // stop there: the temporary folder around it stays.
        m_store->removeRecoveryFiles(audio);
        QVERIFY(!QFileInfo::exists(folder.filePath()));
        QVERIFY(QFileInfo(QDir::tempPath()).isDir());
    }

    // A disk with about 3 KB left takes a new folder but not its first file. The recording then goes
    // to a folder of its own in the temporary folder; when that disk is full too, the store says why
    // and leaves no folder anywhere.
    void aFullDiskFallsBackToTheTemporaryFolderOrRefuses_data()
    {
        // Qt Test calls the _data() slot first and then runs the test of the same name once for
        // each row.
        QTest::addColumn<bool>("temporaryFolderFull");
        QTest::newRow("temporary folder on another disk") << false;
        QTest::newRow("temporary folder on the full disk") << true;
    }

    void aFullDiskFallsBackToTheTemporaryFolderOrRefuses()
    {
        QFETCH(bool, temporaryFolderFull);
        if (!runsWithSmallDisk(*this)) {
            return;
        }
        SmallFileSystem disk(u"64k"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString temp = temporaryFolderFull ? disk.filePath(u"tmp"_s) : m_dir->filePath(u"tmp"_s);
        // Made before the disk is filled, so that the recording folder is what meets the lack of
        // space and not this one.
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(disk.leaveFree(3 * 1024));
        // QDir::tempPath() follows TMPDIR on Unix, which is how the store is led to the chosen
        // folder.
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp));
        // A guard and not a plain call at the end, because a failing QVERIFY or QCOMPARE returns
        // from the function at once and the changed variable would reach later tests.
        const auto restoreTemp = qScopeGuard([&savedTemp] { qputenv("TMPDIR", savedTemp); });
        const QString full = disk.filePath(u"Kestrelune/RecordingRecovery"_s);
        RecordingRecoveryStore store(full, m_mixer, [this] { return m_user; });

        if (temporaryFolderFull) {
            try {
                // With both places full there is nothing to hand out, so the call has to throw.
                // Coming back from it at all is the failure.
                store.createRecordingDirectory();
                QFAIL("a recording folder was handed out on a full disk");
            } catch (const RecordingRecoveryError &error) {
                QCOMPARE(error, RecordingRecoveryError::noSpace());
            }
            // Hidden entries are counted too, so a folder or temporary file whose name starts with
            // a dot would show up.
            QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        } else {
            const QUrl audio = store.createRecordingDirectory();
            const QFileInfo folder(QFileInfo(audio.toLocalFile()).absolutePath());
            QCOMPARE(folder.absolutePath(), QDir::cleanPath(temp));
            QVERIFY(folder.fileName().startsWith(RecordingRecoveryStore::fallbackFolderPrefix));
            QCOMPARE(contents(folder.filePath() + u"/user-id.txt"_s), QByteArray("7"));
        }
        // Holds for both rows: a folder made on the full disk before its first file failed is
        // taken away again. A root that doesn't exist would give the same empty list.
        QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A text the full disk refuses leaves the one saved before in place, and nothing aside.
    void aWriteTheFullDiskRefusesKeepsTheEarlierText()
    {
        if (!runsWithSmallDisk(*this)) {
            return;
        }
        // Room to start a recording, which the filling then takes.
        SmallFileSystem disk(u"20m"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        RecordingRecoveryStore store(disk.filePath(u"RecordingRecovery"_s), m_mixer, [this] { return m_user; });
        const QUrl audio = store.createRecordingDirectory();
        const QString folder = QFileInfo(audio.toLocalFile()).absolutePath();
        // This first text is saved while there is room. It is what the refused write below has to
        // leave untouched.
        store.saveNotes(u"typed first"_s, QUrl::fromLocalFile(folder));
        QVERIFY(disk.leaveFree(3 * 1024));

        // The refusal doesn't reach the caller as an exception, so the test can only see it in the
        // files.
        store.saveNotes(u"typed once the disk was full"_s, QUrl::fromLocalFile(folder));
        // Had the new text been written straight over the file, opening it would already have cut
        // off the old one.
        QCOMPARE(contents(folder + u"/notes.txt"_s), QByteArray("typed first"));
        // The list has to match exactly, hidden entries included, so a half-written temporary file
        // would fail here. Names come sorted.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList { u"notes.txt"_s, u"user-id.txt"_s }));
    }

    void listsNothingForAnEmptyOrUnlistableRoot()
    {
        // The first listing meets no root at all. It returns nothing and creates the folder on the
        // way.
        QVERIFY(load().isEmpty());
        QVERIFY(QFileInfo(root()).isDir());
        writeFile(m_dir->filePath(u"blocked"_s), "x");
        // Here a plain file stands in the path, so the root can't be created and the listing comes
        // back empty instead of failing. The empty function also shows that a store works without
        // a source for the user.
        RecordingRecoveryStore blocked(m_dir->filePath(u"blocked/RecordingRecovery"_s), m_mixer, {});
        QVERIFY(waitForTask(blocked.loadRecoveryItems()).isEmpty());
    }

    // Each row puts a single file into a folder, so a file that can't be used leaves nothing to
    // recover and no item. The type is read strictly: "2" counts, while "2" with a line end or a
    // space before it does not.
    void readsWhatEachFolderHolds_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("yieldsItem");
        QTest::addColumn<std::optional<qint64>>("type");

        QTest::newRow("type 2") << u"recording-type.txt"_s << QByteArray("2") << true << std::optional<qint64>(2);
        QTest::newRow("type with line end")
            << u"recording-type.txt"_s << QByteArray("2\n") << false << std::optional<qint64>();
        QTest::newRow("type with space") << u"recording-type.txt"_s << QByteArray(" 2") << false
                                         << std::optional<qint64>();
        QTest::newRow("empty type") << u"recording-type.txt"_s << QByteArray() << false << std::optional<qint64>();
        // An empty notes file counts as notes that were saved and still gives an item. Only beside
        // capture files that hold nothing is it dropped with its folder.
        QTest::newRow("empty notes") << u"notes.txt"_s << QByteArray() << true << std::optional<qint64>();
        QTest::newRow("notes not UTF-8") << u"notes.txt"_s << QByteArray("\xff\xfe") << false
                                         << std::optional<qint64>();
        // One capture without the other is not merged and is not enough for an item.
        QTest::newRow("only microphone capture")
            << u"audio_microphone.caf"_s << QByteArray("mic") << false << std::optional<qint64>();
        QTest::newRow("segments not an array")
            << u"transcript-segments.json"_s << QByteArray("{}") << false << std::optional<qint64>();
        // This segment has three of the four values that a segment is saved with. One incomplete
        // segment makes the whole file unusable.
        QTest::newRow("segment missing a key")
            << u"transcript-segments.json"_s << QByteArray(R"([{"text":"a","start_ms":0,"end_ms":1}])") << false
            << std::optional<qint64>();
    }

    void readsWhatEachFolderHolds()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, yieldsItem);
        QFETCH(std::optional<qint64>, type);
        writeFile(makeFolder(u"recording-1-A"_s) + u'/' + fileName, content);
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), yieldsItem ? 1 : 0);
        // Checked for every row, and it matters for the one with a lone microphone capture.
        QVERIFY(m_mixer->calls.isEmpty());
        if (yieldsItem) {
            QCOMPARE(items.first().recordingType, type);
            // The text may be empty, but it has to be present exactly when the file is there.
            QCOMPARE(items.first().notes.has_value(), fileName == u"notes.txt"_s);
            QVERIFY(!items.first().audioURL);
            QVERIFY(!items.first().recordingId);
        }
    }

    void writesAndReadsBackAFolder()
    {
        const QUrl audio = m_store->createRecordingDirectory();
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        const QList<RecordingTranscriptSegment> segments {
            { u"Hello"_s, 0, 900, u"1"_s },
            { u"there"_s, 900, 1500, u"2"_s },
        };
        // An empty id that was saved is not the same as none: it has to come back as an optional
        // that holds an empty string.
        m_store->saveRecordingId(QString(), folder);
        m_store->saveRecordingType(2, folder);
        m_store->saveNotes(u"first"_s, folder);
        // Replaces the text saved just before. The letters outside ASCII check the encoding, as
        // notes that are not UTF-8 are refused when read.
        m_store->saveNotes(u"second – ünïcode"_s, folder);
        m_store->saveTranscriptSegments(segments, folder);
        // With the audio already in place the listing has nothing to merge.
        writeFile(audio.toLocalFile(), "audio");

        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 1);
        const RecordingRecoveryItem &item = items.first();
        // Both paths are cleaned because one may end in a slash and the other not.
        QCOMPARE(QDir::cleanPath(item.directoryURL.toLocalFile()), QDir::cleanPath(folder.toLocalFile()));
        QCOMPARE(item.audioURL, std::optional<QUrl>(audio));
        QCOMPARE(item.recordingId, std::optional<QString>(QString()));
        QCOMPARE(item.recordingType, std::optional<qint64>(2));
        QCOMPARE(item.notes, std::optional<QString>(u"second – ünïcode"_s));
        QCOMPARE(item.transcriptSegments, std::optional<QList<RecordingTranscriptSegment>>(segments));
        // The six are the owner, id, type, notes, segments and audio. Hidden files count, so
        // anything left aside by the second save of the notes would make it seven.
        QCOMPARE(QDir(folder.toLocalFile()).entryList(QDir::Files | QDir::Hidden).size(), 6);
    }

    void listsOldestFolderFirst()
    {
        // The newer folder is made first and has the earlier letter, so neither the order of
        // creation nor the ending of the name can give the expected order.
        writeFile(makeFolder(u"recording-1700000001-B"_s) + u"/notes.txt"_s, "newer");
        writeFile(makeFolder(u"recording-1700000000-Z"_s) + u"/notes.txt"_s, "older");
        // Neither a hidden folder nor a plain file directly under the root may become an item,
        // although the folder holds readable notes.
        writeFile(makeFolder(u".hidden"_s) + u"/notes.txt"_s, "hidden");
        writeFile(root() + u"/stray.txt"_s, "a plain file");
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).notes, std::optional<QString>(u"older"_s));
        QCOMPARE(items.at(1).notes, std::optional<QString>(u"newer"_s));
    }

    // A recording killed before anything reached its capture files leaves their headers alone. A
    // folder that has no service recording to join and nothing typed goes, as a note would be an
    // empty one; any other keeps them unmerged, and every listing says it captured nothing. A capture
    // with audio beside an empty one is still merged.
    void dropsCaptureFilesThatHoldNothing_data()
    {
        QTest::addColumn<bool>("microphoneHoldsAudio");
        QTest::addColumn<QString>("sideFile");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("yieldsItem");
        QTest::newRow("type alone") << false << u"recording-type.txt"_s << QByteArray("1") << false;
        QTest::newRow("empty notes") << false << u"notes.txt"_s << QByteArray() << false;
        QTest::newRow("service id") << false << u"recording-id.txt"_s << QByteArray("rec-1") << true;
        QTest::newRow("typed notes") << false << u"notes.txt"_s << QByteArray("agenda") << true;
        QTest::newRow("microphone with audio") << true << u"recording-type.txt"_s << QByteArray("1") << true;
    }

    // The rows end in three ways. With "type alone" the whole folder goes, with "service id" the
    // folder and both captures stay, and with "microphone with audio" the captures are replaced by
    // a merged file.
    void dropsCaptureFilesThatHoldNothing()
    {
        QFETCH(bool, microphoneHoldsAudio);
        QFETCH(QString, sideFile);
        QFETCH(QByteArray, content);
        QFETCH(bool, yieldsItem);
        const QString folder = makeFolder(u"recording-1-A"_s);
        const QString microphone = folder + u"/audio_microphone.caf"_s;
        const QString system = folder + u"/audio_system.caf"_s;
        if (microphoneHoldsAudio) {
            writeCaptureFile(microphone);
        } else {
            writeHeaderOnlyCaptureFile(microphone);
        }
        writeHeaderOnlyCaptureFile(system);
        writeFile(folder + u'/' + sideFile, content);
        // The owner is the current user, so the folder is not skipped as someone else's. An owner
        // file alone doesn't count as something to recover.
        writeFile(folder + u"/user-id.txt"_s, "7");

        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), yieldsItem ? 1 : 0);
        // One capture with audio is enough for a merge. With none the mixer isn't called at all.
        QCOMPARE(m_mixer->calls.size(), microphoneHoldsAudio ? 1 : 0);
        // value(0) gives a default item when the list is empty, so this line also holds for the
        // rows without one.
        QCOMPARE(items.value(0).audioURL.has_value(), microphoneHoldsAudio);
        // Captures survive only where the folder stays and nothing was merged from them. In the
        // other rows they went with the folder or after the merge.
        QCOMPARE(QFileInfo::exists(microphone), yieldsItem && !microphoneHoldsAudio);
        QCOMPARE(QFileInfo::exists(system), yieldsItem && !microphoneHoldsAudio);
        QCOMPARE(QFileInfo::exists(folder), yieldsItem);
        if (yieldsItem) {
            QCOMPARE(items.first().capturedNothing, !microphoneHoldsAudio);
            // A second listing has to give the same answer, so the first may not have removed what
            // the answer rests on.
            QCOMPARE(load().value(0).capturedNothing, !microphoneHoldsAudio);
        }
    }

    // Captures without a frame mix into a merged file without one, as those of a recording whose disk
    // turned read-only before its first buffer do when the recording goes on from the temporary folder.
    // That file is no audio either: a folder with a service id says it captured nothing and gives no
    // audio to send, and one with nothing else to recover goes. A merged file with frames, silent ones
    // included, is the folder's audio.
    void aMergedFileWithoutAFrameIsNoAudio_data()
    {
        QTest::addColumn<bool>("framesCaptured");
        QTest::addColumn<bool>("hasServiceId");
        QTest::newRow("no frame, service id") << false << true;
        QTest::newRow("no frame, nothing else") << false << false;
        QTest::newRow("silent frames, service id") << true << true;
        QTest::newRow("silent frames, nothing else") << true << false;
    }

    void aMergedFileWithoutAFrameIsNoAudio()
    {
        QFETCH(bool, framesCaptured);
        QFETCH(bool, hasServiceId);
        const QString folder = makeFolder(u"recording-1-A"_s);
        // The captures lie in a folder of their own, so the recording's folder only ever holds the
        // merged file, as if its captures were long gone.
        const QString captures = makeFolder(u"captures"_s);
        for (const QString &name : { u"/microphone.caf"_s, u"/system.caf"_s }) {
            if (framesCaptured) {
                writeCaptureFile(captures + name);
            } else {
                writeHeaderOnlyCaptureFile(captures + name);
            }
        }
        const QString merged = folder + u"/audio.m4a"_s;
        // A real mixer, since the answer depends on the frames inside the file and the fake one
        // only writes a text. It is a temporary object that lives until the end of this statement,
        // so the wait has to be part of it.
        waitForTask(makeAudioMixer(m_dir->filePath(u"logs"_s))
                        ->mixAudio(captures + u"/microphone.caf"_s, captures + u"/system.caf"_s, merged));
        // Even without a frame the file has bytes, so its size can't tell whether it holds audio.
        QVERIFY(QFileInfo(merged).size() > 0);
        // This folder also lies under the root. It goes before the listing, which then finds only
        // the recording's folder.
        QVERIFY(QDir(captures).removeRecursively());
        if (hasServiceId) {
            writeFile(folder + u"/recording-id.txt"_s, "rec-1");
        }
        writeFile(folder + u"/user-id.txt"_s, "7");

        // Asked before the listing, because that deletes a folder with nothing to recover.
        QCOMPARE(m_store->capturedNothing(QUrl::fromLocalFile(folder)), !framesCaptured);
        const QList<RecordingRecoveryItem> items = load();
        const bool yieldsItem = framesCaptured || hasServiceId;
        QCOMPARE(items.size(), yieldsItem ? 1 : 0);
        QCOMPARE(QFileInfo::exists(folder), yieldsItem);
        if (yieldsItem) {
            QCOMPARE(items.first().capturedNothing, !framesCaptured);
            QCOMPARE(
                items.first().audioURL, framesCaptured ? std::optional(QUrl::fromLocalFile(merged)) : std::nullopt);
        }
    }

    // Capture files still open for writing are a recording running now: neither listed nor merged
    // until they are closed.
    void leavesARecordingStillBeingWrittenAlone()
    {
        const QString folder = makeFolder(u"recording-1-A"_s);
        // A type alone would be enough for an item, so the empty listing below can only come from
        // the files being open.
        writeFile(folder + u"/recording-type.txt"_s, "1");
        auto microphone = std::make_unique<AudioFileWriter>(folder + u"/audio_microphone.caf"_s, 48000, 1);
        auto system = std::make_unique<AudioFileWriter>(folder + u"/audio_system.caf"_s, 48000, 1);
        AudioPCMBuffer silence(AudioFormat { AudioCommonFormat::float32, 48000, 1, false }, 4800);
        // The buffer is filled to its capacity: 4800 frames at 48000 a second are a tenth of a
        // second.
        silence.setFrameLength(silence.frameCapacity());
        microphone->write(silence);
        system->write(silence);
        QVERIFY(load().isEmpty());
        QVERIFY(m_mixer->calls.isEmpty());
        QVERIFY(QFileInfo::exists(folder + u"/audio_microphone.caf"_s));

        // Destroying the writers closes the files. The same folder is then listed and merged, with
        // nothing else changed.
        microphone.reset();
        system.reset();
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 1);
        QCOMPARE(m_mixer->calls.size(), 1);
    }

    void mergesCaptureFilesOnlyWhenBothExist()
    {
        const QString folder = makeFolder(u"recording-1-A"_s);
        // These texts are no readable captures, yet they go to the mixer: a file the store can't
        // make sense of is not taken for an empty one.
        writeFile(folder + u"/audio_microphone.caf"_s, "mic");
        writeFile(folder + u"/audio_system.caf"_s, "sys");
        // A failed mix gives no item here, as the folder holds nothing else, but it has to leave
        // the captures in place for the next try.
        m_mixer->fails = true;
        QVERIFY(load().isEmpty());
        QVERIFY(QFileInfo::exists(folder + u"/audio_microphone.caf"_s));

        m_mixer->fails = false;
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().audioURL, std::optional<QUrl>(QUrl::fromLocalFile(folder + u"/audio.m4a"_s)));
        // Two calls in all: the one that failed and the one that succeeded.
        QCOMPARE(m_mixer->calls.size(), 2);
        QCOMPARE(m_mixer->calls.last(),
            (QStringList {
                folder + u"/audio_microphone.caf"_s, folder + u"/audio_system.caf"_s, folder + u"/audio.m4a"_s }));

        // The merged file is already there, so it is returned as it is and the count of calls
        // stays at two.
        QVERIFY(waitForTask(m_store->prepareMergedAudio(QUrl::fromLocalFile(folder))));
        QCOMPARE(m_mixer->calls.size(), 2);
    }

    void findsTheItemOfARecordingId()
    {
        // The id is looked up in the file and not in the folder's name. An id that no folder holds
        // gives no item.
        writeFile(makeFolder(u"recording-1-A"_s) + u"/recording-id.txt"_s, "rec-1");
        writeFile(makeFolder(u"recording-2-B"_s) + u"/recording-id.txt"_s, "rec-2");
        const auto item = waitForTask(m_store->recoveryItem(u"rec-2"_s));
        QVERIFY(item);
        QCOMPARE(item->directoryURL.fileName(), u"recording-2-B"_s);
        QVERIFY(!waitForTask(m_store->recoveryItem(u"rec-3"_s)));
    }

    void removalLeavesForeignFilesInPlace()
    {
        const QString folder = makeFolder(u"recording-1-A"_s);
        // Eight of these names belong to the store and one is foreign. Removal goes by name and
        // not by deleting the whole folder, so "mine.txt" stays and keeps its folder.
        for (const QString &name :
            { u"audio.m4a"_s, u"audio_microphone.caf"_s, u"audio_system.caf"_s, u"notes.txt"_s, u"recording-id.txt"_s,
                u"recording-type.txt"_s, u"transcript-segments.json"_s, u"user-id.txt"_s, u"mine.txt"_s }) {
            writeFile(folder + u'/' + name, "x");
        }
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { u"mine.txt"_s });

        QFile::remove(folder + u"/mine.txt"_s);
        // The audio file is already gone here. Its path only says which folder is meant, and the
        // empty folder is then removed.
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void neverRemovesOutsideItsFolders()
    {
        QTemporaryDir outside;
        // The files carry the names the store uses itself, so only their place can keep them from
        // being deleted.
        writeFile(outside.filePath(u"audio.m4a"_s), "someone else's");
        writeFile(outside.filePath(u"notes.txt"_s), "someone else's");
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(outside.filePath(u"audio.m4a"_s)));
        m_store->removeFile(u"notes.txt"_s, QUrl::fromLocalFile(outside.path()));
        const QString folder = makeFolder(u"recording-1-A"_s);
        writeFile(root() + u"/notes.txt"_s, "beside the folders");
        m_store->removeFile(u"../notes.txt"_s, QUrl::fromLocalFile(folder));
        QVERIFY(QFileInfo::exists(outside.filePath(u"audio.m4a"_s)));
        QVERIFY(QFileInfo::exists(outside.filePath(u"notes.txt"_s)));
        QVERIFY(QFileInfo::exists(root() + u"/notes.txt"_s));
    }

    // A link under the root, or in one of its folders, points at something that is not ours: it is
    // not listed, read, merged or emptied, whichever call reaches it.
    void neverFollowsLinksOutOfTheRoot_data()
    {
        QTest::addColumn<bool>("linkedFolder");
        QTest::newRow("folder linked from outside") << true;
        QTest::newRow("files linked from outside") << false;
    }

    void neverFollowsLinksOutOfTheRoot()
    {
        QFETCH(bool, linkedFolder);
        QTemporaryDir outside;
        // Kept in alphabetical order, because the comparison at the end is with a directory
        // listing sorted by name.
        const QStringList names { u"audio_microphone.caf"_s, u"audio_system.caf"_s, u"notes.txt"_s,
            u"recording-id.txt"_s, u"recording-type.txt"_s, u"transcript-segments.json"_s };
        for (const QString &name : names) {
            // The type has to be a readable number, so that a store that followed the link would
            // give an item and fail the test.
            writeFile(outside.filePath(name), name == u"recording-type.txt"_s ? "2" : "outside");
        }
        // Called for its effect: it creates the root, without which the link to a folder could not
        // be made.
        m_store->recoveryRootDirectory();
        QString folder = root() + u"/recording-1-A"_s;
        if (linkedFolder) {
            QVERIFY(QFile::link(outside.path(), folder));
        } else {
            folder = makeFolder(u"recording-1-A"_s);
            for (const QString &name : names) {
                QVERIFY(QFile::link(outside.filePath(name), folder + u'/' + name));
            }
        }
        const QUrl folderURL = QUrl::fromLocalFile(folder);

        QVERIFY(load().isEmpty());
        // "outside" is just what the linked recording-id.txt holds, so reading through the link
        // would find a match.
        QVERIFY(!waitForTask(m_store->recoveryItem(u"outside"_s)));
        QVERIFY(!waitForTask(m_store->prepareMergedAudio(folderURL)));
        QVERIFY(m_mixer->calls.isEmpty());
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        m_store->removeFile(u"notes.txt"_s, folderURL);
        m_store->removeFolderIfEmpty(folderURL);

        // First that no file has gone, then that none has changed. The last check shows that no
        // merged audio was written through the link.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), names);
        for (const QString &name : names) {
            QCOMPARE(contents(outside.filePath(name)), name == u"recording-type.txt"_s ? "2" : "outside");
        }
        QVERIFY(!QFileInfo::exists(outside.filePath(u"audio.m4a"_s)));
    }

    // The user moved their data folder and linked it back: the root is a link, and a folder may be
    // named through it or through where it really is.
    void worksInARootTheUserLinkedElsewhere()
    {
        QTemporaryDir moved;
        // Only the parent is made, since the link needs the root's own name to be free.
        QVERIFY(QDir().mkpath(m_dir->filePath(u"Kestrelune"_s)));
        QVERIFY(QFile::link(moved.path(), root()));
        const QUrl audio = m_store->createRecordingDirectory();
        const QString name = QFileInfo(QFileInfo(audio.toLocalFile()).absolutePath()).fileName();
        // The same folder by its real place, without the link in its path.
        const QString real = QDir(moved.path()).filePath(name);
        QVERIFY(QFileInfo(real).isDir());
        writeFile(real + u"/audio_microphone.caf"_s, "mic");
        writeFile(real + u"/audio_system.caf"_s, "sys");

        QCOMPARE(load().size(), 1);
        QCOMPARE(m_mixer->calls.size(), 1);
        QVERIFY(QFileInfo::exists(real + u"/audio.m4a"_s));

        // The folder is named by its real path here, while the store was given the linked one.
        // Both have to be taken for the same place.
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(real + u"/audio.m4a"_s));
        QVERIFY(!QFileInfo::exists(real));
        // Only the recording's folder goes. The user's link to the moved data stays.
        QVERIFY(QFileInfo(root()).isSymLink());
    }

    void removesExportsLeftByAKilledMix_data()
    {
        QTest::addColumn<bool>("merged");
        QTest::newRow("before merging again") << false;
        QTest::newRow("when listing a merged folder") << true;
    }

    void removesExportsLeftByAKilledMix()
    {
        QFETCH(bool, merged);
        const QString folder = makeFolder(u"recording-1-A"_s);
        if (merged) {
            writeFile(folder + u"/audio.m4a"_s, "merged audio");
        } else {
            writeFile(folder + u"/audio_microphone.caf"_s, "mic");
            writeFile(folder + u"/audio_system.caf"_s, "sys");
        }
        // Named just like an export of audio.m4a, so it counts as one left behind by a mix that
        // never ended.
        const QString stale = folder + u'/' + exportName();
        writeFile(stale, "half an export");
        // Two near misses that have to stay: one has no UUID in its name, and the other starts
        // with a different file's name.
        writeFile(folder + u"/audio-export-mine.m4a"_s, "not an export");
        writeFile(folder + u"/notes-export-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".m4a"_s,
            "not an export of the audio");

        const QList<RecordingRecoveryItem> items = load();

        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().audioURL, std::optional<QUrl>(QUrl::fromLocalFile(folder + u"/audio.m4a"_s)));
        QVERIFY(!QFileInfo::exists(stale));
        // The text is the same in both rows: written above in the merged one, and by the fake
        // mixer in the other.
        QCOMPARE(contents(folder + u"/audio.m4a"_s), QByteArray("merged audio"));
        // The audio and the two near misses. In the row that merges, the captures are gone by now.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }

    // A listing while a merge of the same folder is running must not take its export for a stale one.
    void keepsTheExportOfAMergeStillRunning()
    {
        const QString folder = makeFolder(u"recording-1-A"_s);
        writeFile(folder + u"/audio_microphone.caf"_s, "mic");
        writeFile(folder + u"/audio_system.caf"_s, "sys");
        // The mixer waits for this future, which holds the merge open for as long as the test
        // needs.
        QPromise<void> exportDone;
        exportDone.start();
        m_mixer->held = exportDone.future();
        // A QCoro task starts running when it is called, so the merge is already waiting in the
        // mixer when this returns.
        QCoro::Task<std::optional<QUrl>> merging = m_store->prepareMergedAudio(QUrl::fromLocalFile(folder));
        // Written only after the merge has started, because a merge first clears away exports left
        // in its folder and would take this one too.
        const QString running = folder + u'/' + exportName();
        writeFile(running, "export in progress");

        QCoro::Task<QList<RecordingRecoveryItem>> listing = m_store->loadRecoveryItems();
        // Noted now and checked later: a failing check would return here, with both tasks still
        // waiting for the mixer.
        const bool kept = QFileInfo::exists(running);
        // Has to come before the waits, as neither task could end while the mixer is held.
        exportDone.finish();
        QVERIFY(waitForTask(std::move(merging)));
        QCOMPARE(waitForTask(std::move(listing)).size(), 1);
        QVERIFY(kept);

        // With no merge running, the same file counts as left behind and is removed.
        load();
        QVERIFY(!QFileInfo::exists(running));
    }

    // Two callers that ask for a folder's audio while it is being merged (the recovery at launch and
    // the upload, or two listings) share that one merge and its result: a second mix would move its
    // own file into place after the upload of the first had removed it.
    void callersAtOnceShareOneMerge_data()
    {
        QTest::addColumn<bool>("secondLists");
        QTest::addColumn<bool>("fails");
        QTest::newRow("two merges") << false << false;
        QTest::newRow("a merge and a listing") << true << false;
        QTest::newRow("two merges of a failing mix") << false << true;
    }

    void callersAtOnceShareOneMerge()
    {
        QFETCH(bool, secondLists);
        QFETCH(bool, fails);
        const QString folder = makeFolder(u"recording-1-A"_s);
        writeFile(folder + u"/audio_microphone.caf"_s, "mic");
        writeFile(folder + u"/audio_system.caf"_s, "sys");
        QPromise<void> exportDone;
        exportDone.start();
        m_mixer->held = exportDone.future();
        m_mixer->fails = fails;

        QCoro::Task<std::optional<QUrl>> first = m_store->prepareMergedAudio(QUrl::fromLocalFile(folder));
        // The store is a parameter and not a capture. The coroutine keeps its parameters, while
        // the lambda object and its captures are gone after this statement, before the coroutine
        // resumes.
        QCoro::Task<std::optional<QUrl>> second
            = secondLists ? [](RecordingRecoveryStore *store) -> QCoro::Task<std::optional<QUrl>> {
            const QList<RecordingRecoveryItem> items = co_await store->loadRecoveryItems();
            co_return items.isEmpty() ? std::nullopt : items.first().audioURL;
        }(m_store.get())
            : m_store->prepareMergedAudio(QUrl::fromLocalFile(folder));
        // Both callers have asked by now, so the second has met a merge that was still running.
        exportDone.finish();

        // A failed mix gives both callers no URL. The second doesn't start another try, as the
        // single call below shows.
        const std::optional<QUrl> expected
            = fails ? std::nullopt : std::optional(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        QCOMPARE(waitForTask(std::move(first)), expected);
        QCOMPARE(waitForTask(std::move(second)), expected);
        QCOMPARE(m_mixer->calls.size(), 1);
        // A successful merge removes the captures and leaves one file. A failed one leaves both
        // captures and no audio.
        const QStringList left
            = fails ? QStringList { u"audio_microphone.caf"_s, u"audio_system.caf"_s } : QStringList { u"audio.m4a"_s };
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), left);
    }

    // Umask 022 would leave everything readable by every local user; the recording's notes, transcript
    // and audio are for its owner alone.
    void recordingLeavesOnlyOwnerOnlyFilesAndFolders_data()
    {
        // Names are relative to the recording's folder, so "." is the folder itself and ".." the
        // root.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("afterMerge");
        QTest::addColumn<int>("mode");
        QTest::newRow("recovery root") << u".."_s << false << 0700;
        QTest::newRow("recording folder") << u"."_s << false << 0700;
        QTest::newRow("user id") << u"user-id.txt"_s << false << 0600;
        QTest::newRow("recording id") << u"recording-id.txt"_s << false << 0600;
        QTest::newRow("recording type") << u"recording-type.txt"_s << false << 0600;
        QTest::newRow("notes") << u"notes.txt"_s << false << 0600;
        QTest::newRow("transcript segments") << u"transcript-segments.json"_s << false << 0600;
        QTest::newRow("microphone capture") << u"audio_microphone.caf"_s << false << 0600;
        QTest::newRow("system capture") << u"audio_system.caf"_s << false << 0600;
        QTest::newRow("merged audio") << u"audio.m4a"_s << true << 0600;
        QTest::newRow("recording folder after the merge") << u"."_s << true << 0700;
    }

    void recordingLeavesOnlyOwnerOnlyFilesAndFolders()
    {
        QFETCH(QString, name);
        QFETCH(bool, afterMerge);
        QFETCH(int, mode);
        // Under this mask a file created in the usual way gets 0666 without 022, which is 0644,
        // and a folder 0755. The modes in the table therefore have to be set on purpose.
        const ScopedUmask umask(0022);
        // A real mixer, because the mode of the file it produces is one of the things checked.
        RecordingRecoveryStore store(root(), makeAudioMixer(m_dir->filePath(u"Logs"_s)), [] { return 7; });

        const QUrl audio = store.createRecordingDirectory();
        const QString folder = QFileInfo(audio.toLocalFile()).absolutePath();
        const QUrl folderURL = QUrl::fromLocalFile(folder);
        store.saveRecordingId(u"rec-1"_s, folderURL);
        store.saveRecordingType(2, folderURL);
        store.saveNotes(u"first"_s, folderURL);
        // Saved a second time because a replacement may be a new file, and it has to be as private
        // as the first.
        store.saveNotes(u"second"_s, folderURL);
        store.saveTranscriptSegments({ { u"Hello"_s, 0, 900, u"1"_s } }, folderURL);
        writeCaptureFile(folder + u"/audio_microphone.caf"_s);
        writeCaptureFile(folder + u"/audio_system.caf"_s);
        // Only some rows merge, since a merge removes the captures whose modes other rows look at.
        if (afterMerge) {
            QCOMPARE(waitForTask(store.prepareMergedAudio(folderURL)), std::optional<QUrl>(audio));
        }

        // cleanPath() resolves the "." and ".." of the table, so the mode is read from the folder
        // meant.
        QCOMPARE(permissionBits(QDir::cleanPath(folder + u'/' + name)), std::optional<int>(mode));
    }

    void foldersOfAnotherUserWaitForThatUser()
    {
        const QString mine = makeFolder(u"recording-1-A"_s);
        writeFile(mine + u"/user-id.txt"_s, "7");
        writeFile(mine + u"/notes.txt"_s, "mine");
        const QString theirs = makeFolder(u"recording-2-B"_s);
        writeFile(theirs + u"/user-id.txt"_s, "8");
        writeFile(theirs + u"/audio_microphone.caf"_s, "mic");
        writeFile(theirs + u"/audio_system.caf"_s, "sys");
        writeFile(makeFolder(u"recording-3-C"_s) + u"/notes.txt"_s, "made before owners were recorded");

        // User 7 sees their own folder and the one without an owner. The other user's captures are
        // not even merged.
        QCOMPARE(load().size(), 2);
        QVERIFY(m_mixer->calls.isEmpty());
        QVERIFY(m_store->belongsToAnotherUser(QUrl::fromLocalFile(theirs)));

        m_user = std::nullopt;
        // With no user only the folder without an owner is left.
        QCOMPARE(load().size(), 1);

        m_user = 8;
        const QList<RecordingRecoveryItem> items = load();
        // User 8 now gets their own folder and the one without an owner, and their captures are
        // merged for the first time.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.first().directoryURL.fileName(), u"recording-2-B"_s);
        QCOMPARE(m_mixer->calls.size(), 1);
    }

    // A recording kept in a fallback folder is listed by the next run, for its own user only.
    void listsFallbackFoldersAfterARestart()
    {
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // The temporary folder is placed under m_dir, so the listing finds no fallback folders of
        // other programs or runs.
        const QString temp = m_dir->filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", QFile::encodeName(temp));
        const auto restoreTemp = qScopeGuard([&savedTemp] { qputenv("TMPDIR", savedTemp); });
        writeFile(m_dir->filePath(u"Kestrelune"_s), "a file where the folder should be");
        const QUrl audio = m_store->createRecordingDirectory();
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        QCOMPARE(QFileInfo(folder.toLocalFile()).absolutePath(), QDir::cleanPath(temp));
        m_store->saveNotes(u"kept while the root was blocked"_s, folder);

        // With the file gone the root can be created again, yet the recording still lies in the
        // temporary folder.
        QFile::remove(m_dir->filePath(u"Kestrelune"_s));
        // A second store knows nothing of what the first one made, so it has to find the fallback
        // folder on disk.
        RecordingRecoveryStore restarted(root(), m_mixer, [this] { return m_user; });
        const QList<RecordingRecoveryItem> items = waitForTask(restarted.loadRecoveryItems());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().directoryURL.toLocalFile(), folder.toLocalFile());
        QCOMPARE(items.first().notes, std::optional(u"kept while the root was blocked"_s));

        m_user = 8;
        QVERIFY(waitForTask(restarted.loadRecoveryItems()).isEmpty());
    }

    // A folder whose recording the service holds whole is never listed again, wherever its mark is
    // kept: in the folder, or in the local database when the folder's disk is full or has turned
    // read-only. The folder goes where its disk lets it, and the database forgets it with it.
    void anUploadedFolderIsNeverListedAgain_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::newRow("disk takes the mark") << u"room"_s;
        QTest::newRow("disk full") << u"full"_s;
        QTest::newRow("disk turned read-only, then repaired") << u"read-only"_s;
    }

    void anUploadedFolderIsNeverListedAgain()
    {
        QFETCH(QString, disk);
        // Filled only in the row that needs them, so the first row runs without mounting anything.
        std::optional<SmallFileSystem> full;
        std::optional<FailingDisk> failing;
        QString recoveryRoot = root();
        if (disk == u"full"_s) {
            if (!runsWithSmallDisk(*this)) {
                return;
            }
            full.emplace(u"20m"_s);
            QVERIFY2(full->isMounted(), qPrintable(full->errorString()));
            recoveryRoot = full->filePath(u"RecordingRecovery"_s);
        } else if (disk == u"read-only"_s) {
            if (::geteuid() != 0) {
                QSKIP("the failing disk is a file system mounted as root");
            }
            failing.emplace(u"32M"_s);
            QVERIFY2(failing->isMounted(), qPrintable(failing->errorString()));
            recoveryRoot = failing->filePath(u"RecordingRecovery"_s);
        }
        const auto database = openDatabase();
        const auto store = storeWith(recoveryRoot, database);
        const QString folder = makeRecording(*store);
        const QString name = QFileInfo(folder).fileName();
        // The disk fails only after the recording has been written, so its files are complete and
        // just the mark is refused.
        if (full) {
            QVERIFY(full->leaveFree(0));
        } else if (failing) {
            QVERIFY(failing->turnReadOnly());
        }

        waitForTask(store->markUploaded(QUrl::fromLocalFile(folder), u"rec-1"_s));
        // Exactly one place holds the mark: the folder when its disk has room, otherwise the
        // database, under the folder's name.
        QCOMPARE(QFileInfo::exists(folder + u"/uploaded.txt"_s), disk == u"room"_s);
        const QHash<QString, QString> marked { { name, u"rec-1"_s } };
        QCOMPARE(uploadMarks(*database), (disk == u"room"_s ? QHash<QString, QString>() : marked));
        // The listing also deletes the marked folder where it can. Deleting works on a full disk
        // but not on a read-only one.
        QVERIFY(waitForTask(store->loadRecoveryItems()).isEmpty());
        QVERIFY(m_mixer->calls.isEmpty());
        if (failing) {
            QVERIFY(QFileInfo::exists(folder + u"/audio_microphone.caf"_s));
            // The folder could not be deleted, so its mark has to stay, or the next listing would
            // offer the recording again.
            QCOMPARE(uploadMarks(*database), marked);
            QVERIFY2(failing->remount(), qPrintable(failing->errorString()));
            // The next run, with the disk back.
            const auto restarted = storeWith(recoveryRoot, database);
            QVERIFY(waitForTask(restarted->loadRecoveryItems()).isEmpty());
        }
        QVERIFY(!QFileInfo::exists(folder));
        // Tries again for a while, because the database may drop the mark only after the listing
        // has returned.
        QTRY_COMPARE(uploadMarks(*database), (QHash<QString, QString>()));
        QVERIFY(m_mixer->calls.isEmpty());
    }

    // A stopped recording moved to the temporary folder from a disk that keeps its files (turned
    // read-only) leaves an older copy there. That copy is never listed while the moved one is, and
    // goes with its upload, also once the disk is repaired; where the database refuses its mark too
    // (on the same disk), a folder in the temporary folder keeps it. Lost with the temporary folder,
    // the moved recording leaves the old copy to be recovered.
    void theFolderARecordingLeftGoesWithItsUpload_data()
    {
        QTest::addColumn<QString>("fate");
        QTest::newRow("moved recording uploaded") << u"uploaded"_s;
        QTest::newRow("moved recording uploaded, database refusing") << u"uploaded without database"_s;
        QTest::newRow("temporary folder emptied") << u"lost"_s;
    }

    void theFolderARecordingLeftGoesWithItsUpload()
    {
        QFETCH(QString, fate);
        if (::geteuid() != 0) {
            QSKIP("the failing disk is a file system mounted as root");
        }
        FailingDisk disk(u"32M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const QString root = disk.filePath(u"RecordingRecovery"_s);
        const QByteArray savedTemp = qgetenv("TMPDIR");
        const QString temp = m_dir->filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", QFile::encodeName(temp));
        const auto restoreTemp = qScopeGuard([&savedTemp] { qputenv("TMPDIR", savedTemp); });
        const auto database = openDatabase();
        const bool withDatabase = fate != u"uploaded without database"_s;
        // The database stands unused in the row that is to do without it: the store is given none,
        // so it has to keep its mark elsewhere.
        const auto store = storeWith(root, withDatabase ? database : nullptr);
        const QString left = makeRecording(*store);
        QVERIFY(disk.turnReadOnly());

        const std::optional<QUrl> moved = waitForTask(store->moveToFallbackDirectory(QUrl::fromLocalFile(left)));
        QVERIFY(moved);
        const QString movedFolder = QFileInfo(moved->toLocalFile()).absolutePath();
        // The new folder records the full path of the old one. That note is what ties the two
        // copies together.
        QCOMPARE(contents(movedFolder + u"/moved-from.txt"_s), QFile::encodeName(left));
        QVERIFY(QFileInfo::exists(left + u"/audio_microphone.caf"_s));
        // The move itself merged the captures. The count stays at one to the end, so neither copy
        // is ever mixed again.
        QCOMPARE(m_mixer->calls.size(), 1);

        if (fate == u"lost"_s) {
            // The note of the old path goes with the moved folder, so nothing hides the old copy
            // any more.
            QVERIFY(QDir(movedFolder).removeRecursively());
            const QList<RecordingRecoveryItem> items = waitForTask(store->loadRecoveryItems());
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().directoryURL.toLocalFile(), left);
            QCOMPARE(items.first().recordingId, std::optional(u"rec-1"_s));
            // Its disk takes no merged file: the audio is the capture files, still to be merged.
            QVERIFY(items.first().hasUnmergedAudio);
            return;
        }
        const QList<RecordingRecoveryItem> items = waitForTask(store->loadRecoveryItems());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().directoryURL.toLocalFile(), movedFolder);
        QCOMPARE(m_mixer->calls.size(), 1);

        // Marked first and removed second, because the note of the old folder lies in the moved
        // one and is deleted with it.
        waitForTask(store->markUploaded(QUrl::fromLocalFile(movedFolder), u"rec-1"_s));
        store->removeRecoveryFiles(*moved);
        QVERIFY(!QFileInfo::exists(movedFolder));
        // Whatever folder is left here now was made to hold the mark. With a database there is
        // none.
        const QStringList keepers = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (withDatabase) {
            const QHash<QString, QString> marked { { QFileInfo(left).fileName(), u"rec-1"_s } };
            QCOMPARE(uploadMarks(*database), marked);
            QCOMPARE(keepers, QStringList());
        } else {
            QCOMPARE(keepers.size(), 1);
            QCOMPARE(contents(temp + u'/' + keepers.first() + u"/moved-from.txt"_s), QFile::encodeName(left));
        }
        // Listed twice, as a listing that can't delete the old copy must not use up the mark that
        // hides it.
        for (int listing = 0; listing < 2; ++listing) {
            QVERIFY(waitForTask(store->loadRecoveryItems()).isEmpty());
        }
        QVERIFY(QFileInfo::exists(left + u"/audio_microphone.caf"_s));
        QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), keepers);

        QVERIFY2(disk.remount(), qPrintable(disk.errorString()));
        // Once the disk takes writes again, one listing by a new store deletes the old copy and
        // then every trace of its mark, in the temporary folder and in the database.
        const auto restarted = storeWith(root, withDatabase ? database : nullptr);
        QVERIFY(waitForTask(restarted->loadRecoveryItems()).isEmpty());
        QVERIFY(!QFileInfo::exists(left));
        QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        QTRY_COMPARE(uploadMarks(*database), (QHash<QString, QString>()));
        QCOMPARE(m_mixer->calls.size(), 1);
    }
};

// The class has Q_OBJECT and is defined in a source file, so the moc output has to be included
// after it.
KESTRELUNE_TEST_CLASS(RecordingRecoveryStoreTest)
#include "RecordingRecoveryStoreTest.moc"
