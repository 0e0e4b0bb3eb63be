#include "support/ClipboardOwnerQuery.h"

#include "support/PasteTargetProcess.h"

#include <QFile>
#include <QScopeGuard>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

xcb_atom_t internAtom(xcb_connection_t *connection, std::string_view name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, quint16(name.size()), name.data());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

QByteArray clipboardAs(const QString &target)
{
    return runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, target });
}

bool processHasEnded(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) == "Z";
}

ClipboardOwnerQuery::ClipboardOwnerQuery()
    : m_connection(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(m_connection.get()) != 0) {
        return;
    }
    m_clipboard = internAtom(m_connection.get(), "CLIPBOARD");
}

quint32 ClipboardOwnerQuery::owner() const
{
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(m_connection.get(), m_clipboard);
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(m_connection.get(), cookie, nullptr);
    if (reply == nullptr) {
        return XCB_NONE;
    }
    const quint32 window = reply->owner;
    std::free(reply);
    return window;
}

std::optional<pid_t> ClipboardOwnerQuery::ownerProcess() const
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        m_connection.get(), 0, owner(), internAtom(m_connection.get(), "_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection.get(), cookie, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    const auto free = qScopeGuard([reply] { std::free(reply); });
    if (reply->format != 32 || xcb_get_property_value_length(reply) != 4) {
        return std::nullopt;
    }
    return pid_t(*static_cast<const quint32 *>(xcb_get_property_value(reply)));
}

} // namespace kestrelune::test
