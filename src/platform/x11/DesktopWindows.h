#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace kestrelune {

// One top-level window of the desktop as the window manager lists it.
struct DesktopWindow {
    quint32 window = 0;
    // From _NET_WM_PID; absent when the client does not publish it.
    std::optional<qint64> processIdentifier;
    // The file name of the process's program ("slack", "firefox-esr"); empty when unknown or not ours
    // to read.
    QString executableName;
    // The class part of WM_CLASS ("Slack", "firefox").
    QString windowClass;
    // _NET_WM_NAME, else WM_NAME. Read to recognise an application's state, never to be logged.
    QString title;
    // Mapped and viewable: on screen, not minimised or on another desktop.
    bool isViewable = false;
    int width = 0;
    int height = 0;

    bool operator==(const DesktopWindow &) const = default;
};

// The EWMH window lists of one X11 display (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING or
// _NET_CLIENT_LIST, _NET_WM_PID, _NET_WM_NAME), over an XCB connection of its own that is opened at
// first need and again after it broke. XCB reports a window that went away as a failed reply, so no
// process-wide error handler is touched and any thread may use it, one at a time. Without a display,
// or under a window manager that does not publish the lists (Wayland's XWayland without an X11
// window manager), the queries give nothing.
class DesktopWindows {
public:
    // Without a display name, $DISPLAY's.
    explicit DesktopWindows(std::optional<QByteArray> displayName = std::nullopt);
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows &) = delete;
    DesktopWindows &operator=(const DesktopWindows &) = delete;

    // The window named by _NET_ACTIVE_WINDOW; nothing while none is active.
    [[nodiscard]] std::optional<DesktopWindow> activeWindow();
    // Every managed top-level window, the topmost first when the manager publishes the stacking order.
    [[nodiscard]] std::optional<QList<DesktopWindow>> clientWindows();

private:
    struct Atoms;

    [[nodiscard]] xcb_connection_t *connection();
    [[nodiscard]] QList<DesktopWindow> describe(const QList<quint32> &windows);

    const std::optional<QByteArray> m_displayName;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    std::unique_ptr<Atoms> m_atoms;
};

} // namespace kestrelune
