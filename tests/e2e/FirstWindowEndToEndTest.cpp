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

// The application started signed out, as its own process on a display of its own without a window
// manager: this side takes the window manager's part, so the request to map the first window waits
// for it, and what the application did before that request can be looked at.
class HeldFirstWindow {
public:
    // Why the application cannot be started here; nothing when it can.
    static std::optional<QString> missingPrerequisite()
    {
        return LocalAppDriver::missingPrerequisite({ u"gnome-keyring-daemon"_s, u"dbus-daemon"_s });
    }

    [[nodiscard]] QString homePath() const { return m_home.path(); }

    // Starts the application and waits for its request to map the first window; it is held there
    // (stopped) when this answers true.
    [[nodiscard]] bool startAndHoldAtTheFirstWindow()
    {
        if (!m_x.start() || !m_session.start(m_home.path())) {
            return false;
        }
        m_display = XOpenDisplay(m_x.displayName().constData());
        if (m_display == nullptr) {
            return false;
        }
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureRedirectMask);
        XSync(m_display, False);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_x.displayName()));
        environment.remove(u"XAUTHORITY"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_session.address);
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_home.path());
        environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.setStandardOutputFile(QProcess::nullDevice());
        m_app.start(QCoreApplication::applicationDirPath() + u"/kestrelune_local_app"_s, {});
        if (!m_app.waitForStarted()) {
            return false;
        }
        m_window = nextMapRequest(m_display);
        if (!m_window) {
            return false;
        }
        // Held where it asked for the window, so that nothing after the request runs meanwhile.
        ::kill(pid_t(m_app.processId()), SIGSTOP);
        return true;
    }

    // The files the held application has mapped.
    [[nodiscard]] QByteArray mappedFiles() const
    {
        QFile maps(u"/proc/%1/maps"_s.arg(m_app.processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    }

    // Lets the application go on and shows its window.
    void release()
    {
        ::kill(pid_t(m_app.processId()), SIGCONT);
        XMapWindow(m_display, *m_window);
        XFlush(m_display);
    }

    ~HeldFirstWindow()
    {
        if (m_app.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_app.processId()), SIGCONT);
            m_app.terminate();
            if (!m_app.waitForFinished(10'000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }

private:
    PrivateXServer m_x;
    QTemporaryDir m_home;
    PrivateSessionBus m_session;
    Display *m_display = nullptr;
    QProcess m_app;
    std::optional<Window> m_window;
};

} // namespace

// The first window of a start comes before what it does not need.
class FirstWindowEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An earlier build's files are moved at the end of launching, once the window is up, not before it
    // is asked for.
    void movesAnEarlierBuildsFilesOnlyOnceTheWindowIsUp()
    {
        if (const auto missing = HeldFirstWindow::missingPrerequisite()) {
            QSKIP(qPrintable(*missing));
        }
        HeldFirstWindow app;
        // What an earlier, sandboxed build left in its container: its local database.
        const QString legacyFolder = app.homePath()
            + u"/Library/Containers/com.kestrelune.app/Data/Library/Application Support/com.kestrelune.app"_s;
        const QString legacyDatabase = legacyFolder + u"/KestreluneDB.sqlite"_s;
        QVERIFY(QDir().mkpath(legacyFolder));
        QFile database(legacyDatabase);
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.close();

        QVERIFY2(app.startAndHoldAtTheFirstWindow(), "the application never asked for its first window");
        const bool keptUntilTheWindow = QFile::exists(legacyDatabase);
        app.release();
        QVERIFY2(keptUntilTheWindow, "the earlier build's files were moved before the first window was asked for");
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(legacyDatabase), LocalAppDriver::patience);
    }

    // Each of these libraries, with all it brings, would cost the first window the time to map and
    // start it; the application opens them when it first plays, records, sends keys, decodes media,
    // reads the keyring or checks a signature. (The journal's comes with the session bus's, which any
    // Qt window loads.)
    void loadsNoLibraryOfLaterWorkBeforeTheWindow()
    {
        if (const auto missing = HeldFirstWindow::missingPrerequisite()) {
            QSKIP(qPrintable(*missing));
        }
        HeldFirstWindow app;
        QVERIFY2(app.startAndHoldAtTheFirstWindow(), "the application never asked for its first window");
        const QByteArray mapped = app.mappedFiles();
        app.release();
        QVERIFY(mapped.contains("libQt6Core"));
        QStringList early;
        for (const char *library : { "libQt6Multimedia", "libpulse", "libsndfile", "libsecret", "libXtst", "libavcodec",
                 "libavformat", "libcrypto", "libkestrelune-playback" }) {
            if (mapped.contains(library)) {
                early.append(QString::fromLatin1(library));
            }
        }
        QVERIFY2(early.isEmpty(), qPrintable(u"loaded before the first window: "_s + early.join(u", "_s)));
    }
};

KESTRELUNE_TEST_CLASS(FirstWindowEndToEndTest)

#include "FirstWindowEndToEndTest.moc"
