#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrelune {

// The application whose window has the focus, as the window manager announces it. Only the window
// is always known: a client that does not publish its process leaves the process fields empty.
struct RunningApplication {
    // The active top-level window.
    quint32 window = 0;
    std::optional<qint64> processIdentifier;
    // The process's program, empty when the process is unknown or not ours to read.
    QString executablePath;
    // The class part of the window's WM_CLASS ("firefox", "Gedit").
    QString windowClass;

    bool operator==(const RunningApplication &) const = default;
};

// The window named by the root window's _NET_ACTIVE_WINDOW, with its _NET_WM_PID, that process's
// executable and the window's class. Nothing without an X11 display, without a window manager that
// publishes the active window, or while no window is active. Opens a connection of its own for the
// call. Main thread: it swaps Xlib's process-wide error handler for the call. Without a display name,
// $DISPLAY's.
[[nodiscard]] std::optional<RunningApplication> frontmostApplication(
    const std::optional<QByteArray> &displayName = std::nullopt);

} // namespace kestrelune
