/*
 * Checks what frontmostApplication makes of the X properties: the window named on the root, then
 * that window's process and class. The tests write them through their own connection, m_display,
 * while frontmostApplication is given only the display's name. Xlib holds requests back in a
 * buffer, so XSync has to come before a read or the other connection might not see them. Server
 * and root window are shared by the whole class, so the active window set by one test stays until
 * another replaces or deletes it.
 */
#include "platform/x11/FrontmostApplication.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// The active window as a window manager announces it, on an Xvfb of the test's own where the test
// plays the window manager's part.
class FrontmostApplicationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_display = XOpenDisplay(m_server.displayName().constData());
        QVERIFY(m_display);
    }

    void cleanupTestCase()
    {
        // Null when initTestCase() ended before the display was opened.
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }

    void readsTheActiveWindowsApplication_data()
    {
        QTest::addColumn<bool>("announcesProcess");
        QTest::addColumn<bool>("hasClass");

        QTest::newRow("process and class") << true << true;
        QTest::newRow("class only") << false << true;
        QTest::newRow("bare window") << false << false;
    }

    void readsTheActiveWindowsApplication()
    {
        QFETCH(bool, announcesProcess);
        QFETCH(bool, hasClass);
        // The window is never mapped: being named on the root is enough for it to be reported.
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        if (hasClass) {
            // The first string is the instance name, the second the class, and the second is what
            // windowClass must give. The casts are needed because the struct has plain char
            // pointers; the strings are only read.
            XClassHint hint { const_cast<char *>("gedit"), const_cast<char *>("Gedit") };
            XSetClassHint(m_display, window, &hint);
        }
        if (announcesProcess) {
            // The test's own process is announced, since its id and the path of its program are
            // known here to compare with.
            const long pid = getpid();
            setCardinal(window, "_NET_WM_PID", XA_CARDINAL, pid);
        }
        setCardinal(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW, long(window));
        XSync(m_display, False);

        const auto application = frontmostApplication(m_server.displayName());
        QVERIFY(application);
        QCOMPARE(application->window, quint32(window));
        QCOMPARE(application->windowClass, hasClass ? u"Gedit"_s : QString());
        QCOMPARE(application->processIdentifier,
            announcesProcess ? std::optional<qint64>(QCoreApplication::applicationPid()) : std::nullopt);
        // Links are resolved on the expected side, so the test may be started through a symbolic
        // link.
        QCOMPARE(application->executablePath,
            announcesProcess ? QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath() : QString());
        XDestroyWindow(m_display, window);
    }

    void nothingWithoutAnActiveWindow_data()
    {
        QTest::addColumn<long>("activeWindow");
        QTest::addColumn<bool>("deleteProperty");

        // The value is not used in this row: the property is deleted, as an earlier test may have
        // left one behind.
        QTest::newRow("never announced") << 0L << true;
        // Here the property exists but names window 0, which is X's None and must read the same as
        // no property.
        QTest::newRow("none active") << 0L << false;
    }

    void nothingWithoutAnActiveWindow()
    {
        QFETCH(long, activeWindow);
        QFETCH(bool, deleteProperty);
        // False makes the server create the atom if it does not exist yet, so the name can be used
        // before anyone else has.
        const Atom property = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        if (deleteProperty) {
            XDeleteProperty(m_display, DefaultRootWindow(m_display), property);
        } else {
            setCardinal(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW, activeWindow);
        }
        XSync(m_display, False);
        QCOMPARE(frontmostApplication(m_server.displayName()), std::nullopt);
    }

    void aWindowThatWentAwayIsStillReported()
    {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        setCardinal(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW, long(window));
        // The root still names the destroyed window, since X does not clear a property when the
        // window it refers to goes.
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
        // The window manager has not caught up yet: the window is known, nothing more, and no X error
        // ends the process.
        const auto application = frontmostApplication(m_server.displayName());
        QVERIFY(application);
        QCOMPARE(application->window, quint32(window));
        QCOMPARE(application->processIdentifier, std::nullopt);
    }

    // A display that cannot be opened gives an empty result, just as one without an active window
    // does.
    void nothingWithoutADisplay() { QCOMPARE(frontmostApplication(QByteArray(":999")), std::nullopt); }

private:
    // Writes a single value, replacing what was there; the type tells a number from a window. For
    // format 32 Xlib reads an array of long even where long has 64 bits, so the value must be a
    // long: from a four-byte variable it would read past the end.
    void setCardinal(Window window, const char *name, Atom type, long value)
    {
        XChangeProperty(m_display, window, XInternAtom(m_display, name, False), type, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(&value), 1);
    }

    test::PrivateXServer m_server;
    Display *m_display = nullptr;
};

KESTRELUNE_TEST_CLASS(FrontmostApplicationTest)

#include "FrontmostApplicationTest.moc"
