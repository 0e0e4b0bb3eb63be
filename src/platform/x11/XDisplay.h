#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

#include <X11/Xlib.h>

namespace kestrelune::x11 {

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// A short-lived connection of the caller's own, closed on every way out of the call.
using DisplayPointer = std::unique_ptr<Display, DisplayCloser>;

// The named display, or the environment's when none is named; empty when it cannot be reached.
inline DisplayPointer openDisplay(const std::optional<QByteArray> &displayName)
{
    return DisplayPointer(XOpenDisplay(displayName ? displayName->constData() : nullptr));
}

[[nodiscard]] inline bool hasExtension(Display *display, const char *name)
{
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    return XQueryExtension(display, name, &opcode, &firstEvent, &firstError) != False;
}

} // namespace kestrelune::x11
