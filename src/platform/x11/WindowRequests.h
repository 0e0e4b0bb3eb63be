#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace kestrelune {

// Requests to the window manager (EWMH client messages to the root window), each on a connection of
// its own that is flushed before the call returns. Main thread. Without a display name, $DISPLAY's.

// Asks for the window to be raised and given the keyboard focus (_NET_ACTIVE_WINDOW), announced as a
// pager's request so that focus-stealing prevention lets it through: the user chose the window when
// they began dictating into it. False without a display or a window manager that supports it.
bool activateWindow(quint32 window, const std::optional<QByteArray> &displayName = std::nullopt);

// Puts the window on every workspace (_NET_WM_STATE_STICKY) and keeps it out of the taskbar and
// pager: asked of the window manager for a mapped window, set on the window before it is mapped. False
// without a display.
bool showOnAllWorkspaces(quint32 window, const std::optional<QByteArray> &displayName = std::nullopt);

// Whether a compositing manager runs on the display's default screen: without one, the transparent
// parts of a window are drawn black.
[[nodiscard]] bool hasCompositingManager(const std::optional<QByteArray> &displayName = std::nullopt);

} // namespace kestrelune
