/*
 * Watches the keys of an X display through the RECORD extension, withholds chosen combinations
 * from other windows with passive grabs, and can send a paste shortcut through XTEST. A tap uses
 * two connections: the data one carries recorded events to arrived() and handleRecordedEvent(),
 * and the control one carries grabs, mapping changes and the server clock. Socket notifiers drive
 * both from the event loop. Xlib's error handlers are shared by the whole process, so the displays
 * owned here are registered in a set that those handlers consult. Loss of either connection ends
 * the tap.
 */
#include "platform/x11/X11KeyboardTap.h"

#include "platform/SharedLibrary.h"
#include "platform/x11/X11Connection.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <algorithm>
#include <bit>
#include <mutex>
#include <set>
#include <vector>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

// After the Qt headers: Xlib defines macros that clash with their names.
#include "platform/x11/XDisplay.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace xtst {

// The client library of the XTEST and RECORD extensions, opened when keys are first watched or sent.
#define KESTRELUNE_XTST_FUNCTIONS(function)                                                                            \
    function(XRecordAllocRange) function(XRecordCreateContext) function(XRecordDisableContext)                         \
        function(XRecordEnableContextAsync) function(XRecordFreeContext) function(XRecordFreeData)                     \
            function(XRecordProcessReplies) function(XRecordQueryVersion) function(XTestFakeKeyEvent)

KESTRELUNE_SHARED_LIBRARY("libXtst.so.6", KESTRELUNE_XTST_FUNCTIONS)

} // namespace xtst

namespace {

// Xlib ends the process on a broken connection or a failed request unless told otherwise, and its
// handlers are global: the displays of this file are muted there (each has an exit handler that only
// marks it dead), and every other display goes on to the handlers installed before.
QMutex ownDisplaysMutex;
// Filled by OwnConnection's constructor and emptied by its destructor; every access holds
// ownDisplaysMutex, because Xlib calls the handlers on whichever thread met the error.
std::set<Display *> ownDisplays;
XIOErrorHandler previousIOErrorHandler = nullptr;
XErrorHandler previousErrorHandler = nullptr;

bool isOwnDisplay(Display *display)
{
    QMutexLocker lock(&ownDisplaysMutex);
    return ownDisplays.contains(display);
}

// Returning does not save the process by itself: Xlib goes on to the display's exit handler, which
// ends the process by default. OwnConnection replaces that one for its display, so both parts are
// needed.
int ioErrorHandler(Display *display)
{
    if (isOwnDisplay(display)) {
        return 0;
    }
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

int errorHandler(Display *display, XErrorEvent *error)
{
    // A late failure of a request whose outcome nothing waits for (giving the keyboard back).
    if (isOwnDisplay(display)) {
        return 0;
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// Must run once only: a second run would store these handlers as the previous ones, and an error
// on a foreign display would then make them call themselves without end.
void installErrorHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        previousIOErrorHandler = XSetIOErrorHandler(ioErrorHandler);
        previousErrorHandler = XSetErrorHandler(errorHandler);
    });
}

// Collects the protocol errors of the requests made while it lives, instead of the global handler
// (Xlib's default ends the process). Main thread; nothing else may make Xlib requests meanwhile.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display)
        : m_display(display)
    {
        // Set before the handler is installed, since the handler finds its trap through it. Traps
        // cannot nest: the inner one's destructor would leave the outer one without a current
        // trap.
        current = this;
        m_previous = XSetErrorHandler(handler);
    }
    ~ErrorTrap()
    {
        // Errors arrive late, so the round trip comes before the old handler returns; otherwise a
        // failure of a trapped request would reach that handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
        current = nullptr;
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits for the server's answer to everything sent; the serials of the failed requests.
    [[nodiscard]] const std::vector<unsigned long> &failedSerials()
    {
        // The round trip makes the list complete: any error for an earlier request has been
        // delivered when XSync returns.
        XSync(m_display, False);
        return m_failed;
    }

private:
    // Errors of other displays that arrive while the trap lives are dropped without being
    // recorded.
    static int handler(Display *display, XErrorEvent *error)
    {
        if (current && display == current->m_display) {
            current->m_failed.push_back(error->serial);
        }
        return 0;
    }

    // Xlib passes no user data to an error handler, so the trap has to be reachable through a
    // static.
    static inline ErrorTrap *current = nullptr;
    Display *m_display;
    XErrorHandler m_previous = nullptr;
    std::vector<unsigned long> m_failed;
};

// The modifiers a shortcut can name, and every X modifier mask at once (Shift, Lock, Control, Mod1 to Mod5).
constexpr std::array<quint8, 4> namedModifiers { x11modifier::shift, x11modifier::control, x11modifier::alt,
    x11modifier::super };
// The eight masks are the eight lowest bits, 0xFF together, so counting from 0 up to this value
// visits each of the 256 combinations.
constexpr unsigned int allModifierMasks
    = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// Turns a modifier bit into its index in m_maskOfModifier: 1 gives 0 and 4 gives 2. The argument
// must have a bit set, since 0 would give 32, far outside that array.
int bitIndex(quint8 modifier)
{
    return std::countr_zero(static_cast<unsigned int>(modifier));
}

} // namespace

// The recording callback, run from inside XRecordProcessReplies.
struct RecordedEvents {
    // The signature is the extension's callback type, so the closure cannot be a pointer to const.
    // NOLINTNEXTLINE(readability-non-const-parameter)
    static void arrived(XPointer closure, XRecordInterceptData *data);
};

// Asks the server alone; whether the client library loads is found out when a tap starts.
bool canUseKeyboardExtensions(const std::optional<QByteArray> &displayName)
{
    const x11::DisplayPointer display = x11::openDisplay(displayName);
    return display && x11::hasExtension(display.get(), "XTEST") && x11::hasExtension(display.get(), "RECORD");
}

// Sending needs both sides: the server's XTEST extension and the client library that speaks to it.
bool canSendSyntheticKeys(const std::optional<QByteArray> &displayName)
{
    const x11::DisplayPointer display = x11::openDisplay(displayName);
    return display && x11::hasExtension(display.get(), "XTEST") && xtst::library().isLoaded();
}

// Types Control+V into whatever window has the focus. True means that the server has processed the
// four key events, not that an application pasted anything.
bool postPasteShortcut(const std::optional<QByteArray> &displayName)
{
    const x11::DisplayPointer display = x11::openDisplay(displayName);
    if (!display) {
        return false;
    }
    Display *raw = display.get();
    const KeyCode control = XKeysymToKeycode(raw, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(raw, XK_v);
    // A key code of 0 means that the current keyboard layout has no key for that symbol, so
    // everything is checked before the first press goes out.
    const bool posted = x11::hasExtension(raw, "XTEST") && xtst::library().isLoaded() && control != 0 && v != 0;
    if (posted) {
        // All four or none: a Control left down would turn the user's next keys into shortcuts.
        xtst::XTestFakeKeyEvent(raw, control, True, CurrentTime);
        // V goes down and up inside the Control press, as a user would type it. The last argument
        // is a delay in milliseconds, and CurrentTime is 0, so nothing waits in between.
        xtst::XTestFakeKeyEvent(raw, v, True, CurrentTime);
        xtst::XTestFakeKeyEvent(raw, v, False, CurrentTime);
        xtst::XTestFakeKeyEvent(raw, control, False, CurrentTime);
        // The connection closes on return, so the events must have reached the server before that.
        XSync(raw, False);
    }
    return posted;
}

// Tells whether a key is down that would mix with a synthetic Control+V: V itself, or any Shift,
// Control, Alt or Super key. Caps Lock and Num Lock do not count. Without a display the answer is
// false.
bool pasteShortcutKeysHeld(const std::optional<QByteArray> &displayName)
{
    const x11::DisplayPointer display = x11::openDisplay(displayName);
    if (!display) {
        return false;
    }
    Display *raw = display.get();
    std::array<char, 32> keymap {};
    XQueryKeymap(raw, keymap.data());
    const KeyCode v = XKeysymToKeycode(raw, XK_v);
    for (int code = 0; code < 256; ++code) {
        if ((keymap[code / 8] & (1 << (code % 8))) == 0) {
            continue;
        }
        // Looks at the unshifted symbol of the key, so the result does not depend on which
        // modifiers are held.
        const quint8 modifier = x11::modifierOfKeysym(XkbKeycodeToKeysym(raw, static_cast<KeyCode>(code), 0, 0));
        if (code == v || (modifier != 0 && modifier != x11modifier::lock)) {
            return true;
        }
    }
    return false;
}

X11KeyboardError::X11KeyboardError(Kind kind, QString displayName)
    : m_kind(kind)
    , m_displayName(std::move(displayName))
{
}

QString X11KeyboardError::errorDescription() const
{
    switch (m_kind) {
    case Kind::noDisplay:
        // The name is empty when the caller gave none and $DISPLAY is unset, and the message then
        // has no display to quote.
        return m_displayName.isEmpty()
            ? u"Global shortcuts need an X11 display, and none is set. Under Wayland, start Kestrelune "
              u"in an X11 session or with XWayland access."_s
            : u"Global shortcuts need an X11 display, and “%1” could not be opened. Under Wayland, start "
              u"Kestrelune in an X11 session or with XWayland access."_s.arg(m_displayName);
    case Kind::missingExtensions:
        return u"Global shortcuts need the X server’s RECORD and XTEST extensions, which “%1” does not offer."_s.arg(
            m_displayName);
    case Kind::recordingRefused:
        return u"The X server “%1” refused to report keyboard events, so global shortcuts cannot work."_s.arg(
            m_displayName);
    case Kind::keyboardGrabbed:
        return u"Another application holds the keyboard of “%1”, so no shortcut can be recorded now."_s.arg(
            m_displayName);
    }
    // Each Kind returns above; a new one needs its own case, because reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

// Takes over an open display, which must not be null. The global handlers go in first and the
// display is registered next, so an error on it from then on is muted.
x11::OwnConnection::OwnConnection(Display *opened)
    : display(opened)
{
    installErrorHandlers();
    {
        QMutexLocker lock(&ownDisplaysMutex);
        ownDisplays.insert(display);
    }
    // Xlib keeps this object's address for as long as the display is open, so the object must stay
    // where it is; that is one reason it cannot be copied.
    XSetIOErrorExitHandler(
        display, [](Display *, void *self) { static_cast<OwnConnection *>(self)->lost = true; }, this);
}

x11::OwnConnection::~OwnConnection()
{
    // Closing may still meet errors, so the display stays registered until that is done. The mutex
    // is taken afterwards because the error handlers lock it too, and holding it while closing
    // would deadlock.
    XCloseDisplay(display);
    QMutexLocker lock(&ownDisplaysMutex);
    ownDisplays.erase(display);
}

// Expects the symbol of a key's unshifted level, as the callers look it up. Left and right keys
// are treated alike and Meta counts as Alt. The lock keys share one bit, which callers leave out
// when they work out the held modifiers.
quint8 x11::modifierOfKeysym(unsigned long keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return x11modifier::shift;
    case XK_Control_L:
    case XK_Control_R:
        return x11modifier::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return x11modifier::alt;
    case XK_Super_L:
    case XK_Super_R:
        return x11modifier::super;
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
        return x11modifier::lock;
    default:
        return 0;
    }
}

// If start() throws, the destructor runs on whatever was set up so far, so it must accept missing
// connections and a context of 0.
std::unique_ptr<X11KeyboardTap> X11KeyboardTap::open(const std::optional<QByteArray> &displayName, EventHandler handler)
{
    const QString name = displayName ? QString::fromLocal8Bit(*displayName) : qEnvironmentVariable("DISPLAY");
    std::unique_ptr<X11KeyboardTap> tap(new X11KeyboardTap(std::move(handler), name));
    tap->start(displayName);
    return tap;
}

X11KeyboardTap::X11KeyboardTap(EventHandler handler, QString displayName)
    : m_handler(std::move(handler))
    , m_displayName(std::move(displayName))
{
}

X11KeyboardTap::~X11KeyboardTap()
{
    // Closing the data connection reads the key events still waiting on it, which would run the
    // recording callback: it reports none of them, and the connections close here, while every
    // member is still there.
    m_closing = true;
    // The notifiers go before the connections, so none is left watching a closed socket.
    m_controlNotifier.reset();
    m_dataNotifier.reset();
    // Nothing is sent once a loss has been noted; the server drops a client's grabs and recording
    // contexts by itself when its connection ends.
    if (m_control && !m_lost) {
        ungrabAll();
        if (m_context != 0) {
            // Sent on the control connection because the data connection is taken up by the
            // recording, which this request stops.
            xtst::XRecordDisableContext(m_control->display, m_context);
            xtst::XRecordFreeContext(m_control->display, m_context);
        }
        XSync(m_control->display, False);
    }
    m_data.reset();
    m_control.reset();
}

// Sets up the connections, the keyboard tables, the clock window and the recording, in that order,
// since each step uses the ones before. A failure throws, and what was opened so far is released
// by the destructor.
void X11KeyboardTap::start(const std::optional<QByteArray> &displayName)
{
    installErrorHandlers();
    const char *name = displayName ? displayName->constData() : nullptr;
    // RECORD needs a connection to itself while a context is enabled, as its replies keep coming
    // there; all other requests go through the control connection.
    for (auto *connection : { &m_control, &m_data }) {
        Display *display = XOpenDisplay(name);
        if (!display) {
            throw X11KeyboardError(X11KeyboardError::Kind::noDisplay, m_displayName);
        }
        *connection = std::make_unique<x11::OwnConnection>(display);
    }
    Display *control = m_control->display;
    int major = 0;
    int minor = 0;
    // The library is checked first, since the version query is itself one of its functions. A
    // result of 0 means that the server lacks the extension.
    if (!xtst::library().isLoaded() || xtst::XRecordQueryVersion(control, &major, &minor) == 0) {
        throw X11KeyboardError(X11KeyboardError::Kind::missingExtensions, m_displayName);
    }
    readMapping();
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    // Not mapped here, so it does not show up on screen; it exists to receive the property
    // notifications from which readServerTime() takes the server's clock.
    m_clockWindow = XCreateWindow(control, DefaultRootWindow(control), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
        CopyFromParent, CWEventMask, &attributes);
    m_clockProperty = XInternAtom(control, "_KESTRELUNE_CLOCK", False);

    // Keys already down when recording starts: their releases must not read as unmatched.
    std::array<char, 32> keymap {};
    XQueryKeymap(control, keymap.data());
    for (int code = 0; code < 256; ++code) {
        m_down[code] = (keymap[code / 8] & (1 << (code % 8))) != 0;
    }

    {
        // The inner scope ends the trap as soon as the context exists, which puts the ordinary
        // error handler back before the rest of the setup.
        ErrorTrap trap(control);
        XRecordRange *range = xtst::XRecordAllocRange();
        if (!range) {
            throw X11KeyboardError(X11KeyboardError::Kind::recordingRefused, m_displayName);
        }
        // The range holds the two key event types, so the server reports no pointer events.
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        m_context = xtst::XRecordCreateContext(control, 0, &clients, 1, &range, 1);
        XFree(range);
        // The id is handed out on the client's side, so it is not 0 even when the server refuses
        // the context; the refusal shows up as a protocol error. Waiting for it here also makes
        // sure that the context exists before the data connection, a separate client to the
        // server, names it.
        if (m_context == 0 || !trap.failedSerials().empty()) {
            // Cleared so that the destructor does not try to disable or free a context that the
            // server does not have.
            m_context = 0;
            throw X11KeyboardError(X11KeyboardError::Kind::recordingRefused, m_displayName);
        }
    }
    // The asynchronous form returns at once and leaves the replies to readRecordedEvents(); the
    // plain form would block until the recording ends.
    if (xtst::XRecordEnableContextAsync(
            m_data->display, m_context, RecordedEvents::arrived, reinterpret_cast<XPointer>(this))
        == 0) {
        throw X11KeyboardError(X11KeyboardError::Kind::recordingRefused, m_displayName);
    }
    // The request may still sit in the output buffer, and no recorded event would arrive to wake
    // the notifier until it is sent.
    XFlush(m_data->display);

    m_dataNotifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_data->display), QSocketNotifier::Read);
    connect(m_dataNotifier.get(), &QSocketNotifier::activated, this, &X11KeyboardTap::readRecordedEvents);
    m_controlNotifier = std::make_unique<QSocketNotifier>(ConnectionNumber(control), QSocketNotifier::Read);
    connect(m_controlNotifier.get(), &QSocketNotifier::activated, this, &X11KeyboardTap::readControlEvents);
}

// Rebuilds the key list and the modifier masks from the server's current layout, at the start and
// after each change. It does not touch m_down, which goes by key code and stays valid across
// layouts.
void X11KeyboardTap::readMapping()
{
    Display *display = m_control->display;
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym *symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    m_keys.clear();
    m_modifierOfKey.fill(0);
    for (int code = minCode; symbols && code <= maxCode; ++code) {
        // Each key code has perCode symbols in a row and the first is the unshifted one. With
        // codes from 8 and 7 symbols each, key 38 starts at (38 - 8) * 7 = 210.
        const KeySym keysym = symbols[static_cast<std::ptrdiff_t>(code - minCode) * perCode];
        if (keysym == NoSymbol) {
            continue;
        }
        const quint8 modifier = x11::modifierOfKeysym(keysym);
        m_modifierOfKey[code] = modifier;
        m_keys.append({ static_cast<quint8>(code), static_cast<quint32>(keysym), modifier });
    }
    if (symbols) {
        XFree(symbols);
    }

    // In the order of the modifier bits, as bitIndex() counts them. Shift and Control have fixed
    // masks; the other two stay 0 until the search below finds which of Mod1 to Mod5 carries them.
    m_maskOfModifier = { ShiftMask, ControlMask, 0, 0 };
    m_numLockMask = 0;
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        // The eight rows are Shift, Lock, Control and Mod1 to Mod5, and a row's mask is 1 shifted
        // by its index. Num Lock in row 4 gives 16, which is Mod2Mask.
        for (int index = 0; index < 8; ++index) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                const KeyCode code = map->modifiermap[index * map->max_keypermod + slot];
                if (code == 0) {
                    continue;
                }
                const KeySym keysym = XkbKeycodeToKeysym(display, code, 0, 0);
                if (keysym == XK_Num_Lock) {
                    m_numLockMask |= 1U << index;
                } else if (const quint8 modifier = x11::modifierOfKeysym(keysym); modifier != 0
                           && modifier != x11modifier::lock && index > 2 && m_maskOfModifier[bitIndex(modifier)] == 0) {
                    // The first row that carries the modifier wins: with Alt in row 3 and Meta in
                    // row 6, Alt keeps the mask 8. Rows 0 to 2 are passed over because their
                    // meaning is fixed.
                    m_maskOfModifier[bitIndex(modifier)] = 1U << index;
                }
            }
        }
        XFreeModifiermap(map);
    }
}

void X11KeyboardTap::readRecordedEvents()
{
    if (m_lost) {
        return;
    }
    // Reading runs the recording callback for every complete reply that arrived.
    XPending(m_data->display);
    // The read just above may be what discovers the broken connection, so the flag is checked
    // again before the library is called.
    if (!m_data->lost) {
        xtst::XRecordProcessReplies(m_data->display);
    }
    if (m_data->lost) {
        markLost();
    }
}

// Handles what arrives on the control connection: presses that a grab caught, and changes of the
// keyboard layout. The press itself is not reported from here; the handler hears of it through the
// recording, which sees grabbed keys too.
void X11KeyboardTap::readControlEvents()
{
    if (m_lost) {
        return;
    }
    Display *display = m_control->display;
    bool mappingChanged = false;
    while (!m_control->lost && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
            // One of our grabs fired and took the whole keyboard: give it back so that only this
            // press is withheld from the focused window.
            XUngrabKeyboard(display, CurrentTime);
            XFlush(display);
        } else if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
            // Xlib caches the key tables, and readMapping() looks up modifier symbols through that
            // cache, so it has to be renewed first.
            XRefreshKeyboardMapping(&event.xmapping);
            mappingChanged = true;
        }
    }
    if (m_control->lost) {
        markLost();
        return;
    }
    // One layout change can send several notifications, so the tables are rebuilt once after the
    // queue is empty. Grabs keep the key codes and masks they were made with until setGrabs() is
    // called again.
    if (mappingChanged) {
        readMapping();
        Q_EMIT keyboardMappingChanged();
    }
}

// Turns a recorded key into the handler's event, with the state of the keyboard just after it.
// Runs inside the recording callback, in the order in which the server reported the keys.
void X11KeyboardTap::handleRecordedEvent(int type, quint8 keyCode, quint32 time)
{
    X11KeyEvent event;
    event.isPress = type == KeyPress;
    event.keyCode = keyCode;
    event.time = time;
    event.modifierKey = m_modifierOfKey[keyCode];
    if (event.isPress) {
        // A press of a key already marked as down is a repeat; this must be read before the state
        // is updated below.
        event.isAutorepeat = m_down[keyCode];
    }
    m_down[keyCode] = event.isPress;
    // A single pass finds both the key's symbol and the modifiers held. With Control down, a press
    // of C reports Control; the press of Control itself reports it too, and its release does not
    // unless the other Control key is still down.
    for (const X11Key &key : m_keys) {
        if (key.keyCode == keyCode) {
            event.keysym = key.keysym;
        }
        if (key.modifierKey != 0 && key.modifierKey != x11modifier::lock && m_down[key.keyCode]) {
            event.modifiers |= key.modifierKey;
        }
    }
    m_handler(event);
}

// Replaces all grabs with the given ones and returns the combinations that the server refused,
// usually because another client holds them. The accepted ones stay in force even when others
// fail. After a lost connection everything counts as refused.
QList<X11KeyGrab> X11KeyboardTap::setGrabs(const QList<X11KeyGrab> &grabs)
{
    if (m_lost) {
        return grabs;
    }
    // Goes by the old list in m_grabs, so it must run before the new one is stored.
    ungrabAll();
    m_grabs = grabs;
    Display *display = m_control->display;
    const Window root = DefaultRootWindow(display);
    struct Request {
        unsigned long serial = 0;
        quint8 keyCode = 0;
        unsigned int mask = 0;
    };
    std::vector<Request> requests;
    ErrorTrap trap(display);
    // One request per combination: the server refuses a whole request when another client holds any
    // combination it names, so a single AnyModifier request would lose every combination to a window
    // manager's Alt+Escape.
    const auto request = [&](quint8 keyCode, unsigned int mask) {
        // The serial is read right before the request that will carry it; any Xlib request in
        // between would tie an error to the wrong combination.
        requests.push_back({ NextRequest(display), keyCode, mask });
        XGrabKey(display, keyCode, mask, root, False, GrabModeAsync, GrabModeAsync);
    };
    // A grab matches the exact modifier state, locks included, so each shortcut is grabbed once
    // per lock state. Control with Num Lock on Mod2 gives the masks 4, 6, 20 and 22.
    const std::array<unsigned int, 4> lockStates { 0, LockMask, m_numLockMask, LockMask | m_numLockMask };
    // Without a Num Lock mask the last two states repeat the first two, so they are left out.
    const int lockCount = m_numLockMask == 0 ? 2 : 4;
    for (const X11KeyGrab &grab : std::as_const(m_grabs)) {
        if (grab.anyModifiers) {
            // Any modifiers means 256 separate requests, one for each mask from 0 to 0xFF.
            for (unsigned int mask = 0; mask <= allModifierMasks; ++mask) {
                request(grab.keyCode, mask);
            }
            continue;
        }
        unsigned int mask = 0;
        for (const quint8 modifier : namedModifiers) {
            if ((grab.modifiers & modifier) != 0) {
                mask |= m_maskOfModifier[bitIndex(modifier)];
            }
        }
        for (int lock = 0; lock < lockCount; ++lock) {
            request(grab.keyCode, mask | lockStates[lock]);
        }
    }
    QList<X11KeyGrab> refused;
    for (const unsigned long serial : trap.failedSerials()) {
        const auto failed = std::ranges::find(requests, serial, &Request::serial);
        // An error can belong to a request that is not one of these grabs, and then names no
        // combination.
        if (failed == requests.end()) {
            continue;
        }
        // Translates the X mask back into named modifiers and so drops the lock bits: refusals of
        // Control with Caps Lock and Control with Num Lock become one entry, which the check below
        // adds once.
        X11KeyGrab combination { failed->keyCode, 0, false };
        for (const quint8 modifier : namedModifiers) {
            const unsigned int mask = m_maskOfModifier[bitIndex(modifier)];
            if (mask != 0 && (failed->mask & mask) != 0) {
                combination.modifiers |= modifier;
            }
        }
        if (!refused.contains(combination)) {
            refused.append(combination);
        }
    }
    // Taken after the round trip for the errors, so the accepted grabs were in force by this time;
    // a key event with an earlier time may have reached the focused window.
    m_grabsTakenAt = readServerTime();
    return refused;
}

// Returns the server's clock, the same one that key events carry, so that the two can be compared.
// The result is 0 when no notification came back.
quint32 X11KeyboardTap::readServerTime()
{
    Display *display = m_control->display;
    // Its notification carries the time at which the server carried it out, after every request before.
    XChangeProperty(display, m_clockWindow, m_clockProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    // Waits for the property change and reads its notification into Xlib's queue, where the loop
    // below picks it out and leaves other events in place.
    XSync(display, False);
    quint32 time = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(display, m_clockWindow, PropertyNotify, &event)) {
        time = static_cast<quint32>(event.xproperty.time);
    }
    // The round trip read whatever else was waiting, which the socket will not announce again: a grab
    // that fired must still give the keyboard back.
    if (XEventsQueued(display, QueuedAlready) > 0) {
        QMetaObject::invokeMethod(this, &X11KeyboardTap::readControlEvents, Qt::QueuedConnection);
    }
    return time;
}

// Releases each key code with AnyModifier, which covers every combination grabbed on it, so the
// masks need not be remembered and may have changed since with the layout.
void X11KeyboardTap::ungrabAll()
{
    if (m_grabs.isEmpty() || !m_control || m_lost) {
        return;
    }
    Display *display = m_control->display;
    const Window root = DefaultRootWindow(display);
    for (const X11KeyGrab &existing : std::as_const(m_grabs)) {
        XUngrabKey(display, existing.keyCode, AnyModifier, root);
    }
    XFlush(display);
    m_grabs.clear();
}

// Both notifiers go, whichever connection broke, since a tap cannot work with one alone. The
// signal is queued, so receivers run after the reading method has returned.
void X11KeyboardTap::markLost()
{
    if (m_lost) {
        return;
    }
    m_lost = true;
    m_controlNotifier.reset();
    m_dataNotifier.reset();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT connectionLost(); }, Qt::QueuedConnection);
}

void RecordedEvents::arrived(XPointer closure, XRecordInterceptData *data) // NOLINT(readability-non-const-parameter)
{
    auto *tap = reinterpret_cast<X11KeyboardTap *>(closure);
    // The length counts 4-byte units, so a 32-byte event needs at least 8. Other categories, such
    // as the notice that recording has started, carry no event and are passed over.
    if (!tap->m_closing && data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        const auto *event = reinterpret_cast<const xEvent *>(data->data);
        // The top bit marks an event sent by another client and is not part of the type; the data
        // is in the protocol's wire layout, not Xlib's XEvent.
        const int type = event->u.u.type & 0x7f;
        if (type == KeyPress || type == KeyRelease) {
            tap->handleRecordedEvent(type, event->u.u.detail, event->u.keyButtonPointer.time);
        }
    }
    // The callback owns the data and has to release it on every path, also for replies that it
    // passed over.
    xtst::XRecordFreeData(data);
}

} // namespace kestrelune
