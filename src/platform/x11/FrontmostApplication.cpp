#include "platform/x11/FrontmostApplication.h"

#include <QFileInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

// After the Qt headers: Xlib defines macros that clash with their names.
#include "platform/x11/XDisplay.h"

namespace kestrelune {
namespace {

struct XFreer {
    void operator()(unsigned char *data) const { XFree(data); }
};

// The first 32-bit item of a window property of this type; nothing when it is absent or of another type.
std::optional<unsigned long> cardinalProperty(Display *display, Window window, const char *name, Atom type)
{
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long itemCount = 0;
    unsigned long bytesAfter = 0;
    unsigned char *raw = nullptr;
    const int status = XGetWindowProperty(
        display, window, property, 0, 1, False, type, &actualType, &actualFormat, &itemCount, &bytesAfter, &raw);
    const std::unique_ptr<unsigned char, XFreer> data(raw);
    if (status != Success || actualType != type || actualFormat != 32 || itemCount < 1 || !data) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    return *reinterpret_cast<const unsigned long *>(data.get());
}

QString windowClassOf(Display *display, Window window)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint) == 0) {
        return {};
    }
    QString windowClass = hint.res_class != nullptr ? QString::fromLocal8Bit(hint.res_class) : QString();
    XFree(hint.res_name);
    XFree(hint.res_class);
    return windowClass;
}

// A window that went away between the two reads is no reason to end the process.
int ignoreErrors(Display * /*display*/, XErrorEvent * /*event*/)
{
    return 0;
}

} // namespace

std::optional<RunningApplication> frontmostApplication(const std::optional<QByteArray> &displayName)
{
    const x11::DisplayPointer display = x11::openDisplay(displayName);
    if (!display) {
        return std::nullopt;
    }
    const auto previousHandler = XSetErrorHandler(ignoreErrors);
    std::optional<RunningApplication> application;
    const auto window
        = cardinalProperty(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (window && *window != None) {
        RunningApplication found;
        found.window = quint32(*window);
        found.windowClass = windowClassOf(display.get(), *window);
        if (const auto pid = cardinalProperty(display.get(), *window, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0) {
            found.processIdentifier = qint64(*pid);
            found.executablePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(*pid)).symLinkTarget();
        }
        application = std::move(found);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return application;
}

} // namespace kestrelune
