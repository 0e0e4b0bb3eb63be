/*
 * Checks how a login item is kept as a desktop entry file in an autostart folder: written,
 * removed, quoted and read back. The tests that touch the disk point a service at a temporary
 * folder of their own, so they share no state and can run in any order. An entry is either written
 * by the service and read here as bytes, or planted here and judged by the service's status, so
 * that writing and reading are checked apart.
 */
#include "platform/desktop/LoginItemService.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A file that can't be opened reads as empty, so the checks on an entry's text fail for a missing
// file too.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // write returns the number of bytes taken, or -1 on failure, so a short write counts as a
    // failure as well.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class LoginItemServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registeringWritesTheEntryAndUnregisteringRemovesIt()
    {
        QTemporaryDir folder;
        // Neither config nor autostart exists yet: registering has to make both folders before it
        // can write the entry.
        const QString autostart = folder.filePath(u"config/autostart"_s);
        const LoginItemService service(autostart, u"/opt/kestrelune/bin/kestrelune"_s);
        QCOMPARE(service.status(), LoginItemService::Status::notRegistered);

        service.registerItem();

        QCOMPARE(service.entryFile(), autostart + u"/kestrelune.desktop"_s);
        QCOMPARE(service.status(), LoginItemService::Status::enabled);
        const QByteArray entry = contentsOf(service.entryFile());
        // The group header must open the file. The checks below start and end with a newline so
        // that they match whole lines only.
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/kestrelune/bin/kestrelune\"\n"));

        // Again changes nothing.
        service.registerItem();
        QCOMPARE(contentsOf(service.entryFile()), entry);

        service.unregisterItem();
        QVERIFY(!QFile::exists(service.entryFile()));
        QCOMPARE(service.status(), LoginItemService::Status::notRegistered);
        // Removing an entry that is already gone must pass quietly.
        service.unregisterItem();
    }

    void quotesTheProgramAsDesktopEntriesRequire_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("spaces") << u"/home/a b/kestrelune"_s << QByteArray("Exec=\"/home/a b/kestrelune\"");
        // The path is /x/"$`\/k. Each of the four reserved characters gets one backslash in front,
        // which gives Exec="/x/\"\$\`\\/k".
        QTest::newRow("reserved characters") << u"/x/\"$`\\/k"_s << QByteArray("Exec=\"/x/\\\"\\$\\`\\\\/k\"");
        QTest::newRow("percent is not a field code") << u"/x/100%u/k"_s << QByteArray("Exec=\"/x/100%%u/k\"");
    }

    void quotesTheProgramAsDesktopEntriesRequire()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, exec);
        // Comparing whole lines means that nothing may follow the closing quote.
        QVERIFY(LoginItemService::entryText(executable).split('\n').contains(exec));
    }

    // Desktops switch an entry off by marking it rather than deleting it; the switch must show that.
    void anEntrySwitchedOffByTheDesktopIsNotEnabled_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nHidden=true\n") << false;
        QTest::newRow("autostart disabled")
            << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=k\n") << false;
        // Hidden counts only in the [Desktop Entry] group; here it belongs to an action, so the
        // entry stays on.
        QTest::newRow("hidden in another group only")
            << QByteArray("[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nExec=k\n") << true;
    }

    void anEntrySwitchedOffByTheDesktopIsNotEnabled()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir folder;
        const LoginItemService service(folder.path(), u"/bin/k"_s);
        QVERIFY(writeFile(service.entryFile(), entry));
        QCOMPARE(service.status() == LoginItemService::Status::enabled, enabled);
    }

    void failuresNameTheFile()
    {
        QTemporaryDir folder;
        // A file where the folder should be: nothing can be written below it.
        const QString blocked = folder.filePath(u"autostart"_s);
        QVERIFY(writeFile(blocked, "not a folder"));
        const LoginItemService service(blocked, u"/bin/k"_s);
        try {
            service.registerItem();
            QFAIL("registering below a file succeeded");
        } catch (const LoginItemError &error) {
            QVERIFY2(error.errorDescription().contains(blocked), qPrintable(error.errorDescription()));
        }
        // The failed attempt must not leave anything that counts as registered.
        QCOMPARE(service.status(), LoginItemService::Status::notRegistered);
    }
};

KESTRELUNE_TEST_CLASS(LoginItemServiceTest)
#include "LoginItemServiceTest.moc"
