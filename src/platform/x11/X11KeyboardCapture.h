#pragma once

#include "platform/x11/X11KeyboardTap.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace kestrelune {

namespace x11 {
struct OwnConnection;
}

// Every key of the session for as long as it lives, taken away from all other windows: an active
// grab of the whole keyboard (XGrabKeyboard on the root window) on a connection of its own. Presses
// and releases arrive as X11KeyEvent, modifiers included; nothing reaches the focused window, this
// process's own windows included. Losing the X server ends the capture quietly (connectionLost()).
// Main thread.
class X11KeyboardCapture : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const X11KeyEvent &)>;

    // Takes the keyboard. Throws X11KeyboardError: noDisplay, or keyboardGrabbed when another client
    // holds it. Without a display name, $DISPLAY's.
    [[nodiscard]] static std::unique_ptr<X11KeyboardCapture> open(
        const std::optional<QByteArray> &displayName, EventHandler handler);
    // Gives the keyboard back.
    ~X11KeyboardCapture() override;
    X11KeyboardCapture(const X11KeyboardCapture &) = delete;
    X11KeyboardCapture &operator=(const X11KeyboardCapture &) = delete;

    // Whether a capture of this process holds the keyboard now.
    [[nodiscard]] static bool isCapturing();
    // Whether a key event of this time (the X server's) belongs to a capture: one is running, or the
    // event is no later than the last one a capture took. The global shortcuts ignore those keys, also
    // when their own copy of an event arrives after the capture that took it has ended.
    [[nodiscard]] static bool isCaptured(quint32 serverTime);

    // Gives the keyboard back now and reports nothing more; for an owner inside the event handler,
    // which cannot destroy the capture there. Idempotent.
    void end();

Q_SIGNALS:
    // Queued: the X server went away. Nothing more is reported.
    void connectionLost();

private:
    X11KeyboardCapture(EventHandler handler, QString displayName);
    void start(const std::optional<QByteArray> &displayName);
    void readEvents();
    void markLost();

    EventHandler m_handler;
    QString m_displayName;
    std::unique_ptr<x11::OwnConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<quint8, 256> m_modifierOfKey {};
    std::array<bool, 256> m_down {};
    bool m_grabbed = false;
    bool m_lost = false;
};

} // namespace kestrelune
