#pragma once

#include <QtGlobal>

// Xlib's own name for a display, declared here so this header needs no Xlib include.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier)

namespace kestrelune::x11 {

// A connection of this process's own to the X server. Xlib ends the process on a broken connection
// unless told otherwise, and its handlers are global: while this lives, a broken connection only
// sets `lost`, and late failures of its requests are ignored. Closes the display when it goes.
struct OwnConnection {
    ::_XDisplay *display = nullptr;
    bool lost = false;

    explicit OwnConnection(::_XDisplay *opened);
    ~OwnConnection();
    OwnConnection(const OwnConnection &) = delete;
    OwnConnection &operator=(const OwnConnection &) = delete;
};

// Which key a keysym names as an x11modifier bit (X11KeyboardTap.h); 0 for any other key.
[[nodiscard]] quint8 modifierOfKeysym(unsigned long keysym);

} // namespace kestrelune::x11
