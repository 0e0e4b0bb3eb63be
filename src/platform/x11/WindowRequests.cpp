#include "platform/x11/WindowRequests.h"

#include <array>

#include <X11/Xatom.h>

// After the Qt headers: Xlib defines macros that clash with their names.
#include "platform/x11/XDisplay.h"

namespace kestrelune {
namespace {

using x11::DisplayPointer;
using x11::openDisplay;

// The way EWMH asks the window manager to change a client window.
void sendToRoot(Display *display, Window window, const char *messageType, const std::array<long, 5> &data)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, messageType, False);
    event.xclient.format = 32;
    for (std::size_t index = 0; index < data.size(); ++index) {
        event.xclient.data.l[index] = data[index];
    }
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

constexpr long sourceIsPager = 2;
constexpr long addState = 1;

} // namespace

bool activateWindow(quint32 window, const std::optional<QByteArray> &displayName)
{
    const DisplayPointer display = openDisplay(displayName);
    if (!display || window == 0) {
        return false;
    }
    if (XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", True) == None) {
        return false;
    }
    sendToRoot(display.get(), window, "_NET_ACTIVE_WINDOW", { sourceIsPager, CurrentTime, 0, 0, 0 });
    XSync(display.get(), False);
    return true;
}

bool showOnAllWorkspaces(quint32 window, const std::optional<QByteArray> &displayName)
{
    const DisplayPointer display = openDisplay(displayName);
    if (!display || window == 0) {
        return false;
    }
    Display *raw = display.get();
    const Atom states[] = { XInternAtom(raw, "_NET_WM_STATE_STICKY", False),
        XInternAtom(raw, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom(raw, "_NET_WM_STATE_SKIP_PAGER", False) };
    // 0xFFFFFFFF: every desktop, for window managers that go by the desktop number.
    const long allDesktops = long(0xFFFFFFFFUL);
    XWindowAttributes attributes {};
    const bool mapped = XGetWindowAttributes(raw, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
    if (mapped) {
        // A managed window's state is the window manager's: it is asked to change it.
        sendToRoot(raw, window, "_NET_WM_STATE", { addState, long(states[0]), long(states[1]), sourceIsPager, 0 });
        sendToRoot(raw, window, "_NET_WM_STATE", { addState, long(states[2]), 0, sourceIsPager, 0 });
        sendToRoot(raw, window, "_NET_WM_DESKTOP", { allDesktops, sourceIsPager, 0, 0, 0 });
    } else {
        // Before mapping, the client sets the properties the window manager reads when it maps it.
        XChangeProperty(raw, window, XInternAtom(raw, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
            reinterpret_cast<const unsigned char *>(states), 3);
        XChangeProperty(raw, window, XInternAtom(raw, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(&allDesktops), 1);
    }
    XSync(raw, False);
    return true;
}

bool hasCompositingManager(const std::optional<QByteArray> &displayName)
{
    const DisplayPointer display = openDisplay(displayName);
    if (!display) {
        return false;
    }
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display.get()));
    return XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection.constData(), False)) != None;
}

} // namespace kestrelune
