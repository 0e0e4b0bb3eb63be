#include "support/PrivateXServer.h"

#include "support/TestBoundProcess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Generous: on a machine loaded by two suites at once a start takes many times what it takes alone,
// and the wait ends as soon as the server is up.
constexpr int startTimeoutMs = 60'000;
// Numbers tried after a server did not come up on the one before.
constexpr int maxFailedStarts = 10;
// Servers that pick their own number take the lowest free one: the reserved numbers start well above
// what the tests, their shared services and a desktop session use at once.
constexpr int firstReservedDisplay = 200;
constexpr int lastReservedDisplay = 999;

// The abstract socket name of a display number, which X servers on Linux bind first: the name
// follows a null byte and is not a file.
struct AbstractSocketName {
    sockaddr_un address {};
    socklen_t length = 0;
};

AbstractSocketName abstractSocketName(int number)
{
    const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
    AbstractSocketName socketName;
    socketName.address.sun_family = AF_UNIX;
    std::memcpy(socketName.address.sun_path + 1, name.constData(), name.size());
    socketName.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return socketName;
}

// Whether a server listens on the display number, asked of its socket rather than of the server:
// Xlib ends the process when a server that is going away drops the connection while it is being set
// up.
bool displayIsListening(int number)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const AbstractSocketName name = abstractSocketName(number);
    const bool listening = ::connect(probe, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0;
    ::close(probe);
    return listening;
}

// Whether a server could take the display number's socket name now; a name that a process holds
// without listening on it refuses connections, so only binding it tells.
bool socketNameIsFree(int number)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true;
    }
    const AbstractSocketName name = abstractSocketName(number);
    const bool free = ::bind(probe, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0;
    ::close(probe);
    return free;
}

bool isFramed(Display *display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return false;
    }
    if (children) {
        XFree(children);
    }
    return parent != root;
}

// Maps a probe window until the window manager reparents it into a frame; a map request that
// arrived while the manager was still starting is lost, so an unframed probe is mapped again.
bool windowManagerFramesAWindow(Display *display, const QDeadlineTimer &deadline)
{
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    bool framed = false;
    while (!framed && !deadline.hasExpired()) {
        XMapWindow(display, probe);
        XSync(display, False);
        const QDeadlineTimer attempt(300);
        while (!framed && !attempt.hasExpired()) {
            framed = isFramed(display, probe);
            if (!framed) {
                QThread::msleep(10);
            }
        }
        if (!framed) {
            XUnmapWindow(display, probe);
            XSync(display, False);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return framed;
}

} // namespace

// The lock goes with the descriptor, so also with a process that dies; the file stays, as removing it would let a
// second process lock a new file of the same name while a first still holds the old one. The files
// live in /tmp whatever TMPDIR says, beside the X servers' own sockets: two suites run with different
// temporary folders share one set of display numbers, and so must share the locks.
int reserveDisplayNumber(int number)
{
    const QByteArray path = "/tmp/kestrelune-private-display-" + QByteArray::number(number) + ".lock";
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return -1;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

PrivateXServer::~PrivateXServer()
{
    stop();
    if (m_reservation >= 0) {
        ::close(m_reservation);
    }
}

bool PrivateXServer::start(const QStringList &extraArguments)
{
    if (m_reservation >= 0) {
        const int number = m_displayName.mid(1).toInt();
        // A process that reserves nothing may hold the number's socket name for a while: a server that
        // takes the lowest free name as it starts, or a child that inherited a server's sockets (Xvfb
        // leaves them open across its keymap compiler's exec). The server comes back once it is free.
        const QDeadlineTimer deadline(startTimeoutMs);
        while (!socketNameIsFree(number) && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        return startOn(number, extraArguments);
    }
    int failedStarts = 0;
    for (int number = firstReservedDisplay; number <= lastReservedDisplay; ++number) {
        // A server that reserved nothing (a session's, or one a person started by hand) may hold it.
        if (displayIsListening(number)) {
            continue;
        }
        m_reservation = reserveDisplayNumber(number);
        if (m_reservation < 0) {
            continue;
        }
        if (startOn(number, extraArguments)) {
            return true;
        }
        // Such a server may also have taken the number after it was asked: the next one is tried.
        ::close(m_reservation);
        m_reservation = -1;
        if (++failedStarts == maxFailedStarts) {
            return false;
        }
    }
    m_error = u"no display number from %1 to %2 is free"_s.arg(firstReservedDisplay).arg(lastReservedDisplay);
    return false;
}

bool PrivateXServer::startOn(int number, const QStringList &extraArguments)
{
    m_displayName = ':' + QByteArray::number(number);
    // The reservation is the lock: Xvfb's own lock file names a process id, which a later process may
    // have again. It writes the number to standard output once it accepts connections, and gives up
    // rather than listen on only some of the display's sockets when another server holds the others.
    QStringList arguments { QString::fromLatin1(m_displayName), u"-displayfd"_s, u"1"_s, u"-nolock"_s, u"-nopn"_s,
        u"-nolisten"_s, u"tcp"_s, u"-noreset"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s };
    arguments += extraArguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    bindToTest(m_process);
    m_process.start(u"Xvfb"_s, arguments);
    if (!m_process.waitForStarted(startTimeoutMs)) {
        m_error = u"Xvfb did not start: "_s + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
    }
    if (m_process.readLine().trimmed() != m_displayName.mid(1)) {
        m_error = u"Xvfb on "_s + QString::fromLatin1(m_displayName) + u" did not come up: "_s
            + QString::fromLocal8Bit(m_process.readAllStandardError());
        stop();
        return false;
    }
    return true;
}

bool PrivateXServer::startWindowManager()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_displayName));
    environment.remove(u"XAUTHORITY"_s);
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    bindToTest(m_windowManager);
    m_windowManager.start(u"openbox"_s, { u"--sm-disable"_s });
    if (!m_windowManager.waitForStarted(startTimeoutMs)) {
        m_error = u"openbox did not start: "_s + m_windowManager.errorString();
        return false;
    }
    Display *display = XOpenDisplay(m_displayName.constData());
    if (!display) {
        m_error = u"the display went away before openbox came up"_s;
        return false;
    }
    // A window manager that follows the standard announces itself on the root window.
    const QDeadlineTimer deadline(startTimeoutMs);
    bool running = false;
    while (!running && !deadline.hasExpired() && m_windowManager.state() == QProcess::Running) {
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        running = check != None
            && XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                   &format, &items, &after, &data)
                == Success
            && items > 0;
        if (data) {
            XFree(data);
        }
        if (!running) {
            QThread::msleep(10);
        }
    }
    // Openbox announces itself before its event loop runs, and a window mapped in between is never
    // managed, so never shown. A probe window that it frames proves the loop is running.
    const bool managing = running && windowManagerFramesAWindow(display, deadline);
    XCloseDisplay(display);
    if (!running) {
        m_error = u"openbox did not come up: "_s + QString::fromLocal8Bit(m_windowManager.readAll());
    } else if (!managing) {
        m_error = u"openbox came up but framed no window: "_s + QString::fromLocal8Bit(m_windowManager.readAll());
    }
    return managing;
}

bool startOwnDisplayForProcess()
{
    static PrivateXServer server;
    // Room for the largest window a test shows (the settings sheet is 760 × 600), pointer included.
    if (!server.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s }) || !server.startWindowManager()) {
        std::fprintf(stderr, "no display of its own: %s\n", qPrintable(server.errorString()));
        return false;
    }
    qputenv("DISPLAY", server.displayName());
    qunsetenv("XAUTHORITY");
    return true;
}

bool PrivateXServer::startTray()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_displayName));
    environment.remove(u"XAUTHORITY"_s);
    m_tray.setProcessEnvironment(environment);
    m_tray.setProcessChannelMode(QProcess::MergedChannels);
    bindToTest(m_tray);
    m_tray.start(u"trayer"_s,
        { u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--height"_s, u"24"_s, u"--widthtype"_s, u"request"_s,
            u"--SetDockType"_s, u"true"_s });
    if (!m_tray.waitForStarted(startTimeoutMs)) {
        m_error = u"trayer did not start: "_s + m_tray.errorString();
        return false;
    }
    Display *display = XOpenDisplay(m_displayName.constData());
    if (!display) {
        m_error = u"the display went away before the tray came up"_s;
        return false;
    }
    // A tray host owns the selection of the screen's system tray.
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const QDeadlineTimer deadline(startTimeoutMs);
    bool running = false;
    while (!running && !deadline.hasExpired() && m_tray.state() == QProcess::Running) {
        running = XGetSelectionOwner(display, selection) != None;
        if (!running) {
            QThread::msleep(10);
        }
    }
    XCloseDisplay(display);
    if (!running) {
        m_error = u"trayer did not come up: "_s + QString::fromLocal8Bit(m_tray.readAll());
    }
    return running;
}

bool startOwnDesktopForProcess()
{
    static PrivateXServer server;
    if (!server.start() || !server.startWindowManager() || !server.startTray()) {
        std::fprintf(stderr, "no desktop of its own: %s\n", qPrintable(server.errorString()));
        return false;
    }
    qputenv("DISPLAY", server.displayName());
    qunsetenv("XAUTHORITY");
    return true;
}

void PrivateXServer::stop()
{
    if (m_tray.state() != QProcess::NotRunning) {
        m_tray.terminate();
        if (!m_tray.waitForFinished(5000)) {
            m_tray.kill();
            m_tray.waitForFinished(-1);
        }
    }
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(-1);
        }
    }
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        // Ended for certain, so its sockets are gone before the number is started on again.
        m_process.kill();
        m_process.waitForFinished(-1);
    }
}

XTestKeyboard::XTestKeyboard(const QByteArray &displayName)
    : m_display(XOpenDisplay(displayName.constData()))
{
}

XTestKeyboard::~XTestKeyboard()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

quint8 XTestKeyboard::keyCode(quint32 keysym) const
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(m_display, &minCode, &maxCode);
    for (int code = minCode; code <= maxCode; ++code) {
        if (XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, 0) == keysym) {
            return static_cast<quint8>(code);
        }
    }
    return 0;
}

void XTestKeyboard::press(quint32 keysym)
{
    send(keysym, true, true);
}

void XTestKeyboard::release(quint32 keysym)
{
    send(keysym, false, true);
}

void XTestKeyboard::tap(const QList<quint32> &keysyms)
{
    for (const quint32 keysym : keysyms) {
        press(keysym);
    }
    for (auto keysym = keysyms.crbegin(); keysym != keysyms.crend(); ++keysym) {
        release(*keysym);
    }
}

void XTestKeyboard::pressWithoutWaiting(quint32 keysym)
{
    send(keysym, true, false);
}

void XTestKeyboard::waitForServerClockToMoveOn()
{
    const unsigned long now = serverTime();
    const QDeadlineTimer deadline(5000);
    while (serverTime() == now && !deadline.hasExpired()) { }
}

unsigned long XTestKeyboard::serverTime()
{
    if (m_clockWindow == 0) {
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        m_clockWindow = XCreateWindow(m_display, DefaultRootWindow(m_display), -1, -1, 1, 1, 0, CopyFromParent,
            InputOnly, CopyFromParent, CWEventMask, &attributes);
    }
    XChangeProperty(m_display, m_clockWindow, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(m_display, m_clockWindow, PropertyChangeMask, &event);
    return event.xproperty.time;
}

void XTestKeyboard::send(quint32 keysym, bool press, bool wait)
{
    XTestFakeKeyEvent(m_display, keyCode(keysym), press ? True : False, CurrentTime);
    if (wait) {
        XSync(m_display, False);
    } else {
        XFlush(m_display);
    }
}

CompositingManagerSelection::CompositingManagerSelection(const QByteArray &displayName)
    : m_display(XOpenDisplay(displayName.constData()))
{
    if (!m_display) {
        return;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
    const Atom selection = XInternAtom(m_display, name.constData(), False);
    if (XGetSelectionOwner(m_display, selection) != None) {
        return;
    }
    const Window owner = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_display, selection, owner, CurrentTime);
    m_held = XGetSelectionOwner(m_display, selection) == owner;
}

CompositingManagerSelection::~CompositingManagerSelection()
{
    if (m_display) {
        // Closing the connection destroys the owner window, which gives the selection up.
        XCloseDisplay(m_display);
    }
}

ForeignKeyGrab::ForeignKeyGrab(const QByteArray &displayName, quint32 keysym, unsigned int modifiers)
    : m_display(XOpenDisplay(displayName.constData()))
{
    if (!m_display) {
        return;
    }
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0) {
        return;
    }
    static bool refused = false;
    refused = false;
    const XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) {
        refused = true;
        return 0;
    });
    XGrabKey(m_display, code, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    m_held = !refused;
}

ForeignKeyGrab::~ForeignKeyGrab()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

FocusedWitnessWindow::FocusedWitnessWindow(const QByteArray &displayName)
    : m_display(XOpenDisplay(displayName.constData()))
{
    if (!m_display) {
        return;
    }
    const Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(m_display, m_window);
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        XEvent event;
        if (XCheckTypedWindowEvent(m_display, m_window, MapNotify, &event)) {
            // No window manager: the focus is set directly, and stays until the window goes.
            XSetInputFocus(m_display, m_window, RevertToPointerRoot, CurrentTime);
            XSync(m_display, False);
            m_ready = true;
            return;
        }
        QThread::msleep(5);
    }
}

FocusedWitnessWindow::~FocusedWitnessWindow()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

QList<quint32> FocusedWitnessWindow::pressedKeysyms()
{
    readEvents();
    return m_pressed;
}

void FocusedWitnessWindow::readEvents()
{
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress) {
            m_pressed.append(
                static_cast<quint32>(XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(event.xkey.keycode), 0, 0)));
        }
    }
}

void FocusedWitnessWindow::clear()
{
    readEvents();
    m_pressed.clear();
}

} // namespace kestrelune::test
