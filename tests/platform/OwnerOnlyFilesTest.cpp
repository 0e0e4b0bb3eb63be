/*
 * Drives the owner-only helpers against real files and folders and reads the resulting permission
 * bits back from the disk. Before each test, init makes a fresh temporary folder, and path and
 * make work below it. Folders are to end at 0700 and files at 0600. The tests also look at what
 * must stay as it was: the target of a refused link, the mode of a linked folder and the contents'
 * size of a tightened file.
 */
#include "platform/files/OwnerOnlyFiles.h"
#include "support/FileModes.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Owner-only folders and files whatever the umask, and never through a symbolic link.
class OwnerOnlyFilesTest : public QObject {
    Q_OBJECT

private:
    // Optional so that init can replace it: emplace destroys the previous test's folder, contents
    // included, before it makes the next.
    std::optional<QTemporaryDir> m_dir;

    [[nodiscard]] QString path(const QString &name) const { return m_dir->filePath(name); }

    // A file or folder with exactly the given mode.
    void make(const QString &name, bool folder, mode_t mode)
    {
        const QString made = path(name);
        if (folder) {
            QVERIFY(QDir().mkpath(made));
        } else {
            QFile file(made);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("someone's data");
        }
        // chmod ignores the umask, which would have narrowed the modes that mkpath and open ask
        // for, so the mode is exact.
        QCOMPARE(::chmod(QFile::encodeName(made).constData(), mode), 0);
    }

private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void createsOwnerOnlyWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        // A umask only takes bits away: 022 turns 0777 into 0755 and 0666 into 0644, while 077
        // gives 0700 and 0600 by itself. With 000 nothing is taken away, so the helper alone must
        // bring about the right modes.
        QTest::newRow("umask 022") << 0022;
        QTest::newRow("umask 077") << 0077;
        QTest::newRow("umask 002") << 0002;
        QTest::newRow("umask 000") << 0000;
    }

    void createsOwnerOnlyWhateverTheUmask()
    {
        QFETCH(int, umask);
        const ScopedUmask mask(mode_t(umask & 0777));

        QVERIFY(ownerOnly::makeFolder(path(u"data/Kestrelune/RecordingRecovery"_s)));
        // The parents made on the way count too: left readable, they would show others the names
        // below them.
        for (const QString &folder : { u"data"_s, u"data/Kestrelune"_s, u"data/Kestrelune/RecordingRecovery"_s }) {
            QCOMPARE(permissionBits(path(folder)), std::optional<int>(0700));
        }
        // Asking again for a folder that exists must succeed.
        QVERIFY(ownerOnly::makeFolder(path(u"data/Kestrelune/RecordingRecovery"_s)));

        QFile opened(path(u"data/Kestrelune/notes.txt"_s));
        // Given to open, the permissions apply from the file's creation, with no moment at a wider
        // mode.
        QVERIFY(opened.open(QIODevice::WriteOnly, ownerOnly::filePermissions));
        QCOMPARE(permissionBits(opened.fileName()), std::optional<int>(0600));

        // A file made by code that knows nothing of the helper, tightened afterwards.
        QFile plain(path(u"data/Kestrelune/audio.m4a"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(ownerOnly::restrictFile(plain.fileName()));
        QCOMPARE(permissionBits(plain.fileName()), std::optional<int>(0600));
    }

    void tightensWhatAnEarlierVersionLeftReadable()
    {
        make(u"folder"_s, true, 0755);
        make(u"folder/file"_s, false, 0644);
        // Makes sure that the starting modes really are open, or the checks after the calls would
        // prove nothing.
        QCOMPARE(permissionBits(path(u"folder"_s)), std::optional<int>(0755));
        QCOMPARE(permissionBits(path(u"folder/file"_s)), std::optional<int>(0644));

        QVERIFY(ownerOnly::makeFolder(path(u"folder"_s)));
        QVERIFY(ownerOnly::restrictFile(path(u"folder/file"_s)));
        QCOMPARE(permissionBits(path(u"folder"_s)), std::optional<int>(0700));
        QCOMPARE(permissionBits(path(u"folder/file"_s)), std::optional<int>(0600));
        // The 14 bytes of "someone's data" that make wrote: tightening the mode must not truncate
        // the file.
        QCOMPARE(QFile(path(u"folder/file"_s)).size(), qint64(14));
    }

    void refusesWhatIsNotItsKind_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("accepted");
        // The mode the target must have after the call; -1 means that there must be no target.
        QTest::addColumn<int>("targetMode");
        QTest::newRow("file restricted through a link") << u"restrictFile"_s << u"link to a file"_s << false << 0644;
        QTest::newRow("folder made through a link to a file")
            << u"makeFolder"_s << u"link to a file"_s << false << 0644;
        // A data folder the user moved and linked back keeps the mode they gave it.
        QTest::newRow("folder made through a link to a folder")
            << u"makeFolder"_s << u"link to a folder"_s << true << 0755;
        QTest::newRow("file restricted through a link to a folder")
            << u"restrictFile"_s << u"link to a folder"_s << false << 0755;
        // The link exists although its target doesn't, so this differs from the missing file
        // below: it is refused, and no target may appear.
        QTest::newRow("file restricted through a dangling link")
            << u"restrictFile"_s << u"dangling link"_s << false << -1;
        QTest::newRow("folder where a file is") << u"makeFolder"_s << u"file"_s << false << 0644;
        QTest::newRow("file where a folder is") << u"restrictFile"_s << u"folder"_s << false << 0755;
        // With nothing there to restrict, the call counts as a success.
        QTest::newRow("missing file") << u"restrictFile"_s << u"nothing"_s << true << -1;
    }

    void refusesWhatIsNotItsKind()
    {
        QFETCH(QString, call);
        QFETCH(QString, found);
        QFETCH(bool, accepted);
        QFETCH(int, targetMode);
        const QString target = path(u"target"_s);
        QString at = path(u"at"_s);
        // A dangling link and nothing match neither branch, so for them target is never made.
        if (found == u"link to a file"_s || found == u"file"_s) {
            make(u"target"_s, false, 0644);
        } else if (found == u"link to a folder"_s || found == u"folder"_s) {
            make(u"target"_s, true, 0755);
        }
        if (found.contains(u"link"_s)) {
            QVERIFY(QFile::link(target, at));
        } else if (found != u"nothing"_s) {
            // Without a link the call gets target itself, so the mode check below looks at the
            // very thing it was given.
            at = target;
        }

        const bool result = call == u"makeFolder"_s ? ownerOnly::makeFolder(at) : ownerOnly::restrictFile(at);

        QCOMPARE(result, accepted);
        QCOMPARE(permissionBits(target), targetMode < 0 ? std::nullopt : std::optional<int>(targetMode));
        if (found.contains(u"link"_s)) {
            // The link must still be a link, not replaced by a folder or file of the same name.
            QVERIFY(QFileInfo(at).isSymLink());
        }
    }

    void makesFoldersInsideALinkedFolder()
    {
        make(u"moved"_s, true, 0755);
        QVERIFY(QFile::link(path(u"moved"_s), path(u"linked"_s)));

        QVERIFY(ownerOnly::makeFolder(path(u"linked/RecordingRecovery/recording-1"_s)));

        QCOMPARE(permissionBits(path(u"moved/RecordingRecovery"_s)), std::optional<int>(0700));
        QCOMPARE(permissionBits(path(u"moved/RecordingRecovery/recording-1"_s)), std::optional<int>(0700));
        // Only the folders made below the link are tightened; the one it leads to keeps its mode.
        QCOMPARE(permissionBits(path(u"moved"_s)), std::optional<int>(0755));
    }
};

KESTRELUNE_TEST_CLASS(OwnerOnlyFilesTest)

#include "OwnerOnlyFilesTest.moc"
