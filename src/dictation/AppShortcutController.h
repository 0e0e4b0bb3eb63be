#pragma once

#include "dictation/ShortcutSettingsStore.h"
#include "platform/x11/X11KeyboardTap.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;

// Turns the user's saved global shortcuts into actions, from every key event of the X session.
//
// X11 keyboards send no fn key. Its part is played by a chord, Ctrl with Super held together and
// nothing else (Lock and Num Lock aside), and the fn rules map onto it:
//
//   fn key                          | Ctrl+Super chord
//   --------------------------------+------------------------------------------------------------
//   "FN" in a saved shortcut        | Ctrl and Super; a saved "CTRL" with "CMD" means the same
//   fn key code (63)                | a press or release of a Ctrl or Super key
//   flags show fn alone             | the held modifiers are exactly Ctrl and Super
//   "FN" in the pressed keys        | Ctrl and Super held with the key
//   fn pressed alone                | the chord completed by its second key
//   fn released                     | the chord broken by releasing either key, in either order
//   promotion on Space              | Space pressed while the chord holds a begun push-to-talk
//   globe key consumed (code 179)   | the chord's second key withheld from the focused window, when
//                                   | the chord alone is a shortcut (there is no globe key to drop)
//
// The chord is also the start of the other default shortcuts (Ctrl+Super+Space, Ctrl+Super+V). So
// that holding it for push to talk does not begin a dictation the user meant as one of those, a
// chord push-to-talk that another shortcut extends waits pushToTalkChordSettleTime before it
// begins, and gives way when a key joins the chord meanwhile: that key is then matched on its own
// (Space is hands-free dictation, not a promotion). Released sooner with nothing joined, the press
// was a tap: it begins and ends at once, as an fn tap does.
//
// What is swallowed follows from passive grabs made in advance (X11KeyboardTap), never per event:
// - a shortcut of modifiers and one key: that key with exactly those modifiers, always;
// - the chord alone as a shortcut: Super while Ctrl is held and Ctrl while Super is held;
// - Escape with any modifiers, only while shouldStopDictationWithEscape answers true, which the
//   owner tells through dictationActivityChanged(). A press of Escape stops dictation exactly when
//   it came while Escape was grabbed, by the server's time of the press: the tap may read it only
//   after a dictation began or ended, and the focused window has had it or not by then;
// - nothing else: releases, key repeats (a repeat of a grabbed combination is withheld again but
//   reports nothing), other keys while a shortcut is held, and modifier changes that end a push to
//   talk all reach the focused window. Caps Lock and Num Lock do not defeat a grab.
// A combination that another client already grabbed still reports its action but is not withheld.
//
// Main thread. Actions reach onAction on a later turn of the event loop, never from inside the
// tap, and not at all once the controller is gone.
class AppShortcutController : public QObject {
    Q_OBJECT

public:
    struct Action {
        enum class Kind {
            pushToTalkBegan,
            pushToTalkEnded,
            startStopRecording,
            cancelRecording,
            handsFreeDictation,
            pushToTalkPromotedToHandsFree,
            stopDictation,
            pasteLastDictatedText,
        };

        Kind kind;
        // finalizesExistingSessionOnRelease of pushToTalkBegan, respectsTapThreshold of
        // pushToTalkEnded; false for the others.
        bool flag = false;

        bool operator==(const Action &) const = default;
    };

    // One key event as the matching rules see it.
    struct KeyboardEvent {
        enum class Type {
            keyDown,
            keyUp,
            // A modifier key went down or up.
            flagsChanged,
        };

        Type type = Type::keyDown;
        QString keyName;
        // The key is one of the chord's (Ctrl or Super).
        bool isFnKey = false;
        // modifierflag bits held once the event has happened.
        quint64 flags = 0;
        bool isAutorepeat = false;
        // The X server's time of the event. Without one, Escape is decided by the dictation as it is
        // when the event is handled.
        std::optional<quint32> serverTime;
    };

    struct Dependencies {
        std::shared_ptr<ShortcutSettingsStore> shortcutSettingsStore;
        std::shared_ptr<AppLogger> appLogger;
    };

    struct Options {
        // $DISPLAY's when absent.
        std::optional<QByteArray> displayName;
        // Between attempts to reconnect after the X server went away.
        std::chrono::milliseconds reconnectInterval { 1000 };
        std::chrono::milliseconds pushToTalkChordSettleTime { 300 };
    };

    using EscapePredicate = std::function<bool()>;
    using ActionHandler = std::function<void(const Action &)>;

    AppShortcutController(Dependencies dependencies, EscapePredicate shouldStopDictationWithEscape,
        ActionHandler onAction, Options options);
    // Stops.
    ~AppShortcutController() override;
    AppShortcutController(const AppShortcutController &) = delete;
    AppShortcutController &operator=(const AppShortcutController &) = delete;

    // The owner's start: load the shortcuts, observe their changes, install the tap.
    void start();
    // Installs the tap unless one is running. A failure is logged and kept in unavailableReason();
    // no shortcut works until the next start.
    void startEventTap();
    // Reloads the shortcuts on a later turn after every shortcutSettingsDidChange of the store.
    void observeShortcutSettings();
    // Takes the stored shortcuts and drops any held push-to-talk without reporting it.
    void reloadShortcuts();
    // Removes the observer and the tap and forgets any held keys. Idempotent.
    void stop();
    // The answer of shouldStopDictationWithEscape may have changed: Escape is grabbed accordingly.
    void dictationActivityChanged();

    // The decision for one event: reports what it matched, and answers whether the event is one the
    // shortcuts take. What the focused window really misses is decided by the grabs above.
    bool handleEvent(const KeyboardEvent &event);

    [[nodiscard]] bool isEventTapRunning() const { return m_eventTap != nullptr; }
    // Why no shortcut works: the last failure to install the tap, while there is no tap.
    [[nodiscard]] std::optional<QString> unavailableReason() const { return m_unavailableReason; }
    [[nodiscard]] const ShortcutTable &shortcuts() const { return m_shortcuts; }

private:
    [[nodiscard]] QStringList keysForAction(ShortcutAction action) const;
    [[nodiscard]] bool isFnAlone(ShortcutAction action) const;
    [[nodiscard]] bool chordExtendedByAnotherShortcut() const;
    [[nodiscard]] bool escapeStopsDictation(const KeyboardEvent &event) const;
    bool handleKeyDown(const KeyboardEvent &event);
    bool handleKeyUp(const KeyboardEvent &event);
    bool handleFnKeyChange(const KeyboardEvent &event);
    bool handlePushToTalkModifierRelease(const KeyboardEvent &event);
    void beginChordPushToTalk();
    void cancelPendingChordPushToTalk();
    void report(Action action);
    void clearHeldState();
    void handleTapEvent(const X11KeyEvent &event);
    void restartEventTapAfterDisconnect();
    void tearDownEventTap();
    void forgetEscapeGrab();
    void updateGrabs();

    Dependencies m_dependencies;
    EscapePredicate m_shouldStopDictationWithEscape;
    ActionHandler m_onAction;
    Options m_options;

    std::unique_ptr<X11KeyboardTap> m_eventTap;
    QTimer m_eventTapRestartTimer;
    QMetaObject::Connection m_shortcutSettingsObserver;
    std::optional<QString> m_unavailableReason;
    bool m_reconnecting = false;

    ShortcutTable m_shortcuts;
    std::optional<QStringList> m_activePushToTalkShortcutKeys;
    bool m_fnKeyPressed = false;
    bool m_fnPushToTalkBegan = false;
    QTimer m_chordSettleTimer;
    bool m_escapeGrabbed = false;
    // The server's times at which the grab of Escape took effect and at which it was given up again
    // (absent while it is held).
    std::optional<quint32> m_escapeGrabbedAt;
    std::optional<quint32> m_escapeReleasedAt;
};

} // namespace kestrelune
