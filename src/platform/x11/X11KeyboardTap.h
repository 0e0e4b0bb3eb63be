#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace kestrelune::x11 {
struct OwnConnection;
}

namespace kestrelune {

// An X11 display with XTEST (synthetic paste) and RECORD (the global shortcuts). Without a display
// name, $DISPLAY's.
[[nodiscard]] bool canUseKeyboardExtensions(const std::optional<QByteArray> &displayName = std::nullopt);

// An X11 display with XTEST, which is all a synthetic paste needs.
[[nodiscard]] bool canSendSyntheticKeys(const std::optional<QByteArray> &displayName = std::nullopt);

// Ctrl+V through XTEST, to whichever window has the keyboard focus, on a connection of its own that
// waits until the server has taken the four key events. False when the display cannot be opened,
// lacks XTEST or has no key for Control or V. Main thread.
bool postPasteShortcut(const std::optional<QByteArray> &displayName = std::nullopt);

// Whether the keyboard holds a key that Ctrl+V sent now would be merged with: a modifier a shortcut
// can name (Shift, Ctrl, Alt, Super) or V itself. Synthetic keys add to the keys held, so while the
// shortcut that asked for the paste is still down, its modifiers would turn Ctrl+V into another
// combination, and a held V would take in the synthetic one. False when the display cannot be opened.
[[nodiscard]] bool pasteShortcutKeysHeld(const std::optional<QByteArray> &displayName = std::nullopt);

class X11KeyboardError : public Error {
public:
    enum class Kind {
        // No X11 display could be opened: none is set, or it does not answer (Wayland without XWayland).
        noDisplay,
        missingExtensions,
        recordingRefused,
        // Another client holds the whole keyboard (an open menu, a screen locker).
        keyboardGrabbed,
    };

    X11KeyboardError(Kind kind, QString displayName);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_displayName;
};

// The modifiers a shortcut can name, as held on the keyboard. Lock and Num Lock are not among them:
// neither changes what a shortcut is.
namespace x11modifier {
inline constexpr quint8 shift = 0x1;
inline constexpr quint8 control = 0x2;
inline constexpr quint8 alt = 0x4;
inline constexpr quint8 super = 0x8;
// Only as X11KeyEvent::modifierKey: Caps Lock or Num Lock, which is never among the held modifiers.
inline constexpr quint8 lock = 0x10;
} // namespace x11modifier

struct X11KeyEvent {
    bool isPress = true;
    quint8 keyCode = 0;
    // The key's unshifted keysym in the current layout.
    quint32 keysym = 0;
    // Which modifier key it is (one x11modifier bit), 0 for any other key.
    quint8 modifierKey = 0;
    // x11modifier bits of the modifier keys held once this event has happened.
    quint8 modifiers = 0;
    // A press of a key that is already down: the server's key repeat.
    bool isAutorepeat = false;
    // The server's time of the event, in milliseconds.
    quint32 time = 0;
};

struct X11Key {
    quint8 keyCode = 0;
    quint32 keysym = 0;
    quint8 modifierKey = 0;
};

// A combination to take away from the focused window: the key with exactly these modifiers held,
// whatever the state of Caps Lock and Num Lock; or with any modifiers at all.
struct X11KeyGrab {
    quint8 keyCode = 0;
    quint8 modifiers = 0;
    bool anyModifiers = false;

    bool operator==(const X11KeyGrab &) const = default;
};

// The whole session's keyboard, on two connections of its own to the X server:
// - RECORD on the data connection reports every key press and release, whoever has the focus or a
//   grab, so a shortcut is recognised however it is delivered;
// - passive grabs (XGrabKey on the root window) on the control connection decide what the focused
//   window does not get. A grab is decided when it is made, not per event, so the owner lists the
//   combinations in advance (setGrabs). Each combination is its own request, once per state of Caps
//   Lock and Num Lock, and a grab with any modifiers once per combination of all eight X modifiers:
//   the server refuses a whole request when another client holds any combination it names (a window
//   manager's Alt+Escape), so a combination held elsewhere costs only itself. When a grab fires the
//   server hands this client the whole keyboard until the key is released; the keyboard is given back
//   at once, so only the grabbed press itself is taken away: later keys of the chord, its release and
//   its key repeats go on to the focused window unless grabbed too.
// Losing the X server ends both connections quietly (connectionLost(), then only the destructor);
// the process stays up. Main thread: events are read and delivered from its event loop, and none
// from the destructor, though key events may still be waiting unread then.
class X11KeyboardTap : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const X11KeyEvent &)>;

    // Connects and starts recording. Throws X11KeyboardError. Without a display name, $DISPLAY's.
    [[nodiscard]] static std::unique_ptr<X11KeyboardTap> open(
        const std::optional<QByteArray> &displayName, EventHandler handler);
    ~X11KeyboardTap() override;
    X11KeyboardTap(const X11KeyboardTap &) = delete;
    X11KeyboardTap &operator=(const X11KeyboardTap &) = delete;

    [[nodiscard]] bool isConnected() const { return !m_lost; }
    // Every key code of the current keyboard mapping with its unshifted keysym.
    [[nodiscard]] const QList<X11Key> &keys() const { return m_keys; }
    // Replaces every grab. Returns the combinations the server refused because another client holds
    // them, each once with the modifiers a shortcut can name (never with any modifiers): their events
    // are still recorded but reach the focused window too. A combination counts as refused when it is
    // held elsewhere in some state of Caps Lock and Num Lock, or together with a modifier no shortcut
    // names (AltGr). Once the server is lost, every grab as given.
    QList<X11KeyGrab> setGrabs(const QList<X11KeyGrab> &grabs);
    // The server's time once the grabs of the last setGrabs had taken effect: a key event of an
    // earlier time reached the focused window or not as the grabs before them said. Events of the same
    // millisecond may fall on either side. 0 before the first setGrabs.
    [[nodiscard]] quint32 grabsTakenAt() const { return m_grabsTakenAt; }

Q_SIGNALS:
    // Queued: the X server went away. Nothing more is reported.
    void connectionLost();
    // The keyboard mapping changed; keys() is new, and grabs of old key codes should be made again.
    void keyboardMappingChanged();

private:
    friend struct RecordedEvents;

    X11KeyboardTap(EventHandler handler, QString displayName);
    void start(const std::optional<QByteArray> &displayName);
    void readMapping();
    void readRecordedEvents();
    void readControlEvents();
    void handleRecordedEvent(int type, quint8 keyCode, quint32 time);
    // A round trip that reads the server's clock.
    [[nodiscard]] quint32 readServerTime();
    void ungrabAll();
    void markLost();

    EventHandler m_handler;
    QString m_displayName;
    std::unique_ptr<x11::OwnConnection> m_control;
    std::unique_ptr<x11::OwnConnection> m_data;
    unsigned long m_context = 0;
    std::unique_ptr<QSocketNotifier> m_controlNotifier;
    std::unique_ptr<QSocketNotifier> m_dataNotifier;
    QList<X11Key> m_keys;
    // x11modifier bit of each key code, and the X modifier masks of each bit.
    std::array<quint8, 256> m_modifierOfKey {};
    std::array<unsigned int, 4> m_maskOfModifier {};
    unsigned int m_numLockMask = 0;
    std::array<bool, 256> m_down {};
    QList<X11KeyGrab> m_grabs;
    quint32 m_grabsTakenAt = 0;
    // An unmapped window of the control connection whose empty property changes give the server's
    // time: X has no request that answers it directly.
    unsigned long m_clockWindow = 0;
    unsigned long m_clockProperty = 0;
    bool m_lost = false;
    // Set once the destructor runs: nothing more is reported.
    bool m_closing = false;
};

} // namespace kestrelune
