#pragma once

#include <QGuiApplication>
#include <QLatin1String>

namespace kestrelune {

// Whether the windows are X11 windows (an X11 session or XWayland), the only case in which the
// window-manager requests of the X11 layer reach anything.
[[nodiscard]] inline bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace kestrelune
