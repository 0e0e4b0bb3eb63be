#include "platform/x11/ClipboardKeeper.h"

#include "platform/x11/ClipboardKeeperStream.h"
#include "platform/x11/XcbQueries.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune::x11 {

namespace {

using namespace clipboardkeeper;

QByteArray streamOf(const ClipboardKeeper::Formats &formats)
{
    QByteArray stream;
    for (const auto &[format, data] : formats) {
        const QByteArray name = format.toUtf8();
        if (name.isEmpty() || quint64(name.size()) > maxNameLength) {
            continue;
        }
        const auto nameLength = NameLength(name.size());
        const auto dataLength = DataLength(data.size());
        stream.append(reinterpret_cast<const char *>(&nameLength), sizeof nameLength);
        stream.append(name);
        stream.append(reinterpret_cast<const char *>(&dataLength), sizeof dataLength);
        stream.append(data);
    }
    return stream;
}

// The keeper runs in a session of its own and is no child of this process: it outlives it, and
// nothing here waits for its end. `socket` becomes its standard input and output.
bool startDetached(const QList<QByteArray> &arguments, int socket)
{
    // Made before the fork: in a process with threads, the child may only make async-signal-safe calls.
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.constData()));
    }
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        setsid();
        if (fork() != 0) {
            _exit(0);
        }
        sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        dup2(socket, STDIN_FILENO);
        dup2(socket, STDOUT_FILENO);
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execv(argv.front(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool waitFor(int socket, short events, const QDeadlineTimer &deadline)
{
    pollfd watched { socket, events, 0 };
    for (;;) {
        const int ready = poll(&watched, 1, int(deadline.remainingTime()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// The keeper reads a large content for as long as it takes on a busy machine; only one that has taken
// nothing for the whole limit is given up.
bool sendAll(int socket, const QByteArray &bytes, std::chrono::milliseconds quietLimit)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(socket, POLLOUT, QDeadlineTimer(quietLimit))) {
            return false;
        }
        // A keeper that has gone must not end this process with SIGPIPE.
        const ssize_t written
            = send(socket, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        sent += std::max<qsizetype>(written, 0);
    }
    return true;
}

bool keeperOwnsClipboard(int socket, const QDeadlineTimer &deadline)
{
    char said = 0;
    return waitFor(socket, POLLIN, deadline) && recv(socket, &said, 1, MSG_DONTWAIT) == 1 && said == ownsClipboard;
}

} // namespace

ClipboardKeeper::HandOver ClipboardKeeper::handOver(const Formats &formats)
{
    const auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 != nullptr ? x11->connection() : nullptr;
    Display *display = x11 != nullptr ? x11->display() : nullptr;
    // Formats without a byte of data are nothing to keep, and the keeper refuses them.
    const bool holdsData = std::ranges::any_of(formats, [](const auto &format) { return !format.second.isEmpty(); });
    if (connection == nullptr || display == nullptr || !holdsData) {
        return HandOver::notNeeded;
    }
    // Asked of the server: Qt may not yet have handled another client's taking the clipboard.
    const xcb_window_t owner = selectionOwner(connection, internAtom(connection, "CLIPBOARD"));
    const xcb_setup_t *setup = xcb_get_setup(connection);
    if (owner == XCB_NONE || (owner & ~setup->resource_id_mask) != setup->resource_id_base) {
        return HandOver::notNeeded;
    }
    if (selectionOwner(connection, internAtom(connection, "CLIPBOARD_MANAGER")) != XCB_NONE) {
        return HandOver::notNeeded;
    }
    const QString program = QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(programName);
    if (!QFileInfo(program).isExecutable()) {
        return HandOver::failed;
    }
    int sockets[2] = { -1, -1 };
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return HandOver::failed;
    }
    const bool started = startDetached(
        { QFile::encodeName(program), QByteArray(DisplayString(display)), QByteArray::number(owner) }, sockets[1]);
    close(sockets[1]);
    bool kept = started && sendAll(sockets[0], streamOf(formats), takeOverLimit);
    if (kept) {
        shutdown(sockets[0], SHUT_WR);
        kept = keeperOwnsClipboard(sockets[0], QDeadlineTimer(takeOverLimit));
    }
    close(sockets[0]);
    return kept ? HandOver::kept : HandOver::failed;
}

} // namespace kestrelune::x11
