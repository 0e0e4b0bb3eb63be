/*
 * Checks the ways FileManager shows a folder or an item: through the file viewer service on the
 * bus, through Qt's URL handler when that service cannot be reached, and by calling the failure
 * callback when neither works. One dbus-daemon serves the whole class, and both the viewer and its
 * client connect to it from this process. UrlHandler catches the file URLs given to
 * QDesktopServices. The outcome may come after the reveal call has returned, so the tests wait for
 * it.
 */
#include "platform/desktop/FileManager.h"
#include "support/NoDocumentLauncher.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the desktop's file viewer on a private bus.
class FakeFileViewer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Each call as the method's name and its URIs, in order of arrival.
    QList<QPair<QString, QStringList>> calls;

public Q_SLOTS:
    // The parameters form the D-Bus signature, a list of strings and a string, so the unused id
    // has to stay for the call to match.
    void ShowFolders(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        calls.append({ u"ShowFolders"_s, uris });
    }
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        calls.append({ u"ShowItems"_s, uris });
    }
};

// Receives what would otherwise go to the desktop's URL handler.
class UrlHandler : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class FileManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            // Skipping here skips the tests of the whole class, as each needs the bus or shares
            // its setup.
            QSKIP("dbus-daemon is not installed");
        }
        // Without forking the daemon stays the very process that m_bus holds, so terminate()
        // reaches it. It prints its address to standard output, where the first line is read
        // below.
        m_bus.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
        QVERIFY(m_bus.waitForReadyRead(5000));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
    }

    void init()
    {
        // A new handler starts with an empty list. Qt calls its slot by name, and the object has
        // to live until cleanup() takes it out again.
        m_handler = std::make_unique<UrlHandler>();
        QDesktopServices::setUrlHandler(u"file"_s, m_handler.get(), "open");
    }

    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(u"file"_s);
        // Taking the list out leaves it empty for the next test. Dropping the connections frees
        // their names for reuse, and with the provider gone the viewer's service name leaves the
        // bus too, which the tests without a viewer rely on.
        for (const QString &name : std::exchange(m_connections, {})) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    void asksTheFileViewerService_data()
    {
        QTest::addColumn<bool>("item");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("uri");
        // The path holds a space and the service expects a URI, so the space has to arrive as %20.
        QTest::newRow("folder") << false << u"ShowFolders"_s << u"file:///tmp/Kestrelune%20Data/Logs"_s;
        QTest::newRow("item") << true << u"ShowItems"_s << u"file:///tmp/Kestrelune%20Data/Logs"_s;
    }

    void asksTheFileViewerService()
    {
        QFETCH(bool, item);
        QFETCH(QString, method);
        QFETCH(QString, uri);
        FakeFileViewer viewer;
        QDBusConnection provider = busConnection(u"provider"_s);
        QVERIFY(provider.registerObject(u"/org/freedesktop/FileManager1"_s, &viewer, QDBusConnection::ExportAllSlots));
        QVERIFY(provider.registerService(u"org.freedesktop.FileManager1"_s));

        // The client has a connection of its own, apart from the provider's, as a real application
        // would.
        const FileManager files(busConnection(u"client"_s));
        const QString path = u"/tmp/Kestrelune Data/Logs"_s;
        item ? files.revealItem(path) : files.revealFolder(path);

        QTRY_COMPARE(viewer.calls.size(), 1);
        QCOMPARE(viewer.calls.front().first, method);
        QCOMPARE(viewer.calls.front().second, QStringList { uri });
        // Once the viewer was asked, the fallback must not open the folder a second time.
        QVERIFY(m_handler->opened.isEmpty());
    }

    void fallsBackToTheUrlHandler_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("item");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no viewer on the bus, folder") << true << false << u"/tmp/Logs"_s;
        // For an item the fallback opens the folder around it, so /tmp/Logs leads to /tmp, while
        // revealFolder opens /tmp/Logs itself.
        QTest::newRow("no viewer on the bus, item") << true << true << u"/tmp"_s;
        QTest::newRow("no bus") << false << false << u"/tmp/Logs"_s;
    }

    void fallsBackToTheUrlHandler()
    {
        QFETCH(bool, connected);
        QFETCH(bool, item);
        QFETCH(QString, opened);
        // The name was never connected, so Qt gives a connection that is not open, as on a desktop
        // without a session bus.
        const FileManager files(connected ? busConnection(u"client"_s) : QDBusConnection(u"not connected"_s));
        int failures = 0;
        const auto failed = [&failures] { ++failures; };
        item ? files.revealItem(u"/tmp/Logs"_s, failed) : files.revealFolder(u"/tmp/Logs"_s, failed);
        QTRY_COMPARE(m_handler->opened, QList<QUrl> { QUrl::fromLocalFile(opened) });
        QCOMPARE(failures, 0);
    }

    // Only the caller can tell the user, so it hears of it: the reason would reach the terminal alone.
    void saysWhenNothingCanOpenIt_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("item");
        QTest::newRow("no viewer on the bus, folder") << true << false;
        QTest::newRow("no viewer on the bus, item") << true << true;
        QTest::newRow("no bus") << false << false;
    }

    void saysWhenNothingCanOpenIt()
    {
        QFETCH(bool, connected);
        QFETCH(bool, item);
        // Takes away the handler that init() set, which would accept the URL and leave nothing to
        // fail. noLauncher stays in scope until the wait is over.
        QDesktopServices::unsetUrlHandler(u"file"_s);
        const NoDocumentLauncher noLauncher;
        const FileManager files(connected ? busConnection(u"client"_s) : QDBusConnection(u"not connected"_s));
        // The callback refers to this counter and may run during the wait, so the counter has to
        // outlive it.
        int failures = 0;
        const auto failed = [&failures] { ++failures; };
        item ? files.revealItem(u"/tmp/Logs"_s, failed) : files.revealFolder(u"/tmp/Logs"_s, failed);
        QTRY_COMPARE(failures, 1);
    }

private:
    QDBusConnection busConnection(const QString &name)
    {
        m_connections.append(name);
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
        // QVERIFY leaves its function with a plain return, which does not compile in one that
        // returns a value; the lambda gives it a void function. A failure is recorded, and the
        // connection is returned all the same.
        [&] { QVERIFY(connection.isConnected()); }();
        return connection;
    }

    QProcess m_bus;
    QString m_address;
    // The names handed out in the running test, for cleanup() to disconnect.
    QStringList m_connections;
    std::unique_ptr<UrlHandler> m_handler;
};

KESTRELUNE_TEST_CLASS(FileManagerTest)

#include "FileManagerTest.moc"
