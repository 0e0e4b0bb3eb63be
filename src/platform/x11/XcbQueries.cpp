/*
 * Blocking one-question lookups over XCB: each sends its request, waits for the reply and copies
 * one value out before freeing it.
 */
#include "platform/x11/XcbQueries.h"

#include <QtGlobal>

#include <cstdlib>

namespace kestrelune::x11 {

xcb_atom_t internAtom(xcb_connection_t *connection, std::string_view name)
{
    // The length travels with the pointer, so the name needs no terminating null.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, quint16(name.size()), name.data());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, selection);
    // The null error argument makes XCB discard any error, leaving a null reply as the only sign
    // of failure.
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_NONE;
    }
    const xcb_window_t owner = reply->owner;
    // XCB allocates replies with malloc and the caller owns them, hence free, not delete.
    std::free(reply);
    return owner;
}

} // namespace kestrelune::x11
