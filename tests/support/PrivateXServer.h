#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

struct _XDisplay;

namespace kestrelune::test {

// An Xvfb of one test's own, for tests that grab keys or otherwise change what every client of a
// display sees: test classes run in parallel, and the shared display is everyone's.
//
// Its display number is its own from the first start until the object goes, stopped or not. A server
// that picks its number itself takes the lowest free one, so a number given up by a stop would go to
// the next test's server, and the clients of this one would reconnect to that server and press keys
// there. The number is therefore reserved, by a lock that every private server respects, above the
// numbers that servers pick for themselves.
class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    // Starts the server; after a stop, on the same display number. False when it did not come up,
    // with the reason in errorString().
    // `extraArguments` go to Xvfb ("-extension", "XTEST" leaves one out).
    bool start(const QStringList &extraArguments = {});
    // Starts openbox on the server, for tests that need a window manager (the active window, window
    // states, placement). False when it did not come up in time, with the reason in errorString().
    bool startWindowManager();
    // Starts a tray host (trayer) on the server, for tests of the tray icon. False when no tray was
    // announced in time, with the reason in errorString().
    bool startTray();
    // Ends the tray, the window manager and the server and waits until they have gone.
    void stop();

    [[nodiscard]] QString errorString() const { return m_error; }
    // ":N", as DISPLAY takes it.
    [[nodiscard]] QByteArray displayName() const { return m_displayName; }

private:
    bool startOn(int number, const QStringList &arguments);

    QProcess m_process;
    QProcess m_windowManager;
    QProcess m_tray;
    QByteArray m_displayName;
    QString m_error;
    // The open lock file that reserves the display number; -1 before the first start.
    int m_reservation = -1;
};

// The lock that reserves a display number among private servers: its open descriptor, to be closed
// to give the number up, or -1 when another private server holds it (running or stopped).
int reserveDisplayNumber(int number);

// For a test class whose whole executable must run on a display of its own (it changes the
// clipboard or the focus, which the application object reaches only through $DISPLAY): the server
// with a window manager is started before the application object and lives as long as the process.
// False, with the reason on standard error, when it did not come up.
bool startOwnDisplayForProcess();

// The same with a tray host beside the window manager, as the desktop of a user of the tray has.
// One screen: Xvfb's RandR knows a single monitor and Qt does not read Xinerama's screens.
bool startOwnDesktopForProcess();

// Synthetic key presses through XTEST on a connection of its own, each waited for by the server.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const QByteArray &displayName);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }
    // The first key code whose unshifted keysym this is; 0 for none.
    [[nodiscard]] quint8 keyCode(quint32 keysym) const;
    void press(quint32 keysym);
    void release(quint32 keysym);
    // Presses the keys in order, then releases them in reverse order.
    void tap(const QList<quint32> &keysyms);
    // Sends without waiting for the server.
    void pressWithoutWaiting(quint32 keysym);
    // Returns once the server's clock, which counts milliseconds, has moved on: a key sent before has
    // an earlier time than anything the server does after. Runs no event loop.
    void waitForServerClockToMoveOn();

private:
    void send(quint32 keysym, bool press, bool wait);
    [[nodiscard]] unsigned long serverTime();

    ::_XDisplay *m_display = nullptr;
    // Its property changes report the server's time.
    unsigned long m_clockWindow = 0;
};

// Another client's passive grab of one key combination on the root window, as a window manager
// holds its own shortcuts (openbox binds Alt+Escape). The grab lasts as long as the object.
class ForeignKeyGrab {
public:
    // The key of `keysym` with exactly the X modifier mask `modifiers` (ShiftMask, Mod1Mask ...) held.
    ForeignKeyGrab(const QByteArray &displayName, quint32 keysym, unsigned int modifiers);
    ~ForeignKeyGrab();
    ForeignKeyGrab(const ForeignKeyGrab &) = delete;
    ForeignKeyGrab &operator=(const ForeignKeyGrab &) = delete;

    // False when the display could not be opened or the server refused the grab.
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    ::_XDisplay *m_display = nullptr;
    bool m_held = false;
};

// The selection a compositing manager holds on a display (_NET_WM_CM_S<screen>), held for as long as
// the object lives: clients then take the display for one that shows their windows' transparency,
// although nothing composites them.
class CompositingManagerSelection {
public:
    explicit CompositingManagerSelection(const QByteArray &displayName);
    ~CompositingManagerSelection();
    CompositingManagerSelection(const CompositingManagerSelection &) = delete;
    CompositingManagerSelection &operator=(const CompositingManagerSelection &) = delete;

    // False when the display could not be opened or another client holds the selection.
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    ::_XDisplay *m_display = nullptr;
    bool m_held = false;
};

// A window that has the keyboard focus and notes every key press it receives: what the focused
// application of the user would see.
class FocusedWitnessWindow {
public:
    explicit FocusedWitnessWindow(const QByteArray &displayName);
    ~FocusedWitnessWindow();
    FocusedWitnessWindow(const FocusedWitnessWindow &) = delete;
    FocusedWitnessWindow &operator=(const FocusedWitnessWindow &) = delete;

    [[nodiscard]] bool isReady() const { return m_ready; }
    // Reads what has arrived; the unshifted keysyms of the presses received so far.
    [[nodiscard]] QList<quint32> pressedKeysyms();
    void clear();

private:
    void readEvents();

    ::_XDisplay *m_display = nullptr;
    unsigned long m_window = 0;
    bool m_ready = false;
    QList<quint32> m_pressed;
};

} // namespace kestrelune::test
