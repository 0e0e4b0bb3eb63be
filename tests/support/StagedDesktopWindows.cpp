#include "support/StagedDesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace kestrelune::test {
namespace {

void setWindows(Display *display, const char *name, const std::vector<long> &windows)
{
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), XA_WINDOW, 32,
        PropModeReplace, reinterpret_cast<const unsigned char *>(windows.data()), int(windows.size()));
}

} // namespace

StagedDesktopWindows::StagedDesktopWindows(const QByteArray &displayName)
    : m_display(XOpenDisplay(displayName.constData()))
{
}

StagedDesktopWindows::~StagedDesktopWindows()
{
    if (m_display != nullptr) {
        clear();
        XCloseDisplay(m_display);
    }
}

quint32 StagedDesktopWindows::add(const Window &spec)
{
    const ::Window window = XCreateSimpleWindow(
        m_display, DefaultRootWindow(m_display), 0, 0, unsigned(spec.width), unsigned(spec.height), 0, 0, 0);
    if (!spec.windowClass.isEmpty()) {
        QByteArray instance = spec.windowClass.toLower().toLocal8Bit();
        QByteArray windowClass = spec.windowClass.toLocal8Bit();
        XClassHint hint { instance.data(), windowClass.data() };
        XSetClassHint(m_display, window, &hint);
    }
    if (!spec.title.isEmpty()) {
        const QByteArray title = spec.title.toUtf8();
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
            XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
            reinterpret_cast<const unsigned char *>(title.constData()), int(title.size()));
    }
    if (spec.pid) {
        const long pid = long(*spec.pid);
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
    }
    if (spec.mapped) {
        XMapWindow(m_display, window);
    }
    m_stacking.append(quint32(window));
    publish();
    return quint32(window);
}

void StagedDesktopWindows::activate(quint32 window)
{
    const long active = long(window);
    XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&active), 1);
    XSync(m_display, False);
}

void StagedDesktopWindows::remove(quint32 window)
{
    m_stacking.removeAll(window);
    XDestroyWindow(m_display, window);
    publish();
}

void StagedDesktopWindows::clear()
{
    for (const quint32 window : std::as_const(m_stacking)) {
        XDestroyWindow(m_display, window);
    }
    m_stacking.clear();
    for (const char *name : { "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW" }) {
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, name, False));
    }
    XSync(m_display, False);
}

void StagedDesktopWindows::publish()
{
    const std::vector<long> stacking(m_stacking.begin(), m_stacking.end());
    setWindows(m_display, "_NET_CLIENT_LIST_STACKING", stacking);
    setWindows(m_display, "_NET_CLIENT_LIST", stacking);
    XSync(m_display, False);
}

} // namespace kestrelune::test
