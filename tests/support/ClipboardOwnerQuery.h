#pragma once

#include <QByteArray>
#include <QString>

#include "platform/x11/XcbQueries.h"

#include <xcb/xcb.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string_view>

namespace kestrelune::test {

struct XcbDisconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using OwnXcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// What the clipboard serves as the target, read by xclip as another client would.
QByteArray clipboardAs(const QString &target);

// Whether the process (a keeper, say) is gone, or ended and not yet reaped by whoever took it over.
bool processHasEnded(pid_t pid);

// The clipboard's owner as the server has it, asked on a connection of the test's own: asking runs
// none of this process's events.
class ClipboardOwnerQuery {
public:
    ClipboardOwnerQuery();

    [[nodiscard]] bool isOpen() const { return m_clipboard != XCB_NONE; }
    [[nodiscard]] quint32 owner() const;
    // The process the owner's window names (_NET_WM_PID); none when it names none.
    [[nodiscard]] std::optional<pid_t> ownerProcess() const;

private:
    OwnXcbConnection m_connection;
    xcb_atom_t m_clipboard = XCB_NONE;
};

} // namespace kestrelune::test
