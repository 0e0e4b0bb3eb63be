#pragma once

#include <xcb/xcb.h>

#include <string_view>

namespace kestrelune::x11 {

// The atom of the name, made if the server had none; XCB_NONE when the server does not answer.
[[nodiscard]] xcb_atom_t internAtom(xcb_connection_t *connection, std::string_view name);

// The window that owns the selection; XCB_NONE when none does or the server does not answer.
[[nodiscard]] xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection);

} // namespace kestrelune::x11
