// The clipboard keeper: holds the clipboard content the application held for the user once the
// application has ended, on an X11 desktop where no clipboard manager takes it over. A selection's
// content lives in its owner, so without this it would end with the application. Xlib only.
//
// Usage: kestrelune-clipboard-keeper DISPLAY OWNER-WINDOW, with the content on standard input
// (ClipboardKeeperStream.h). It takes the clipboard only from that window, once it has read it all,
// says so on standard output, and ends when another client takes the clipboard (and the transfers
// under way have ended) or the display goes. A stream that holds no format or no byte of data in any,
// ends within a format, is not of the stream's form or is over its bound is refused with one line on
// standard error saying why, and the clipboard is left as it is: taking it with nothing would lose
// what the user copied.

#include "platform/x11/ClipboardKeeperStream.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kestrelune::x11::clipboardkeeper;

using Clock = std::chrono::steady_clock;

struct Format {
    std::string name;
    std::string data;
};

// What the keeper answers a request for `target` with.
struct Offer {
    Atom target = None;
    Atom type = None;
    std::string_view data;
    // Text held once, as UTF-8, and sent as Latin-1 (STRING), converted as it goes.
    bool asLatin1 = false;
};

// A format larger than one request carries, going to a requestor piece by piece (INCR): each piece
// once the requestor has deleted the property that held the one before, the last one empty.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string_view left;
    bool asLatin1 = false;
    // A requestor that takes no piece for this long has given up, or hangs: its transfer ends.
    Clock::time_point giveUpAt;
};

// How long a requestor may take for one piece.
constexpr std::chrono::seconds pieceLimit { 10 };

enum class Input { complete, empty, noData, truncated, malformed, tooLarge };

// How many of `size` bytes were read before the stream ended or failed.
std::size_t readFully(int fd, void *into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, static_cast<char *>(into) + done, size - done);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            break;
        }
        done += std::size_t(std::max<ssize_t>(got, 0));
    }
    return done;
}

// Reads each format into memory of its exact size, and refuses a stream that announces more than
// the keeper holds before any of it is stored.
Input readFormats(int fd, std::vector<Format> &formats)
{
    DataLength total = 0;
    for (;;) {
        NameLength nameLength = 0;
        const std::size_t got = readFully(fd, &nameLength, sizeof nameLength);
        if (got == 0) {
            return formats.empty() ? Input::empty : total == 0 ? Input::noData : Input::complete;
        }
        if (got != sizeof nameLength) {
            return Input::truncated;
        }
        if (nameLength == 0 || nameLength > maxNameLength) {
            return Input::malformed;
        }
        Format format { std::string(nameLength, '\0'), {} };
        DataLength dataLength = 0;
        if (readFully(fd, format.name.data(), nameLength) != nameLength
            || readFully(fd, &dataLength, sizeof dataLength) != sizeof dataLength) {
            return Input::truncated;
        }
        if (dataLength > maxContentLength - total) {
            return Input::tooLarge;
        }
        total += dataLength;
        format.data.resize(std::size_t(dataLength));
        if (readFully(fd, format.data.data(), format.data.size()) != format.data.size()) {
            return Input::truncated;
        }
        formats.push_back(std::move(format));
    }
}

// STRING is Latin-1: characters beyond it become '?', as for any text that does not fit. Calls `put`
// with each byte.
template <typename Put> void toLatin1(std::string_view utf8, Put put)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (length == 2 && i + 1 < utf8.size() && lead <= 0xC3) {
            put(char(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
        } else {
            put(length == 1 ? char(lead) : '?');
        }
        i += length;
    }
}

std::string latin1FromUtf8(std::string_view utf8)
{
    std::string latin1;
    latin1.reserve(utf8.size());
    toLatin1(utf8, [&latin1](char byte) { latin1.push_back(byte); });
    return latin1;
}

std::size_t latin1Length(std::string_view utf8)
{
    std::size_t length = 0;
    toLatin1(utf8, [&length](char) { ++length; });
    return length;
}

// At most `size` bytes from the start of `utf8`, no character cut in two.
std::string_view wholeCharacters(std::string_view utf8, std::size_t size)
{
    if (size >= utf8.size()) {
        return utf8;
    }
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80 && size - end < 3) {
        --end;
    }
    return utf8.substr(0, end);
}

// Says why the keeper ends without taking the clipboard; the exit code for it.
int refuse(const std::string &reason)
{
    std::fprintf(stderr, "%s: not keeping the clipboard: %s\n", programName, reason.c_str());
    return 1;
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

// Answers the requests for the clipboard while the keeper owns it, and finishes the transfers under
// way once it no longer does.
class Server {
public:
    Server(Display *display, std::vector<Offer> offers, Time ownedSince)
        : m_display(display)
        , m_offers(std::move(offers))
        , m_ownedSince(ownedSince)
        , m_targets(XInternAtom(display, "TARGETS", False))
        , m_timestamp(XInternAtom(display, "TIMESTAMP", False))
        , m_incr(XInternAtom(display, "INCR", False))
    {
        const long requestUnits
            = XExtendedMaxRequestSize(display) != 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
        m_wholeLimit = std::size_t(requestUnits) * 4 - 64;
        // Pieces of a megabyte at most: the server holds each one until its requestor has read it, for
        // every requestor at once.
        m_pieceSize = std::min<std::size_t>(m_wholeLimit, std::size_t(1) << 20);
    }

    [[nodiscard]] bool transfersUnderWay() const { return !m_transfers.empty(); }

    void answer(const XSelectionRequestEvent &request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = m_display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = fillProperty(request);
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    }

    // The requestor took a piece: the next one goes, or the transfer is complete.
    void propertyDeleted(const XPropertyEvent &event)
    {
        const auto transfer = std::find_if(m_transfers.begin(), m_transfers.end(),
            [&event](const Transfer &each) { return each.requestor == event.window && each.property == event.atom; });
        if (event.state != PropertyDelete || transfer == m_transfers.end()) {
            return;
        }
        const std::string_view piece
            = transfer->asLatin1 ? wholeCharacters(transfer->left, m_pieceSize) : transfer->left.substr(0, m_pieceSize);
        put(transfer->requestor, transfer->property, transfer->type, piece, transfer->asLatin1);
        transfer->left.remove_prefix(piece.size());
        transfer->giveUpAt = Clock::now() + pieceLimit;
        if (piece.empty()) {
            end(transfer);
        }
    }

    void requestorDestroyed(Window requestor)
    {
        std::erase_if(m_transfers, [requestor](const Transfer &each) { return each.requestor == requestor; });
    }

    // Ends the transfers whose requestors took no piece in time; how long until the next one would be
    // given up, in milliseconds, or -1 when there is none.
    int giveUpStalled()
    {
        const Clock::time_point now = Clock::now();
        while (true) {
            const auto stalled = std::find_if(
                m_transfers.begin(), m_transfers.end(), [now](const Transfer &each) { return each.giveUpAt <= now; });
            if (stalled == m_transfers.end()) {
                break;
            }
            end(stalled);
        }
        if (m_transfers.empty()) {
            return -1;
        }
        const auto next = std::min_element(m_transfers.begin(), m_transfers.end(),
            [](const Transfer &a, const Transfer &b) { return a.giveUpAt < b.giveUpAt; });
        return int(std::chrono::ceil<std::chrono::milliseconds>(next->giveUpAt - now).count());
    }

private:
    // The property the answer to `request` was put in; None when the keeper has nothing for it.
    Atom fillProperty(const XSelectionRequestEvent &request)
    {
        // Asked of an earlier owner.
        if (request.time != CurrentTime && request.time < m_ownedSince) {
            return None;
        }
        // Requestors from before the convention name no property: the target is the property then.
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == m_targets) {
            std::vector<Atom> list { m_targets, m_timestamp };
            for (const Offer &offer : m_offers) {
                list.push_back(offer.target);
            }
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(list.data()), int(list.size()));
            return property;
        }
        if (request.target == m_timestamp) {
            const long time = long(m_ownedSince);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(&time), 1);
            return property;
        }
        const auto offer = std::find_if(
            m_offers.begin(), m_offers.end(), [&request](const Offer &each) { return each.target == request.target; });
        if (offer == m_offers.end()) {
            return None;
        }
        if (offer->data.size() <= m_wholeLimit) {
            put(request.requestor, property, offer->type, offer->data, offer->asLatin1);
            return property;
        }
        startTransfer(request.requestor, property, *offer);
        return property;
    }

    // Watched before INCR is announced: the requestor deletes it as soon as the answer reaches it.
    void startTransfer(Window requestor, Atom property, const Offer &offer)
    {
        std::erase_if(m_transfers,
            [&](const Transfer &each) { return each.requestor == requestor && each.property == property; });
        XSelectInput(m_display, requestor, PropertyChangeMask | StructureNotifyMask);
        const long lowerBound = long(offer.asLatin1 ? latin1Length(offer.data) : offer.data.size());
        XChangeProperty(m_display, requestor, property, m_incr, 32, PropModeReplace,
            reinterpret_cast<const unsigned char *>(&lowerBound), 1);
        m_transfers.push_back(
            { requestor, property, offer.type, offer.data, offer.asLatin1, Clock::now() + pieceLimit });
    }

    // Latin-1 only while it is sent: Xlib has copied or written the bytes once the call returns.
    void put(Window requestor, Atom property, Atom type, std::string_view data, bool asLatin1)
    {
        const std::string latin1 = asLatin1 ? latin1FromUtf8(data) : std::string();
        const std::string_view bytes = asLatin1 ? std::string_view(latin1) : data;
        XChangeProperty(m_display, requestor, property, type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    }

    void end(std::vector<Transfer>::iterator transfer)
    {
        const Window requestor = transfer->requestor;
        m_transfers.erase(transfer);
        const bool stillWatched = std::any_of(m_transfers.begin(), m_transfers.end(),
            [requestor](const Transfer &each) { return each.requestor == requestor; });
        if (!stillWatched) {
            XSelectInput(m_display, requestor, NoEventMask);
        }
    }

    Display *m_display;
    std::vector<Offer> m_offers;
    Time m_ownedSince;
    Atom m_targets;
    Atom m_timestamp;
    Atom m_incr;
    // Formats up to this size go whole, in one property; larger ones piece by piece.
    std::size_t m_wholeLimit = 0;
    std::size_t m_pieceSize = 0;
    std::vector<Transfer> m_transfers;
};

// Until every transfer that was under way when another client took the clipboard has ended: that
// client's copy does not cut short a paste of this content.
void serve(Display *display, Atom clipboard, Server &server)
{
    bool owned = true;
    XEvent event;
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
                owned = false;
            } else if (event.type == SelectionRequest) {
                server.answer(event.xselectionrequest);
            } else if (event.type == PropertyNotify) {
                server.propertyDeleted(event.xproperty);
            } else if (event.type == DestroyNotify) {
                server.requestorDestroyed(event.xdestroywindow.window);
            }
        }
        const int timeout = server.giveUpStalled();
        if (!owned && !server.transfersUnderWay()) {
            return;
        }
        // Xlib reads what the server sends while it waits to write a large piece, into its own queue
        // where poll would never see it.
        XFlush(display);
        if (XEventsQueued(display, QueuedAlready) > 0) {
            continue;
        }
        pollfd connection { ConnectionNumber(display), POLLIN, 0 };
        poll(&connection, 1, timeout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DISPLAY OWNER-WINDOW, with the content on standard input\n", programName);
        return 2;
    }
    // The application may have stopped listening by the time this says it owns the clipboard.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<Format> formats;
    switch (readFormats(STDIN_FILENO, formats)) {
    case Input::complete:
        break;
    case Input::empty:
        return refuse("its standard input holds no content");
    case Input::noData:
        return refuse("no format holds any data");
    case Input::truncated:
        return refuse("its content ends within a format");
    case Input::malformed:
        return refuse("a format's name is empty or longer than " + std::to_string(maxNameLength) + " bytes");
    case Input::tooLarge:
        return refuse("its content is more than " + std::to_string(maxContentLength >> 20) + " MiB");
    }
    Display *display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        return refuse(std::string("the display ") + argv[1] + " cannot be opened");
    }
    XSetIOErrorHandler(connectionLost);
    XSetErrorHandler(ignoreError);
    const Window owner = std::strtoul(argv[2], nullptr, 10);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);

    std::vector<Offer> offers;
    const auto offer = [&offers](Atom target, Atom type, std::string_view data, bool asLatin1 = false) {
        if (std::none_of(offers.begin(), offers.end(), [target](const Offer &each) { return each.target == target; })) {
            offers.push_back({ target, type, data, asLatin1 });
        }
    };
    for (const Format &format : formats) {
        const Atom atom = XInternAtom(display, format.name.c_str(), False);
        offer(atom, atom, format.data);
        if (format.name == "text/plain" || format.name == "text/plain;charset=utf-8") {
            offer(utf8String, utf8String, format.data);
            offer(XInternAtom(display, "TEXT", False), utf8String, format.data);
            offer(XA_STRING, XA_STRING, format.data, true);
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
    XSelectInput(display, window, NoEventMask);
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
    // Nothing of the application's is held any longer: its streams close (a pipe from them ends with
    // the application), and its folder may go.
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, STDIN_FILENO);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
    static_cast<void>(chdir("/"));

    Server server(display, std::move(offers), ownedSince);
    serve(display, clipboard, server);
    return 0;
}
