#include "support/TaskWaiting.h"

#include "RecoveryTestSupport.h"
#include "recordings/RecordingRecoveryStore.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The recovery folders on disk: names, listing, merging, writing and removal.
class RecordingRecoveryStoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeAudioMixer> m_mixer;
    std::optional<qint64> m_user = 7;
    std::unique_ptr<RecordingRecoveryStore> m_store;

    [[nodiscard]] QString root() const { return m_dir->filePath(u"Kestrelune/RecordingRecovery"_s); }

    QString makeFolder(const QString &name)
    {
        const QString folder = root() + u'/' + name;
        QDir().mkpath(folder);
        return folder;
    }

    QList<RecordingRecoveryItem> load() { return waitForTask(m_store->loadRecoveryItems()); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_mixer = std::make_shared<FakeAudioMixer>();
        m_user = 7;
        m_store = std::make_unique<RecordingRecoveryStore>(root(), m_mixer, [this] { return m_user; });
    }

    void namesFoldersBySecondsAndUUID()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QUrl audio = m_store->createRecordingDirectory();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(audio.fileName(), u"audio.m4a"_s);
        QVERIFY(!QFileInfo::exists(audio.toLocalFile()));
        const QFileInfo folder(QFileInfo(audio.toLocalFile()).absolutePath());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.absolutePath(), root());
        const auto match = QRegularExpression(
            u"^recording-([1-9][0-9]*)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                               .match(folder.fileName());
        QVERIFY2(match.hasMatch(), qPrintable(folder.fileName()));
        const qint64 seconds = match.captured(1).toLongLong();
        QVERIFY(seconds >= before && seconds <= after);
        QFile owner(folder.filePath() + u"/user-id.txt"_s);
        QVERIFY(owner.open(QIODevice::ReadOnly));
        QCOMPARE(owner.readAll(), QByteArray("7"));
    }

    void unmakeableFolderFallsBackToAPrivateFolder()
    {
        writeFile(m_dir->filePath(u"Kestrelune"_s), "a file where the folder should be");
        const QUrl audio = m_store->createRecordingDirectory();
        const QFileInfo folder(QFileInfo(audio.toLocalFile()).absolutePath());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.absolutePath(), QDir::cleanPath(QDir::tempPath()));
        QVERIFY(folder.fileName().startsWith(RecordingRecoveryStore::fallbackFolderPrefix));
        QCOMPARE(
            folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        m_store->saveNotes(u"typed"_s, QUrl::fromLocalFile(folder.filePath()));
        writeFile(audio.toLocalFile(), "audio");
        m_store->removeRecoveryFiles(audio);
        QVERIFY(!QFileInfo::exists(folder.filePath()));
        QVERIFY(QFileInfo(QDir::tempPath()).isDir());
    }

    void listsNothingForAnEmptyOrUnlistableRoot()
    {
        QVERIFY(load().isEmpty());
        QVERIFY(QFileInfo(root()).isDir());
        writeFile(m_dir->filePath(u"blocked"_s), "x");
        RecordingRecoveryStore blocked(m_dir->filePath(u"blocked/RecordingRecovery"_s), m_mixer, {});
        QVERIFY(waitForTask(blocked.loadRecoveryItems()).isEmpty());
    }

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
        QTest::newRow("empty notes") << u"notes.txt"_s << QByteArray() << true << std::optional<qint64>();
        QTest::newRow("notes not UTF-8") << u"notes.txt"_s << QByteArray("\xff\xfe") << false
                                         << std::optional<qint64>();
        QTest::newRow("only microphone capture")
            << u"audio_microphone.caf"_s << QByteArray("mic") << false << std::optional<qint64>();
        QTest::newRow("segments not an array")
            << u"transcript-segments.json"_s << QByteArray("{}") << false << std::optional<qint64>();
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
        QVERIFY(m_mixer->calls.isEmpty());
        if (yieldsItem) {
            QCOMPARE(items.first().recordingType, type);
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
        m_store->saveRecordingId(QString(), folder);
        m_store->saveRecordingType(2, folder);
        m_store->saveNotes(u"first"_s, folder);
        m_store->saveNotes(u"second – ünïcode"_s, folder);
        m_store->saveTranscriptSegments(segments, folder);
        writeFile(audio.toLocalFile(), "audio");

        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 1);
        const RecordingRecoveryItem &item = items.first();
        QCOMPARE(QDir::cleanPath(item.directoryURL.toLocalFile()), QDir::cleanPath(folder.toLocalFile()));
        QCOMPARE(item.audioURL, std::optional<QUrl>(audio));
        QCOMPARE(item.recordingId, std::optional<QString>(QString()));
        QCOMPARE(item.recordingType, std::optional<qint64>(2));
        QCOMPARE(item.notes, std::optional<QString>(u"second – ünïcode"_s));
        QCOMPARE(item.transcriptSegments, std::optional<QList<RecordingTranscriptSegment>>(segments));
        QCOMPARE(QDir(folder.toLocalFile()).entryList(QDir::Files | QDir::Hidden).size(), 6);
    }

    void listsOldestFolderFirst()
    {
        writeFile(makeFolder(u"recording-1700000001-B"_s) + u"/notes.txt"_s, "newer");
        writeFile(makeFolder(u"recording-1700000000-Z"_s) + u"/notes.txt"_s, "older");
        writeFile(makeFolder(u".hidden"_s) + u"/notes.txt"_s, "hidden");
        writeFile(root() + u"/stray.txt"_s, "a plain file");
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).notes, std::optional<QString>(u"older"_s));
        QCOMPARE(items.at(1).notes, std::optional<QString>(u"newer"_s));
    }

    void mergesCaptureFilesOnlyWhenBothExist()
    {
        const QString folder = makeFolder(u"recording-1-A"_s);
        writeFile(folder + u"/audio_microphone.caf"_s, "mic");
        writeFile(folder + u"/audio_system.caf"_s, "sys");
        m_mixer->fails = true;
        QVERIFY(load().isEmpty());
        QVERIFY(QFileInfo::exists(folder + u"/audio_microphone.caf"_s));

        m_mixer->fails = false;
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().audioURL, std::optional<QUrl>(QUrl::fromLocalFile(folder + u"/audio.m4a"_s)));
        QCOMPARE(m_mixer->calls.size(), 2);
        QCOMPARE(m_mixer->calls.last(),
            (QStringList {
                folder + u"/audio_microphone.caf"_s, folder + u"/audio_system.caf"_s, folder + u"/audio.m4a"_s }));

        QVERIFY(waitForTask(m_store->prepareMergedAudio(QUrl::fromLocalFile(folder))));
        QCOMPARE(m_mixer->calls.size(), 2);
    }

    void findsTheItemOfARecordingId()
    {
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
        for (const QString &name :
            { u"audio.m4a"_s, u"audio_microphone.caf"_s, u"audio_system.caf"_s, u"notes.txt"_s, u"recording-id.txt"_s,
                u"recording-type.txt"_s, u"transcript-segments.json"_s, u"user-id.txt"_s, u"mine.txt"_s }) {
            writeFile(folder + u'/' + name, "x");
        }
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { u"mine.txt"_s });

        QFile::remove(folder + u"/mine.txt"_s);
        m_store->removeRecoveryFiles(QUrl::fromLocalFile(folder + u"/audio.m4a"_s));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void neverRemovesOutsideItsFolders()
    {
        QTemporaryDir outside;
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

        QCOMPARE(load().size(), 2);
        QVERIFY(m_mixer->calls.isEmpty());
        QVERIFY(m_store->belongsToAnotherUser(QUrl::fromLocalFile(theirs)));

        m_user = std::nullopt;
        QCOMPARE(load().size(), 1);

        m_user = 8;
        const QList<RecordingRecoveryItem> items = load();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.first().directoryURL.fileName(), u"recording-2-B"_s);
        QCOMPARE(m_mixer->calls.size(), 1);
    }
};

KESTRELUNE_TEST_CLASS(RecordingRecoveryStoreTest)
#include "RecordingRecoveryStoreTest.moc"
