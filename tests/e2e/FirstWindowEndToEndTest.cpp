#include "support/LocalAppDriver.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

#include <csignal>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The window the application asks to map on a display where this test stands in for the window
// manager; nothing when no request came in time.
std::optional<Window> nextMapRequest(Display *display)
{
    const QDeadlineTimer deadline(LocalAppDriver::patience);
    while (!deadline.hasExpired()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                return event.xmaprequest.window;
            }
        }
        QTest::qSleep(1);
    }
    return std::nullopt;
}

} // namespace

// The first window of a start comes before what it does not need: an earlier build's files are moved
// at the end of launching, once the window is up, not before it is asked for. The application runs as
// its own process on a display of its own without a window manager: the test takes the window
// manager's part, so the request to map the first window waits for it, and what the application did
// before that request can be looked at.
class FirstWindowEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void movesAnEarlierBuildsFilesOnlyOnceTheWindowIsUp()
    {
        if (const auto missing = LocalAppDriver::missingPrerequisite({ u"gnome-keyring-daemon"_s, u"dbus-daemon"_s })) {
            QSKIP(qPrintable(*missing));
        }
        PrivateXServer x;
        QVERIFY2(x.start(), qPrintable(x.errorString()));
        QTemporaryDir home;
        PrivateSessionBus session;
        QVERIFY2(session.start(home.path()), "the session bus with its keyring did not come up");
        // What an earlier, sandboxed build left in its container: its local database.
        const QString legacyFolder = home.filePath(
            u"Library/Containers/com.kestrelune.app/Data/Library/Application Support/com.kestrelune.app"_s);
        const QString legacyDatabase = legacyFolder + u"/KestreluneDB.sqlite"_s;
        QVERIFY(QDir().mkpath(legacyFolder));
        QFile database(legacyDatabase);
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.close();

        Display *display = XOpenDisplay(x.displayName().constData());
        QVERIFY(display != nullptr);
        const auto closeDisplay = qScopeGuard([display] { XCloseDisplay(display); });
        // The window manager's part: the requests to map windows come here.
        XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
        XSync(display, False);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(x.displayName()));
        environment.remove(u"XAUTHORITY"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(QCoreApplication::applicationDirPath() + u"/kestrelune_local_app"_s, {});
        QVERIFY(app.waitForStarted());
        const auto endApp = qScopeGuard([&app] {
            app.terminate();
            if (!app.waitForFinished(10'000)) {
                app.kill();
                app.waitForFinished();
            }
        });

        const std::optional<Window> window = nextMapRequest(display);
        QVERIFY2(window, "the application never asked for its first window");
        // Held where it asked for the window, so that nothing after the request runs meanwhile.
        ::kill(pid_t(app.processId()), SIGSTOP);
        const bool keptUntilTheWindow = QFile::exists(legacyDatabase);
        ::kill(pid_t(app.processId()), SIGCONT);
        XMapWindow(display, *window);
        XFlush(display);
        QVERIFY2(keptUntilTheWindow, "the earlier build's files were moved before the first window was asked for");
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(legacyDatabase), LocalAppDriver::patience);
    }
};

KESTRELUNE_TEST_CLASS(FirstWindowEndToEndTest)

#include "FirstWindowEndToEndTest.moc"
