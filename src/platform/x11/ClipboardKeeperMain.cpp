// The clipboard keeper: holds the clipboard content the application held for the user once the
// application has ended, on an X11 desktop where no clipboard manager takes it over. A selection's
// content lives in its owner, so without this it would end with the application. Xlib only.
//
// Usage: kestrelune-clipboard-keeper DISPLAY OWNER-WINDOW, with the content on standard input
// (ClipboardKeeperStream.h). It takes the clipboard only from that window, once it has read it all,
// says so on standard output, and ends when another client takes the clipboard or the display goes.

#include "platform/x11/ClipboardKeeperStream.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kestrelune::x11::clipboardkeeper;

struct Format {
    std::string_view name;
    std::string_view data;
};

// What the keeper answers a request for `target` with.
struct Offer {
    Atom target = None;
    Atom type = None;
    std::string_view data;
};

bool readAll(int fd, std::string &into)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        into.append(chunk, std::size_t(got));
    }
}

template <typename Number> bool take(std::string_view &from, Number &number)
{
    if (from.size() < sizeof number) {
        return false;
    }
    std::memcpy(&number, from.data(), sizeof number);
    from.remove_prefix(sizeof number);
    return true;
}

bool parseFormats(std::string_view stream, std::vector<Format> &formats)
{
    while (!stream.empty()) {
        NameLength nameLength = 0;
        DataLength dataLength = 0;
        if (!take(stream, nameLength) || nameLength == 0 || nameLength > maxNameLength || stream.size() < nameLength) {
            return false;
        }
        const std::string_view name = stream.substr(0, nameLength);
        stream.remove_prefix(nameLength);
        if (!take(stream, dataLength) || stream.size() < dataLength) {
            return false;
        }
        formats.push_back({ name, stream.substr(0, std::size_t(dataLength)) });
        stream.remove_prefix(std::size_t(dataLength));
    }
    return true;
}

// STRING is Latin-1: characters beyond it become '?', as for any text that does not fit.
std::string latin1FromUtf8(std::string_view utf8)
{
    std::string latin1;
    latin1.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (length == 2 && i + 1 < utf8.size() && lead <= 0xC3) {
            latin1.push_back(char(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
        } else {
            latin1.push_back(length == 1 ? char(lead) : '?');
        }
        i += length;
    }
    return latin1;
}

[[noreturn]] int connectionLost(Display *)
{
    std::_Exit(0);
}

// A requestor that has gone before its answer is no reason to end.
int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// The property the answer to `request` was put in; None when the keeper has nothing for it.
Atom fillProperty(
    Display *display, const XSelectionRequestEvent &request, const std::vector<Offer> &offers, Time ownedSince)
{
    // Asked of an earlier owner.
    if (request.time != CurrentTime && request.time < ownedSince) {
        return None;
    }
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom timestamp = XInternAtom(display, "TIMESTAMP", False);
    // Requestors from before the convention name no property: the target is the property then.
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
        std::vector<Atom> list { targets, timestamp };
        for (const Offer &offer : offers) {
            list.push_back(offer.target);
        }
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(list.data()), int(list.size()));
        return property;
    }
    if (request.target == timestamp) {
        const long time = long(ownedSince);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(&time), 1);
        return property;
    }
    for (const Offer &offer : offers) {
        if (offer.target == request.target) {
            XChangeProperty(display, request.requestor, property, offer.type, 8, PropModeReplace,
                reinterpret_cast<const unsigned char *>(offer.data.data()), int(offer.data.size()));
            return property;
        }
    }
    return None;
}

void answer(Display *display, const XSelectionRequestEvent &request, const std::vector<Offer> &offers, Time ownedSince)
{
    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = fillProperty(display, request, offers, ownedSince);
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XFlush(display);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        return 2;
    }
    // The application may have stopped listening by the time this says it owns the clipboard.
    std::signal(SIGPIPE, SIG_IGN);
    std::string stream;
    std::vector<Format> formats;
    if (!readAll(STDIN_FILENO, stream) || !parseFormats(stream, formats)) {
        return 1;
    }
    Display *display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        return 1;
    }
    XSetIOErrorHandler(connectionLost);
    XSetErrorHandler(ignoreError);
    const Window owner = std::strtoul(argv[2], nullptr, 10);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);

    // Without INCR transfers, a format larger than one request carries is not offered: a requestor
    // would get nothing for it.
    const long requestUnits
        = XExtendedMaxRequestSize(display) != 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    const std::size_t maxDataSize = std::size_t(requestUnits) * 4 - 64;
    std::string latin1;
    std::vector<Offer> offers;
    const auto offer = [&offers](Atom target, Atom type, std::string_view data) {
        for (const Offer &existing : offers) {
            if (existing.target == target) {
                return;
            }
        }
        offers.push_back({ target, type, data });
    };
    for (const Format &format : formats) {
        if (format.data.size() > maxDataSize) {
            continue;
        }
        const std::string name(format.name);
        const Atom atom = XInternAtom(display, name.c_str(), False);
        offer(atom, atom, format.data);
        if (name == "text/plain" || name == "text/plain;charset=utf-8") {
            latin1 = latin1FromUtf8(format.data);
            offer(utf8String, utf8String, format.data);
            offer(XInternAtom(display, "TEXT", False), utf8String, format.data);
            offer(XA_STRING, XA_STRING, latin1);
        }
    }

    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    // Names the process behind the clipboard, as for any window; its notification brings the server's
    // time, which the ownership is taken at.
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char *>(&pid), 1);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    const Time ownedSince = event.xproperty.time;

    // Taken only from the application: a copy the user made meanwhile in another client stays. The
    // grab keeps any such copy out between the check and the taking.
    XGrabServer(display);
    if (XGetSelectionOwner(display, clipboard) == owner) {
        XSetSelectionOwner(display, clipboard, window, ownedSince);
    }
    XUngrabServer(display);
    if (XGetSelectionOwner(display, clipboard) != window) {
        return 0;
    }
    const char owns = ownsClipboard;
    static_cast<void>(write(STDOUT_FILENO, &owns, 1));
    // Nothing of the application's is held any longer: its streams close, and its folder may go.
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, STDIN_FILENO);
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
    static_cast<void>(chdir("/"));

    for (;;) {
        XNextEvent(display, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
            return 0;
        }
        if (event.type == SelectionRequest) {
            answer(display, event.xselectionrequest, offers, ownedSince);
        }
    }
}
