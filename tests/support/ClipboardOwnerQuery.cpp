/*
 * Looks at the clipboard and at processes from outside the code under test. clipboardAs() reads
 * the content through xclip, while ClipboardOwnerQuery asks the X server over its own connection.
 * Check isOpen() before asking for the owner: a failed connection leaves the atom at XCB_NONE.
 */
#include "support/ClipboardOwnerQuery.h"

#include "support/PasteTargetProcess.h"

#include <QFile>
#include <QScopeGuard>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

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
    // The name in parentheses may itself contain ')', so the last one ends it: in "42 (a) b) Z 1"
    // the state letter is two characters further on. Z is a zombie, which keeps its /proc entry
    // until reaped.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) == "Z";
}

ClipboardOwnerQuery::ClipboardOwnerQuery()
    : m_connection(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(m_connection.get()) != 0) {
        return;
    }
    m_clipboard = x11::internAtom(m_connection.get(), "CLIPBOARD");
}

quint32 ClipboardOwnerQuery::owner() const
{
    return x11::selectionOwner(m_connection.get(), m_clipboard);
}

std::optional<pid_t> ClipboardOwnerQuery::ownerProcess() const
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        m_connection.get(), 0, owner(), x11::internAtom(m_connection.get(), "_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection.get(), cookie, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    const auto free = qScopeGuard([reply] { std::free(reply); });
    // A window without the property still gets a reply, with format 0, so it is caught here and
    // not by the null check.
    if (reply->format != 32 || xcb_get_property_value_length(reply) != 4) {
        return std::nullopt;
    }
    return pid_t(*static_cast<const quint32 *>(xcb_get_property_value(reply)));
}

} // namespace kestrelune::test
