/*
 * Asks the X server which windows the desktop holds and what each one is, over a connection that
 * the object opens lazily and keeps between calls. Both queries first go through connection(),
 * which also fills in the root window and the atoms that the requests need. They then read window
 * ids from root properties and hand them to describe(), which turns ids into records. The helpers
 * above the class check a reply's type and format before reading it, so a missing or odd property
 * becomes an empty value instead of an error.
 */
#include "platform/x11/DesktopWindows.h"

#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kestrelune {
namespace {

// XCB allocates replies with malloc, so they go back through free, not delete.
template <typename Reply> struct ReplyFreer {
    void operator()(Reply *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, ReplyFreer<Reply>>;

// A reply whose request failed (the window is gone) comes back empty; its error is dropped.
ReplyPointer<xcb_get_property_reply_t> propertyReply(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    // Taking the error here keeps it out of the connection's event queue, which nothing in this
    // class reads.
    xcb_generic_error_t *error = nullptr;
    ReplyPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    return reply;
}

// The length counts 4-byte units, so the default of 1024 asks for at most 4096 bytes; a longer
// value is cut there.
xcb_get_property_cookie_t requestProperty(
    xcb_connection_t *connection, quint32 window, xcb_atom_t property, xcb_atom_t type, quint32 longLength = 1024)
{
    return xcb_get_property(connection, 0, window, property, type, 0, longLength);
}

// Reads the first item of a 32-bit property, for window ids as well as for numbers. A property of
// another type comes back with its real type and no data, and an absent one with no type, so both
// checks are needed before the value is touched.
std::optional<quint32> cardinalOf(const xcb_get_property_reply_t *reply, xcb_atom_t type)
{
    if (reply == nullptr || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
        return std::nullopt;
    }
    return *static_cast<const quint32 *>(xcb_get_property_value(reply));
}

QList<quint32> windowsOf(const xcb_get_property_reply_t *reply)
{
    QList<quint32> windows;
    if (reply == nullptr || reply->type != XCB_ATOM_WINDOW || reply->format != 32) {
        return windows;
    }
    const auto *items = static_cast<const quint32 *>(xcb_get_property_value(reply));
    // The length is in bytes and XCB packs 32-bit items into 4 bytes each, unlike Xlib's longs: 12
    // bytes are 3 windows.
    const int count = xcb_get_property_value_length(reply) / 4;
    windows.reserve(count);
    for (int i = 0; i < count; ++i) {
        windows.append(items[i]);
    }
    return windows;
}

// An absent property has format 0 and so gives an empty array, as does one of 16-bit or 32-bit
// items.
QByteArray bytesOf(const xcb_get_property_reply_t *reply)
{
    if (reply == nullptr || reply->format != 8) {
        return {};
    }
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

// WM_CLASS holds the instance name and the class name, each ended by a NUL.
QString classOf(const xcb_get_property_reply_t *reply)
{
    // "slack\0Slack\0" splits into "slack", "Slack" and an empty last part, so part 1 is the
    // class; a value without any NUL has a single part and gives an empty class.
    const QList<QByteArray> parts = bytesOf(reply).split('\0');
    return parts.size() >= 2 ? QString::fromLocal8Bit(parts.at(1)) : QString();
}

QString executableNameOf(qint64 pid)
{
    std::array<char, 4096> target {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink writes no terminating NUL, so the returned length alone says where the path ends.
    // It fails for a process that has ended or that this user may not inspect, which leaves the
    // name empty.
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
    if (length <= 0) {
        return {};
    }
    const QByteArray path(target.data(), length);
    // "/usr/bin/slack" gives "slack"; without a slash lastIndexOf returns -1, and the whole text
    // is kept.
    return QString::fromLocal8Bit(path.mid(path.lastIndexOf('/') + 1));
}

} // namespace

// The fields are filled by position in connection(), so their order must match the list of names
// there.
struct DesktopWindows::Atoms {
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
};

DesktopWindows::DesktopWindows(std::optional<QByteArray> displayName)
    : m_displayName(std::move(displayName))
{
}

DesktopWindows::~DesktopWindows()
{
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
}

// Returns the live connection, replacing one that has broken, or null when the display cannot be
// reached. Atoms and the root window belong to one server session, so both are looked up afresh
// with each new connection. Callers must come through here before using m_root or m_atoms.
xcb_connection_t *DesktopWindows::connection()
{
    if (m_connection != nullptr && xcb_connection_has_error(m_connection) == 0) {
        return m_connection;
    }
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(m_displayName ? m_displayName->constData() : nullptr, &screenNumber);
    // A failed connection is still an object that must be released.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator starts at screen 0, so a display name such as ":0.1" takes one step to reach
    // its root window.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    m_root = screens.data->root;

    constexpr std::array names { "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",
        "_NET_WM_NAME", "UTF8_STRING" };
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies {};
    // All names are sent before any answer is read, so the six lookups cost one round trip.
    for (std::size_t i = 0; i < names.size(); ++i) {
        cookies[i] = xcb_intern_atom(connection, 0, quint16(std::strlen(names[i])), names[i]);
    }
    std::array<xcb_atom_t, names.size()> atoms {};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ReplyPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t { XCB_ATOM_NONE };
    }
    m_atoms = std::make_unique<Atoms>(Atoms { atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5] });
    // Stored last, once the root and the atoms are in place, so that a failed attempt leaves the
    // member null and the next call tries again.
    m_connection = connection;
    return m_connection;
}

std::optional<DesktopWindow> DesktopWindows::activeWindow()
{
    xcb_connection_t *connection = this->connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const auto reply
        = propertyReply(connection, requestProperty(connection, m_root, m_atoms->activeWindow, XCB_ATOM_WINDOW, 1));
    const auto window = cardinalOf(reply.get(), XCB_ATOM_WINDOW);
    // Window managers may announce "no active window" as window 0 instead of removing the
    // property.
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return describe({ *window }).value(0);
}

std::optional<QList<DesktopWindow>> DesktopWindows::clientWindows()
{
    xcb_connection_t *connection = this->connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    // Both lists are requested together, so falling back to the plain one needs no second wait.
    const auto stackingCookie
        = requestProperty(connection, m_root, m_atoms->clientListStacking, XCB_ATOM_WINDOW, 1U << 16);
    const auto listCookie = requestProperty(connection, m_root, m_atoms->clientList, XCB_ATOM_WINDOW, 1U << 16);
    const auto stacking = propertyReply(connection, stackingCookie);
    const auto list = propertyReply(connection, listCookie);
    QList<quint32> windows = windowsOf(stacking.get());
    if (windows.isEmpty()) {
        // A list that is published but empty is a valid answer and gives an empty result; a
        // missing one means that nobody publishes it and gives nothing.
        if (!list || list->type != XCB_ATOM_WINDOW) {
            return std::nullopt;
        }
        windows = windowsOf(list.get());
    } else {
        // The stacking list runs from the bottom up.
        std::reverse(windows.begin(), windows.end());
    }
    return describe(windows);
}

// Returns one record per id, in the order given. A window that has gone by now keeps its place
// with its id, an empty class and title, no size and isViewable false. Needs the connection that
// connection() has just checked.
QList<DesktopWindow> DesktopWindows::describe(const QList<quint32> &windows)
{
    struct Pending {
        xcb_get_property_cookie_t pid;
        xcb_get_property_cookie_t wmClass;
        xcb_get_property_cookie_t netName;
        xcb_get_property_cookie_t name;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    xcb_connection_t *connection = m_connection;
    // Every request goes out before the first answer is awaited: one round trip for the whole list.
    std::vector<Pending> pending;
    pending.reserve(std::size_t(windows.size()));
    for (const quint32 window : windows) {
        pending.push_back({ requestProperty(connection, window, m_atoms->wmPid, XCB_ATOM_CARDINAL, 1),
            requestProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
            requestProperty(connection, window, m_atoms->wmName, m_atoms->utf8String),
            requestProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING),
            xcb_get_window_attributes(connection, window), xcb_get_geometry(connection, window) });
    }
    // Windows of one process share a lookup: three windows of one browser read its /proc link
    // once.
    QHash<qint64, QString> executables;
    QList<DesktopWindow> described;
    described.reserve(windows.size());
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const Pending &requests = pending[std::size_t(i)];
        DesktopWindow window;
        window.window = windows.at(i);
        const auto pid = propertyReply(connection, requests.pid);
        if (const auto value = cardinalOf(pid.get(), XCB_ATOM_CARDINAL); value && *value > 0) {
            window.processIdentifier = qint64(*value);
            const auto known = executables.constFind(*window.processIdentifier);
            window.executableName = known != executables.cend()
                ? *known
                : *executables.insert(*window.processIdentifier, executableNameOf(*window.processIdentifier));
        }
        window.windowClass = classOf(propertyReply(connection, requests.wmClass).get());
        const QByteArray netName = bytesOf(propertyReply(connection, requests.netName).get());
        const QByteArray name = bytesOf(propertyReply(connection, requests.name).get());
        // The older WM_NAME is requested as STRING, which is Latin-1, while _NET_WM_NAME is UTF-8;
        // each needs its own decoding.
        window.title = netName.isEmpty() ? QString::fromLatin1(name) : QString::fromUtf8(netName);

        xcb_generic_error_t *error = nullptr;
        const ReplyPointer<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, requests.attributes, &error));
        // The pointer is used again for the geometry request, so it is cleared as it is freed;
        // otherwise the second free could meet the same error.
        std::free(std::exchange(error, nullptr));
        // Viewable means that the window and all its ancestors are mapped; a mapped window inside
        // an unmapped parent does not count.
        window.isViewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        const ReplyPointer<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, requests.geometry, &error));
        std::free(error);
        if (geometry) {
            window.width = geometry->width;
            window.height = geometry->height;
        }
        described.append(std::move(window));
    }
    return described;
}

} // namespace kestrelune
