/*
 * Turns keyboard events from an X11 tap into dictation and recording actions, according to the
 * configured shortcuts. Tap events are translated into key-down, key-up and modifier changes,
 * matched against the shortcuts together with what is remembered as held, and reported to the
 * action handler through the event loop. The tap delivers what has been grabbed, so the grabs are
 * worked out again when the shortcuts, the keyboard mapping, the tap or the need for Escape
 * change. Whoever changes the dictation activity has to call dictationActivityChanged, as the
 * Escape predicate is not polled. Held state is dropped on stop, on new shortcuts and on a lost
 * connection, since it belongs to one set of shortcuts and one tap.
 */
#include "dictation/AppShortcutController.h"

#include "foundation/AppLogger.h"
#include "platform/x11/X11KeyboardCapture.h"

#include <QMetaObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using Kind = AppShortcutController::Action::Kind;

const QString fnName = u"FN"_s;

// The held modifiers that decide whether the chord is alone; Lock and Num Lock never count.
constexpr quint64 chordRelevantFlags
    = modifierflag::shift | modifierflag::control | modifierflag::option | modifierflag::command;
constexpr quint64 chordFlags = modifierflag::control | modifierflag::command;

// Ctrl with Super is this platform's fn: a list naming both names the chord instead.
QStringList foldedChord(QStringList names)
{
    // Shortcuts are compared as whole lists, so the names are sorted again once FN is appended: {
    // CMD, CTRL, SPACE } becomes { FN, SPACE }, whatever order the names came in.
    if (names.contains(u"CTRL"_s) && names.contains(u"CMD"_s)) {
        names.removeOne(u"CTRL"_s);
        names.removeOne(u"CMD"_s);
        names.append(fnName);
        std::ranges::sort(names);
    }
    return names;
}

QStringList heldModifierNames(quint64 flags)
{
    return foldedChord(normalizedKeyCaps(keyCapsForModifierFlags(flags)));
}

// Bits other than these four are dropped, so they can never keep a pressed combination from
// matching a shortcut.
quint64 flagsOfModifiers(quint8 modifiers)
{
    quint64 flags = 0;
    flags |= (modifiers & x11modifier::shift) != 0 ? modifierflag::shift : 0;
    flags |= (modifiers & x11modifier::control) != 0 ? modifierflag::control : 0;
    flags |= (modifiers & x11modifier::alt) != 0 ? modifierflag::option : 0;
    flags |= (modifiers & x11modifier::super) != 0 ? modifierflag::command : 0;
    return flags;
}

// The X11 modifiers a vocabulary name stands for; 0 for a name that is not a modifier.
quint8 modifiersOfName(const QString &name)
{
    // The inverse of folding: FN gives both modifiers back, because the server knows only the two
    // real ones.
    if (name == fnName) {
        return x11modifier::control | x11modifier::super;
    }
    if (name == u"CTRL"_s) {
        return x11modifier::control;
    }
    if (name == u"CMD"_s) {
        return x11modifier::super;
    }
    if (name == u"ALT"_s) {
        return x11modifier::alt;
    }
    if (name == u"SHIFT"_s) {
        return x11modifier::shift;
    }
    return 0;
}

// How the log names a combination: its modifiers, then its key, in the shortcut settings' names.
QString combinationName(const X11KeyGrab &grab, const QList<X11Key> &keys)
{
    // Not folded here, so a refused chord is logged with both of its modifiers instead of FN. A
    // key code that is not in the list is shown as its number.
    QStringList names = keyCapsForModifierFlags(flagsOfModifiers(grab.modifiers));
    const auto key = std::ranges::find(keys, grab.keyCode, &X11Key::keyCode);
    names.append(key == keys.end() ? QString::number(grab.keyCode) : keyCapNameForKeysym(key->keysym, key->keyCode));
    return names.join(u'+');
}

} // namespace

AppShortcutController::AppShortcutController(
    Dependencies dependencies, EscapePredicate shouldStopDictationWithEscape, ActionHandler onAction, Options options)
    : m_dependencies(std::move(dependencies))
    , m_shouldStopDictationWithEscape(std::move(shouldStopDictationWithEscape))
    , m_onAction(std::move(onAction))
    , m_options(std::move(options))
    , m_shortcuts(ShortcutSettingsStore::defaultShortcuts())
{
    m_eventTapRestartTimer.setSingleShot(true);
    connect(&m_eventTapRestartTimer, &QTimer::timeout, this, &AppShortcutController::startEventTap);
    m_chordSettleTimer.setSingleShot(true);
    m_chordSettleTimer.setInterval(m_options.pushToTalkChordSettleTime);
    connect(&m_chordSettleTimer, &QTimer::timeout, this, [this] {
        // The chord must still be held when the settle time is over; otherwise nothing begins.
        if (m_fnKeyPressed) {
            beginChordPushToTalk();
        }
    });
}

AppShortcutController::~AppShortcutController()
{
    stop();
}

void AppShortcutController::start()
{
    // The shortcuts must be loaded before the tap opens, because opening ends with updateGrabs,
    // which derives the grabs from them.
    m_shortcuts = m_dependencies.shortcutSettingsStore->loadShortcuts();
    observeShortcutSettings();
    startEventTap();
}

// Runs both from start and from the restart timer. A tap that is still connected is kept; one that
// has lost its connection is torn down before a new one is opened.
void AppShortcutController::startEventTap()
{
    m_eventTapRestartTimer.stop();
    if (m_eventTap) {
        if (m_eventTap->isConnected()) {
            return;
        }
        tearDownEventTap();
    }
    try {
        m_eventTap
            = X11KeyboardTap::open(m_options.displayName, [this](const X11KeyEvent &event) { handleTapEvent(event); });
    } catch (const X11KeyboardError &error) {
        // While waiting for a lost server to come back, one entry says it all.
        if (!m_reconnecting || m_unavailableReason != error.errorDescription()) {
            m_dependencies.appLogger->log(u"Failed to create app shortcut event tap"_s, AppLogCategory::dictation,
                AppLogLevel::info, { { u"error"_s, error.errorDescription() } });
        }
        m_unavailableReason = error.errorDescription();
        // Only a connection that was lost is retried. When the very first attempt fails, nothing
        // is scheduled, and it takes another start to try again.
        if (m_reconnecting) {
            m_eventTapRestartTimer.start(m_options.reconnectInterval);
        }
        return;
    }
    m_unavailableReason.reset();
    m_reconnecting = false;
    connect(m_eventTap.get(), &X11KeyboardTap::connectionLost, this,
        &AppShortcutController::restartEventTapAfterDisconnect);
    // Grabs are made by key code, so after a change of the mapping the same shortcut names may
    // stand for other codes.
    connect(m_eventTap.get(), &X11KeyboardTap::keyboardMappingChanged, this, &AppShortcutController::updateGrabs);
    updateGrabs();
}

void AppShortcutController::observeShortcutSettings()
{
    // Starting again must not leave two connections, which would reload the shortcuts twice for
    // each change.
    disconnect(m_shortcutSettingsObserver);
    m_shortcutSettingsObserver
        = connect(m_dependencies.shortcutSettingsStore.get(), &ShortcutSettingsStore::shortcutSettingsDidChange, this,
            &AppShortcutController::reloadShortcuts, Qt::QueuedConnection);
}

void AppShortcutController::reloadShortcuts()
{
    m_shortcuts = m_dependencies.shortcutSettingsStore->loadShortcuts();
    // What was held was judged by the old shortcuts; matching its release against the new ones
    // would mix the two.
    clearHeldState();
    updateGrabs();
}

void AppShortcutController::stop()
{
    disconnect(m_shortcutSettingsObserver);
    m_eventTapRestartTimer.stop();
    // Cleared so that a later start which fails is treated as a first attempt, logged and not
    // retried.
    m_reconnecting = false;
    tearDownEventTap();
    clearHeldState();
}

void AppShortcutController::dictationActivityChanged()
{
    // Compared with the present grab first, so repeated calls without a change in the predicate's
    // answer cost no new round of grabs.
    if (m_eventTap && m_shouldStopDictationWithEscape() != m_escapeGrabbed) {
        updateGrabs();
    }
}

bool AppShortcutController::handleEvent(const KeyboardEvent &event)
{
    switch (event.type) {
    case KeyboardEvent::Type::keyDown:
        return handleKeyDown(event);
    case KeyboardEvent::Type::keyUp:
        return handleKeyUp(event);
    case KeyboardEvent::Type::flagsChanged: {
        // Both handlers are called before their results are combined; joining the calls with ||
        // would skip the second whenever the first acted.
        const bool fnActed = handleFnKeyChange(event);
        const bool pushToTalkEnded = handlePushToTalkModifierRelease(event);
        return fnActed || pushToTalkEnded;
    }
    }
    return false;
}

QStringList AppShortcutController::keysForAction(ShortcutAction action) const
{
    // An action without a shortcut yields an empty list, for which updateGrabs adds nothing. HOLD
    // describes how the shortcut is used and is no key, so it must go before lists are compared.
    const auto found = m_shortcuts.constFind(action);
    if (found == m_shortcuts.cend()) {
        return {};
    }
    QStringList keys = normalizedKeyCaps(found->describingKeys());
    keys.removeAll(u"HOLD"_s);
    return foldedChord(std::move(keys));
}

bool AppShortcutController::isFnAlone(ShortcutAction action) const
{
    return keysForAction(action) == QStringList { fnName };
}

// True when, for example, push-to-talk is FN and hands-free is { FN, SPACE }: the chord alone
// cannot yet tell which of them is meant, so push-to-talk waits for the settle timer.
bool AppShortcutController::chordExtendedByAnotherShortcut() const
{
    return std::ranges::any_of(allShortcutActions, [this](ShortcutAction action) {
        const QStringList keys = keysForAction(action);
        return action != ShortcutAction::pushToTalk && keys.size() > 1 && keys.contains(fnName);
    });
}

bool AppShortcutController::handleKeyDown(const KeyboardEvent &event)
{
    // A key kept down must not trigger its action over and over.
    if (event.isAutorepeat) {
        return false;
    }
    // A key joining the chord before its push-to-talk began: the user meant another shortcut.
    if (m_chordSettleTimer.isActive()) {
        m_chordSettleTimer.stop();
    }
    if (event.keyName == u"ESCAPE"_s && escapeStopsDictation(event)) {
        report({ Kind::stopDictation });
        return true;
    }
    // Built through the same normalizing and folding as keysForAction, so that the lists can be
    // compared directly: Ctrl, Super and Space give { FN, SPACE }. The match is exact, and one
    // more held modifier prevents it.
    QStringList pressed = keyCapsForModifierFlags(event.flags);
    pressed.append(event.keyName);
    pressed = foldedChord(normalizedKeyCaps(pressed));

    const std::array<std::pair<ShortcutAction, Kind>, 3> plainActions { {
        { ShortcutAction::startStopRecording, Kind::startStopRecording },
        { ShortcutAction::cancelRecording, Kind::cancelRecording },
        { ShortcutAction::pasteLastDictatedText, Kind::pasteLastDictatedText },
    } };
    // If two actions share a combination, the first in this order wins.
    for (const auto &[action, kind] : plainActions) {
        if (keysForAction(action) == pressed) {
            report({ kind });
            return true;
        }
    }
    const QStringList handsFreeKeys = keysForAction(ShortcutAction::handsFreeDictation);
    if (handsFreeKeys != QStringList { fnName } && handsFreeKeys == pressed) {
        // With push-to-talk on FN and hands-free on { FN, SPACE }, pressing Space after
        // push-to-talk has begun turns the running dictation into a hands-free one. Clearing the
        // flag keeps the later release of the chord from reporting an end.
        if (m_fnPushToTalkBegan && isFnAlone(ShortcutAction::pushToTalk)) {
            m_fnPushToTalkBegan = false;
            report({ Kind::pushToTalkPromotedToHandsFree });
        } else {
            report({ Kind::handsFreeDictation });
        }
        return true;
    }
    const QStringList pushToTalkKeys = keysForAction(ShortcutAction::pushToTalk);
    // Push-to-talk on the chord alone is left to handleFnKeyChange, since it begins with a
    // modifier change and not with a key press.
    if (pushToTalkKeys == QStringList { fnName } || pushToTalkKeys != pressed) {
        return false;
    }
    // Kept until a release ends it, so that the end is recognized by the keys that began it.
    m_activePushToTalkShortcutKeys = pushToTalkKeys;
    report({ Kind::pushToTalkBegan, false });
    return true;
}

bool AppShortcutController::escapeStopsDictation(const KeyboardEvent &event) const
{
    // Without a server time the present answer has to do. With one, the key counts if it was
    // pressed while Escape was grabbed, even when the dictation state has changed before the event
    // is handled.
    if (!event.serverTime) {
        return m_shouldStopDictationWithEscape();
    }
    // Server times wrap around after 49 days; an event of the same millisecond as a change of the
    // grab counts as after it.
    const auto isBefore = [](quint32 time, quint32 other) { return static_cast<qint32>(time - other) < 0; };
    // The difference is taken modulo 2^32 and read as signed: with a grab at 4294967290 and an
    // event at 5 it is 11, so the event is after the grab despite its smaller number.
    if (!m_escapeGrabbedAt || isBefore(*event.serverTime, *m_escapeGrabbedAt)) {
        return false;
    }
    return !m_escapeReleasedAt || isBefore(*event.serverTime, *m_escapeReleasedAt);
}

bool AppShortcutController::handleKeyUp(const KeyboardEvent &event)
{
    if (m_activePushToTalkShortcutKeys && m_activePushToTalkShortcutKeys->contains(event.keyName)) {
        // Forgotten before reporting, so releasing the remaining keys of the combination does not
        // report a second end.
        m_activePushToTalkShortcutKeys.reset();
        report({ Kind::pushToTalkEnded, false });
        return true;
    }
    return false;
}

// Follows the Ctrl+Super chord through modifier changes. m_fnKeyPressed says that the chord was
// complete with no other relevant modifier, m_fnPushToTalkBegan that a push-to-talk was reported
// for it and is still to be ended. The event's flags must already include the change it stands
// for.
bool AppShortcutController::handleFnKeyChange(const KeyboardEvent &event)
{
    const bool handsFreeIsFn = isFnAlone(ShortcutAction::handsFreeDictation);
    const bool pushToTalkIsFn = isFnAlone(ShortcutAction::pushToTalk);
    std::optional<Kind> fnAloneAction;
    const std::array<std::pair<ShortcutAction, Kind>, 4> candidates { {
        { ShortcutAction::handsFreeDictation, Kind::handsFreeDictation },
        { ShortcutAction::startStopRecording, Kind::startStopRecording },
        { ShortcutAction::cancelRecording, Kind::cancelRecording },
        { ShortcutAction::pasteLastDictatedText, Kind::pasteLastDictatedText },
    } };
    for (const auto &[action, kind] : candidates) {
        if (isFnAlone(action)) {
            fnAloneAction = kind;
            break;
        }
    }
    // Shift or Alt held as well makes this false, so Ctrl+Super+Shift is not the chord alone.
    const bool fnAlone = (event.flags & chordRelevantFlags) == chordFlags;

    if (!fnAloneAction && !pushToTalkIsFn) {
        if (m_fnKeyPressed) {
            m_fnKeyPressed = false;
            report({ Kind::pushToTalkEnded, false });
            return true;
        }
        return false;
    }
    if (!event.isFnKey) {
        // Reached for a modifier outside the chord, such as Shift. It matters only if the chord
        // was held and is now no longer alone.
        if (!m_fnKeyPressed || fnAlone) {
            return false;
        }
        m_fnKeyPressed = false;
        if (m_chordSettleTimer.isActive()) {
            // Another modifier joined before the push-to-talk began: nothing to end.
            m_chordSettleTimer.stop();
            return true;
        }
        report({ Kind::pushToTalkEnded, handsFreeIsFn && pushToTalkIsFn });
        // Ended here, so a later hands-free press is no promotion of it.
        m_fnPushToTalkBegan = false;
        return true;
    }
    if (fnAlone) {
        // Guards against beginning twice, for instance when a second Ctrl key goes down while the
        // chord is held.
        if (m_fnKeyPressed) {
            return false;
        }
        m_fnKeyPressed = true;
        const QStringList handsFreeKeys = keysForAction(ShortcutAction::handsFreeDictation);
        // When hands-free is the chord plus a key, the chord by itself stops a dictation that
        // Escape could stop. This comes before push-to-talk, and as no push-to-talk begins,
        // releasing the chord reports nothing.
        if (handsFreeKeys.contains(fnName) && handsFreeKeys.size() > 1 && m_shouldStopDictationWithEscape()) {
            report({ Kind::stopDictation });
        } else if (pushToTalkIsFn) {
            if (chordExtendedByAnotherShortcut()) {
                m_chordSettleTimer.start();
            } else {
                beginChordPushToTalk();
            }
        } else {
            // The value is present: push-to-talk is not the chord alone here, and having neither
            // has already returned above.
            report({ *fnAloneAction });
        }
        return true;
    }
    if (!m_fnKeyPressed) {
        return false;
    }
    m_fnKeyPressed = false;
    if (m_chordSettleTimer.isActive()) {
        // Released before it settled with nothing joined: a tap, which begins and ends at once.
        m_chordSettleTimer.stop();
        // Reports the beginning so that the end just below has a counterpart; a short tap gives
        // pushToTalkBegan followed by pushToTalkEnded.
        beginChordPushToTalk();
    }
    // The flag is unset when the push-to-talk was promoted to hands-free, or when a key joined the
    // chord before it settled; neither must be ended here.
    if (pushToTalkIsFn && m_fnPushToTalkBegan) {
        report({ Kind::pushToTalkEnded, handsFreeIsFn });
    }
    m_fnPushToTalkBegan = false;
    return true;
}

bool AppShortcutController::handlePushToTalkModifierRelease(const KeyboardEvent &event)
{
    if (!m_activePushToTalkShortcutKeys) {
        return false;
    }
    const QStringList held = heldModifierNames(event.flags);
    if (std::ranges::all_of(
            *m_activePushToTalkShortcutKeys, [&](const QString &name) { return held.contains(name); })) {
        return false;
    }
    m_activePushToTalkShortcutKeys.reset();
    report({ Kind::pushToTalkEnded, false });
    return true;
}

void AppShortcutController::beginChordPushToTalk()
{
    m_fnPushToTalkBegan = true;
    report({ Kind::pushToTalkBegan, false });
}

void AppShortcutController::report(Action action)
{
    // Queued, so the handler runs after the key event has been dealt with and may call stop
    // without destroying the tap inside its own callback. Actions arrive in the order reported,
    // and those still pending when the controller is destroyed are dropped.
    QMetaObject::invokeMethod(
        this, [this, action] { m_onAction(action); }, Qt::QueuedConnection);
}

// Only forgets; no action is reported from here. The settle timer must stop too, or it would
// outlive the press that started it.
void AppShortcutController::clearHeldState()
{
    m_fnKeyPressed = false;
    m_fnPushToTalkBegan = false;
    m_activePushToTalkShortcutKeys.reset();
    m_chordSettleTimer.stop();
}

void AppShortcutController::handleTapEvent(const X11KeyEvent &tapEvent)
{
    // The keys are being recorded as a new shortcut, not used as one.
    if (X11KeyboardCapture::isCaptured(tapEvent.time)) {
        return;
    }
    KeyboardEvent event;
    event.keyName = keyCapNameForKeysym(tapEvent.keysym, tapEvent.keyCode);
    event.flags = flagsOfModifiers(tapEvent.modifiers);
    event.isAutorepeat = tapEvent.isAutorepeat;
    event.serverTime = tapEvent.time;
    // Modifier keys become flag changes whether pressed or released; the flags tell which. Their
    // repeats change nothing and are dropped.
    if (tapEvent.modifierKey != 0) {
        if (tapEvent.isAutorepeat) {
            return;
        }
        event.type = KeyboardEvent::Type::flagsChanged;
        event.isFnKey = (tapEvent.modifierKey & (x11modifier::control | x11modifier::super)) != 0;
    } else {
        event.type = tapEvent.isPress ? KeyboardEvent::Type::keyDown : KeyboardEvent::Type::keyUp;
    }
    handleEvent(event);
}

void AppShortcutController::restartEventTapAfterDisconnect()
{
    m_dependencies.appLogger->log(u"App shortcut event tap disabled; restarting"_s, AppLogCategory::dictation,
        AppLogLevel::info, { { u"type"_s, u"connectionLost"_s } });
    // The releases of keys held at this moment will not come through the lost tap, so they must
    // not be waited for.
    clearHeldState();
    // Called from the tap's own signal: it goes once that call has returned.
    if (m_eventTap) {
        // Until its deferred deletion the old tap must not signal this controller again, which may
        // have a new tap by then.
        m_eventTap->disconnect(this);
        m_eventTap.release()->deleteLater();
    }
    forgetEscapeGrab();
    // Set before the timer fires, as it is what makes startEventTap keep retrying after a failure.
    m_reconnecting = true;
    m_eventTapRestartTimer.start(0);
}

void AppShortcutController::tearDownEventTap()
{
    // Destroys the tap at once, so this must not be reached from one of the tap's own signals or
    // callbacks.
    m_eventTap.reset();
    forgetEscapeGrab();
}

void AppShortcutController::forgetEscapeGrab()
{
    // The grabs, and the server's clock they were timed by, went with the tap.
    m_escapeGrabbed = false;
    m_escapeGrabbedAt.reset();
    m_escapeReleasedAt.reset();
}

// Builds the complete list of grabs each time and hands it over as a whole, instead of tracking
// differences.
void AppShortcutController::updateGrabs()
{
    if (!m_eventTap) {
        return;
    }
    const QList<X11Key> &keys = m_eventTap->keys();
    QList<X11KeyGrab> grabs;
    const auto add = [&grabs](X11KeyGrab grab) {
        // Two shortcuts may lead to the same combination, which is asked for once.
        if (!grabs.contains(grab)) {
            grabs.append(grab);
        }
    };
    const auto addKeyNamed = [&](const QString &name, quint8 modifiers, bool anyModifiers) {
        // Several key codes can carry the same name, and each of them has to trigger the shortcut.
        for (const X11Key &key : keys) {
            if (key.modifierKey == 0 && keyCapNameForKeysym(key.keysym, key.keyCode) == name) {
                add({ key.keyCode, modifiers, anyModifiers });
            }
        }
    };
    for (const ShortcutAction action : allShortcutActions) {
        const QStringList names = keysForAction(action);
        quint8 modifiers = 0;
        QStringList others;
        for (const QString &name : names) {
            const quint8 modifier = modifiersOfName(name);
            modifiers |= modifier;
            if (modifier == 0) {
                others.append(name);
            }
        }
        // A shortcut is grabbed by its one non-modifier key: { FN, SPACE } gives Space with Ctrl
        // and Super. Names with no such key, or with several, get no grab, apart from the chord
        // alone.
        if (others.size() == 1) {
            addKeyNamed(others.constFirst(), modifiers, false);
        } else if (names == QStringList { fnName }) {
            // Whichever of the two comes second completes the chord.
            for (const X11Key &key : keys) {
                if (key.modifierKey == x11modifier::control) {
                    add({ key.keyCode, x11modifier::super, false });
                } else if (key.modifierKey == x11modifier::super) {
                    add({ key.keyCode, x11modifier::control, false });
                }
            }
        }
    }
    // Asked once, so that the grab and the times recorded below rest on the same answer.
    const bool grabEscape = m_shouldStopDictationWithEscape();
    if (grabEscape) {
        // Taken with any modifiers, so Escape also arrives while Shift or the push-to-talk chord
        // is held.
        addKeyNamed(u"ESCAPE"_s, 0, true);
    }
    const QList<X11KeyGrab> refused = m_eventTap->setGrabs(grabs);
    // The times move only when the grab begins or ends. An update for another reason, while Escape
    // stays grabbed, keeps the first time, so presses already on their way still count.
    if (grabEscape && !m_escapeGrabbed) {
        m_escapeGrabbedAt = m_eventTap->grabsTakenAt();
        m_escapeReleasedAt.reset();
    } else if (!grabEscape && m_escapeGrabbed) {
        m_escapeReleasedAt = m_eventTap->grabsTakenAt();
    }
    m_escapeGrabbed = grabEscape;
    if (!refused.isEmpty()) {
        QStringList combinations;
        for (const X11KeyGrab &combination : refused) {
            combinations.append(combinationName(combination, keys));
        }
        m_dependencies.appLogger->log(u"App shortcut keys are grabbed by another application"_s,
            AppLogCategory::dictation, AppLogLevel::info,
            { { u"count"_s, QString::number(refused.size()) }, { u"combinations"_s, combinations.join(u", "_s) } });
    }
}

} // namespace kestrelune
