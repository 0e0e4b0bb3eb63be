#pragma once

#include <QGuiApplication>
#include <QLatin1String>
#include <QStringView>

namespace kestrelune {

// Whether the windows are X11 windows (an X11 session or XWayland), the only case in which the
// window-manager requests of the X11 layer reach anything.
[[nodiscard]] inline bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Whether a window can keep itself out of screen sharing. No Linux display server lets it: any X11
// client may read every window, and a Wayland screencast carries whatever the compositor draws.
[[nodiscard]] inline bool canHideWindowsFromScreenShare()
{
    return false;
}

// What the screen-sharing controls say where windows cannot be hidden: the tooltip, and the reason a
// control's subtitle gives instead of its promise.
inline constexpr QStringView screenShareHidingUnavailable { u"Not available on Linux" };
inline constexpr QStringView screenShareHidingUnavailableReason {
    u"Not available on Linux: apps that share your screen can see Kestrelune"
};

} // namespace kestrelune
