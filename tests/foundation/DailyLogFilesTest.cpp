#include "foundation/DailyLogFiles.h"
#include "support/FileModes.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

bool writeFile(const QString &path, const QByteArray &contents = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDate day(const QString &text)
{
    return QDate::fromString(text, Qt::ISODate);
}

} // namespace

class DailyLogFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheDayOnlyFromDayFileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QDate>("day");
        QTest::newRow("day file") << u"app-2025-01-31.log"_s << day(u"2025-01-31"_s);
        QTest::newRow("other text") << u"app-notes.log"_s << QDate();
        QTest::newRow("no prefix") << u"backup.log"_s << QDate();
        QTest::newRow("prefix case") << u"App-2025-01-31.log"_s << QDate();
        QTest::newRow("extension case") << u"app-2025-01-31.LOG"_s << QDate();
        QTest::newRow("second extension") << u"app-2025-01-31.log.bak"_s << QDate();
        QTest::newRow("short fields") << u"app-2025-1-5.log"_s << QDate();
        QTest::newRow("no such day") << u"app-2025-02-30.log"_s << QDate();
        QTest::newRow("other digits") << u"app-２０２５-01-31.log"_s << QDate();
    }

    void readsTheDayOnlyFromDayFileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QDate, day);
        QCOMPARE(DailyLogFiles::dayOfFileName(fileName).value_or(QDate()), day);
        if (day.isValid()) {
            QCOMPARE(DailyLogFiles::fileName(day), fileName);
        }
    }

    // Five earlier days and a new one: the new file and the two newest earlier ones stay. Anything
    // that is not exactly a day file of ours is never counted and never removed.
    void keepsThreeNewestDayFilesAndNothingElseIsTouched()
    {
        QTemporaryDir folder;
        const QString logs = folder.path() + u"/Logs"_s;
        QVERIFY(QDir().mkpath(logs));
        const QStringList earlier { u"app-2025-01-01.log"_s, u"app-2025-01-03.log"_s, u"app-2025-01-04.log"_s,
            u"app-2025-01-05.log"_s, u"app-2025-01-06.log"_s };
        for (const QString &name : earlier) {
            QVERIFY(writeFile(logs + u'/' + name, "x\n"));
        }
        // Newer on disk than every other file, but its name makes it the oldest.
        QFile oldest(logs + u"/app-2025-01-01.log"_s);
        QVERIFY(oldest.open(QIODevice::ReadWrite));
        QVERIFY(oldest.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime));
        oldest.close();
        const QStringList foreign { u"notes.txt"_s, u"app-notes.log"_s, u"backup.log"_s, u".app-2020-01-01.log"_s };
        for (const QString &name : foreign) {
            QVERIFY(writeFile(logs + u'/' + name));
        }
        QVERIFY(QDir(logs).mkdir(u"app-2020-01-02.log"_s));
        QVERIFY(QFile::link(logs + u"/notes.txt"_s, logs + u"/app-2020-01-03.log"_s));

        DailyLogFiles files(logs);
        files.append(day(u"2025-01-07"_s), "new day\n");

        QStringList expected { u"app-2025-01-05.log"_s, u"app-2025-01-06.log"_s, u"app-2025-01-07.log"_s,
            u"app-2020-01-02.log"_s, u"app-2020-01-03.log"_s };
        expected += foreign;
        expected.sort();
        QCOMPARE(
            QDir(logs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            expected);
        QCOMPARE(readFile(logs + u"/app-2025-01-07.log"_s), "new day\n");
    }

    void setUpCreatesTheFoldersAndPrunesWithoutOpening()
    {
        QTemporaryDir folder;
        const QString logs = folder.path() + u"/Kestrelune/Logs"_s;
        DailyLogFiles files(logs);
        files.setUp();
        QVERIFY(QFileInfo(logs).isDir());
        QVERIFY(QDir(logs).isEmpty());

        for (const QString &name :
            { u"app-2025-01-01.log"_s, u"app-2025-01-02.log"_s, u"app-2025-01-03.log"_s, u"app-2025-01-04.log"_s }) {
            QVERIFY(writeFile(logs + u'/' + name));
        }
        files.setUp();
        QCOMPARE(QDir(logs).entryList(QDir::Files, QDir::Name),
            (QStringList { u"app-2025-01-02.log"_s, u"app-2025-01-03.log"_s, u"app-2025-01-04.log"_s }));
        QCOMPARE(files.openDay(), std::nullopt);
    }

    // Log lines tell what the user did and when: whatever the umask, the folder is 0700 and the
    // day files 0600, those an earlier version left readable by others included.
    void folderAndDayFilesAreTheOwnersOnly_data()
    {
        QTest::addColumn<bool>("readableLeftovers");
        QTest::addColumn<bool>("setUpFirst");
        QTest::newRow("first start") << false << true;
        QTest::newRow("readable leftovers, set up") << true << true;
        QTest::newRow("readable leftovers, day file opened only") << true << false;
    }

    void folderAndDayFilesAreTheOwnersOnly()
    {
        QFETCH(bool, readableLeftovers);
        QFETCH(bool, setUpFirst);
        const test::ScopedUmask umask(022);
        QTemporaryDir folder;
        const QString support = folder.path() + u"/Kestrelune"_s;
        const QString logs = support + u"/Logs"_s;
        const QString earlierDay = logs + u"/app-2025-03-01.log"_s;
        const QString today = logs + u"/app-2025-03-02.log"_s;
        if (readableLeftovers) {
            QVERIFY(QDir().mkpath(logs));
            QVERIFY(writeFile(earlierDay, "earlier\n"));
            QVERIFY(writeFile(today, "before\n"));
            QCOMPARE(test::permissionBits(logs), std::optional<int>(0755));
            QCOMPARE(test::permissionBits(today), std::optional<int>(0644));
        }

        DailyLogFiles files(logs);
        if (setUpFirst) {
            files.setUp();
        }
        files.append(day(u"2025-03-02"_s), "after\n");

        QCOMPARE(test::permissionBits(logs), std::optional<int>(0700));
        QCOMPARE(test::permissionBits(today), std::optional<int>(0600));
        if (readableLeftovers) {
            QCOMPARE(readFile(today), "before\nafter\n");
            QCOMPARE(test::permissionBits(earlierDay), std::optional<int>(setUpFirst ? 0600 : 0644));
        } else {
            QCOMPARE(test::permissionBits(support), std::optional<int>(0700));
        }
    }

    // The open file keeps taking the day's lines even when deleted by hand; the day's file only comes
    // back with a new opening.
    void deletedOpenFileIsNotRecreatedUntilTheDayChanges()
    {
        QTemporaryDir folder;
        DailyLogFiles files(folder.path());
        const QString first = folder.path() + u"/app-2025-03-01.log"_s;
        files.append(day(u"2025-03-01"_s), "one\n");
        QVERIFY(QFile::remove(first));

        files.append(day(u"2025-03-01"_s), "two\n");
        QVERIFY(!QFile::exists(first));

        files.append(day(u"2025-03-02"_s), "three\n");
        files.append(day(u"2025-03-01"_s), "four\n");
        QCOMPARE(readFile(first), "four\n");
        QCOMPARE(readFile(folder.path() + u"/app-2025-03-02.log"_s), "three\n");
    }

    // A failed opening loses only its own line; once the folder can be made again, the next line is
    // written.
    void recoversOnceTheFolderCanBeCreated()
    {
        QTemporaryDir folder;
        const QString blocker = folder.path() + u"/Kestrelune"_s;
        QVERIFY(writeFile(blocker));
        const QString logs = blocker + u"/Logs"_s;
        DailyLogFiles files(logs);

        for (int attempt = 0; attempt < 2; ++attempt) {
            QString description;
            try {
                files.append(day(u"2025-03-01"_s), "lost\n");
            } catch (const LogFileError &error) {
                description = error.errorDescription();
            }
            QVERIFY(description.contains(logs));
        }
        QCOMPARE(files.openDay(), std::nullopt);

        QVERIFY(QFile::remove(blocker));
        files.append(day(u"2025-03-01"_s), "kept\n");
        QCOMPARE(readFile(logs + u"/app-2025-03-01.log"_s), "kept\n");
    }
};

KESTRELUNE_TEST_CLASS(DailyLogFilesTest)

#include "DailyLogFilesTest.moc"
