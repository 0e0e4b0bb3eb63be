#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace kestrelune {

class UserDefaults;

// Declaration order is the order of every walk over the actions and of the stored array.
enum class ShortcutAction {
    startStopRecording,
    cancelRecording,
    handsFreeDictation,
    pushToTalk,
    pasteLastDictatedText,
};

inline constexpr std::array allShortcutActions { ShortcutAction::startStopRecording, ShortcutAction::cancelRecording,
    ShortcutAction::handsFreeDictation, ShortcutAction::pushToTalk, ShortcutAction::pasteLastDictatedText };

// The stored raw value ("start_stop_recording" ...).
[[nodiscard]] QString shortcutActionRawValue(ShortcutAction action);
// Nothing for a text that names no action.
[[nodiscard]] std::optional<ShortcutAction> shortcutActionFromRawValue(const QString &rawValue);

// A key code and modifier mask in an older numbering. Nothing here makes or reads one; it is kept so
// that a stored value holding it survives a load and a later save.
struct KeyboardShortcut {
    qint64 carbonKeyCode = 0;
    qint64 carbonModifiers = 0;

    bool operator==(const KeyboardShortcut &) const = default;
};

struct SavedShortcut {
    // The labels shown on the key caps, in display order.
    QStringList keyCaps;
    // The canonical names of the same keys.
    QStringList keys;
    std::optional<KeyboardShortcut> keyboardShortcut;

    // `keys`, or `keyCaps` when `keys` is empty: the list every comparison normalises.
    [[nodiscard]] const QStringList &describingKeys() const { return keys.isEmpty() ? keyCaps : keys; }

    bool operator==(const SavedShortcut &) const = default;
};

using ShortcutTable = QMap<ShortcutAction, SavedShortcut>;

// The user's global shortcuts, one per action, as compact JSON held as a data value in the user
// defaults; also the one key-name vocabulary in which shortcuts are stored and compared. No cache:
// every call reads the defaults anew. Main thread.
class ShortcutSettingsStore : public QObject {
    Q_OBJECT

public:
    ShortcutSettingsStore(std::shared_ptr<UserDefaults> defaults, QString storageKey, QObject *parent = nullptr);

    [[nodiscard]] const QString &storageKey() const { return m_storageKey; }

    // Built once; on this platform the chords that use the fn key elsewhere hold Ctrl and Super.
    [[nodiscard]] static const ShortcutTable &defaultShortcuts();

    // All five actions: the stored value applied over the defaults in array order; the defaults alone
    // when nothing is stored or the stored value is unreadable as a whole.
    [[nodiscard]] ShortcutTable loadShortcuts() const;
    // The loaded entry, else the default one, else an empty shortcut.
    [[nodiscard]] SavedShortcut shortcut(ShortcutAction action) const;
    // Writes the actions the table holds, in declaration order. Announces nothing: the saver calls
    // postShortcutSettingsDidChange() afterwards.
    void saveShortcuts(const ShortcutTable &shortcuts);
    // Whether an action other than `editedAction` already has the same normalised key list.
    [[nodiscard]] bool isShortcutInUse(const SavedShortcut &candidate, ShortcutAction editedAction) const;

    // Emits shortcutSettingsDidChange().
    void postShortcutSettingsDidChange();

Q_SIGNALS:
    void shortcutSettingsDidChange();

private:
    std::shared_ptr<UserDefaults> m_defaults;
    const QString m_storageKey;
};

// The canonical name of one key cap: trimmed, upper-cased, synonyms folded ("⌘ Cmd" → "CMD").
[[nodiscard]] QString normalizedKeyCap(const QString &keyCap);
// Each through normalizedKeyCap, empty ones dropped, the rest sorted; duplicates stay.
[[nodiscard]] QStringList normalizedKeyCaps(const QStringList &keyCaps);

// The platform-neutral modifier flag word the vocabulary names.
namespace modifierflag {
inline constexpr quint64 capsLock = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 secondaryFunction = 0x800000;
} // namespace modifierflag

// "CMD", "CTRL", "ALT", "SHIFT", "FN" for the set bits, always in this order.
[[nodiscard]] QStringList keyCapsForModifierFlags(quint64 flags);
// The name of a key in the stored vocabulary's numbering (the ANSI virtual key codes); "KEY_<code>"
// for a code without a name.
[[nodiscard]] QString keyCapNameForKeyCode(quint16 keyCode);
// The same vocabulary for an X11 key: named by its unshifted keysym, so a letter follows the layout;
// a key the vocabulary has no name for is "KEY_" followed by its X11 key code.
[[nodiscard]] QString keyCapNameForKeysym(quint32 keysym, quint8 x11KeyCode);

} // namespace kestrelune
