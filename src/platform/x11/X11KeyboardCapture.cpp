/*
 * Takes the whole keyboard from the X server and passes each key press and release to a handler,
 * tracking which keys are down to work out the modifiers. open() builds the object and start()
 * connects, reads the keyboard's state and grabs it; a socket notifier then drives readEvents()
 * from the event loop. end() and the destructor release the grab. Two process-wide values, the
 * number of running captures and the time of the last captured key, let other code ask whether a
 * key event was taken here.
 */
#include "platform/x11/X11KeyboardCapture.h"

#include "platform/x11/X11Connection.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kestrelune {
namespace {

// Captures of this process that hold the keyboard, and the server time of the last key event one of
// them took; main thread only.
int activeCaptures = 0;
// Outlives the capture that set it, so that copies of its events arriving late are still
// recognised.
std::optional<quint32> lastCapturedTime;

} // namespace

// When start() throws, the half-built capture is destroyed on the way out; end() copes with that
// because m_grabbed is set only after the grab has succeeded.
std::unique_ptr<X11KeyboardCapture> X11KeyboardCapture::open(
    const std::optional<QByteArray> &displayName, EventHandler handler)
{
    const QString name = displayName ? QString::fromLocal8Bit(*displayName) : qEnvironmentVariable("DISPLAY");
    std::unique_ptr<X11KeyboardCapture> capture(new X11KeyboardCapture(std::move(handler), name));
    capture->start(displayName);
    return capture;
}

X11KeyboardCapture::X11KeyboardCapture(EventHandler handler, QString displayName)
    : m_handler(std::move(handler))
    , m_displayName(std::move(displayName))
{
}

X11KeyboardCapture::~X11KeyboardCapture()
{
    end();
}

// The notifier is disabled and not deleted, since this may run inside the handler that the
// notifier's own signal led to. Clearing m_grabbed makes a second call do nothing and stops the
// loop in readEvents(). After a broken connection the count still drops, but no request is sent.
void X11KeyboardCapture::end()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    if (!std::exchange(m_grabbed, false)) {
        return;
    }
    --activeCaptures;
    if (!m_connection->lost) {
        XUngrabKeyboard(m_connection->display, CurrentTime);
        // Waits until the server has carried out the release, so the keyboard is free for other
        // clients when this returns.
        XSync(m_connection->display, False);
    }
}

bool X11KeyboardCapture::isCapturing()
{
    return activeCaptures > 0;
}

// With a last captured time of 1000, an event at 990 differs by -10 and was captured, while one at
// 1010 was not. Across the wrap, a last time of 5 and an event at 0xFFFFFFFF differ by -6, which
// is still earlier.
bool X11KeyboardCapture::isCaptured(quint32 serverTime)
{
    // Server times wrap after 49 days: compared as a difference.
    return activeCaptures > 0 || (lastCapturedTime && static_cast<qint32>(serverTime - *lastCapturedTime) <= 0);
}

void X11KeyboardCapture::start(const std::optional<QByteArray> &displayName)
{
    Display *display = XOpenDisplay(displayName ? displayName->constData() : nullptr);
    if (!display) {
        throw X11KeyboardError(X11KeyboardError::Kind::noDisplay, m_displayName);
    }
    // Owned from here on, so both a later throw and the destructor close the display.
    m_connection = std::make_unique<x11::OwnConnection>(display);

    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    for (int code = minCode; code <= maxCode; ++code) {
        m_modifierOfKey[code] = x11::modifierOfKeysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    }
    // Modifiers already held when the capture begins count for the first key.
    std::array<char, 32> keymap {};
    XQueryKeymap(display, keymap.data());
    // The server sends one bit per key code: key 38 is bit 6 of byte 4.
    for (int code = 0; code < 256; ++code) {
        m_down[code] = (keymap[code / 8] & (1 << (code % 8))) != 0;
    }

    // With owner events off, keys are reported to the root window even when one of this process's
    // own windows has the focus.
    const int status
        = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status != GrabSuccess) {
        throw X11KeyboardError(X11KeyboardError::Kind::keyboardGrabbed, m_displayName);
    }
    m_grabbed = true;
    ++activeCaptures;
    XFlush(display);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11KeyboardCapture::readEvents);
}

void X11KeyboardCapture::readEvents()
{
    if (m_lost) {
        return;
    }
    // The handler may end the capture; the guard tells this loop to stop touching it.
    const QPointer<X11KeyboardCapture> self(this);
    Display *display = m_connection->display;
    while (self && m_grabbed && !m_connection->lost && XPending(display) > 0) {
        XEvent raw;
        XNextEvent(display, &raw);
        if (raw.type != KeyPress && raw.type != KeyRelease) {
            continue;
        }
        const auto code = static_cast<quint8>(raw.xkey.keycode);
        X11KeyEvent event;
        event.isPress = raw.type == KeyPress;
        event.keyCode = code;
        event.time = static_cast<quint32>(raw.xkey.time);
        event.keysym = static_cast<quint32>(XkbKeycodeToKeysym(display, code, 0, 0));
        event.modifierKey = m_modifierOfKey[code];
        // Read before m_down changes on the next line; afterwards every press would look like a
        // repeat.
        event.isAutorepeat = event.isPress && m_down[code];
        m_down[code] = event.isPress;
        // Set before the handler runs, so isCaptured() knows this key even if the handler ends the
        // capture.
        lastCapturedTime = event.time;
        // Runs after m_down is updated, so pressing Control reports Control as held and releasing
        // it does not, unless the other Control key is still down.
        for (int other = 0; other < 256; ++other) {
            const quint8 modifier = m_modifierOfKey[other];
            if (m_down[other] && modifier != 0 && modifier != x11modifier::lock) {
                event.modifiers |= modifier;
            }
        }
        m_handler(event);
    }
    // A capture ended by its handler has m_grabbed cleared and reports no loss.
    if (self && m_grabbed && m_connection->lost) {
        markLost();
    }
}

void X11KeyboardCapture::markLost()
{
    if (m_lost) {
        return;
    }
    // Set first so that the loss is announced once. The signal is queued, so a receiver runs after
    // readEvents() has returned and may destroy the capture.
    m_lost = true;
    m_notifier.reset();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT connectionLost(); }, Qt::QueuedConnection);
}

} // namespace kestrelune
