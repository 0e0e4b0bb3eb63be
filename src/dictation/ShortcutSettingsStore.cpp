/*
 * Keeps the shortcut of each action in a JSON array under one user-defaults key, and gives keys
 * the canonical names by which shortcuts are compared. A load lays the stored entries over the
 * built-in table; a save replaces the stored array as a whole. The conflict check loads the table
 * and compares normalised, sorted names, so labels, spelling and key order do not matter. Saving
 * emits no signal of its own: a caller that wants listeners told calls
 * postShortcutSettingsDidChange() as well.
 */
#include "dictation/ShortcutSettingsStore.h"

#include "foundation/JSONDecoding.h"
#include "foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>
#include <vector>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// One element of the stored array: an "action" string and a "shortcut" object with "keyCaps",
// "keys" and, when there is one, "keyboardShortcut". decode() and toJSON() must agree on these
// names, or saved settings stop loading.
struct StoredShortcut {
    ShortcutAction action;
    SavedShortcut shortcut;

    static StoredShortcut decode(const JSONObjectReader &reader)
    {
        const auto rawAction = reader.required<QString>(u"action");
        const auto action = shortcutActionFromRawValue(rawAction);
        // An unknown action fails the decoding of the entire array, not just of this element, so
        // loadShortcuts() then returns the defaults for every action.
        if (!action) {
            throw reader.dataCorruptedError(
                u"action", u"Cannot initialize ShortcutAction from invalid String value "_s + rawAction);
        }
        const JSONObjectReader shortcut = reader.decoder(u"shortcut").object();
        SavedShortcut saved;
        saved.keyCaps = shortcut.required<QStringList>(u"keyCaps");
        // An entry written before the canonical names existed: its labels stand in, unnormalised.
        saved.keys = shortcut.optional<QStringList>(u"keys").value_or(saved.keyCaps);
        // This read only tells whether the object is there. Once it is, both numbers are required,
        // so a half-filled object is an error and not a missing shortcut.
        if (const auto keyboard = shortcut.optional<QJsonObject>(u"keyboardShortcut")) {
            const JSONObjectReader keyboardReader = shortcut.decoder(u"keyboardShortcut").object();
            saved.keyboardShortcut = KeyboardShortcut { keyboardReader.required<qint64>(u"carbonKeyCode"),
                keyboardReader.required<qint64>(u"carbonModifiers") };
        }
        return { *action, std::move(saved) };
    }

    [[nodiscard]] QJsonObject toJSON() const
    {
        QJsonObject shortcutObject { { u"keyCaps"_s, QJsonArray::fromStringList(shortcut.keyCaps) },
            { u"keys"_s, QJsonArray::fromStringList(shortcut.keys) } };
        if (shortcut.keyboardShortcut) {
            shortcutObject.insert(u"keyboardShortcut"_s,
                QJsonObject { { u"carbonKeyCode"_s, shortcut.keyboardShortcut->carbonKeyCode },
                    { u"carbonModifiers"_s, shortcut.keyboardShortcut->carbonModifiers } });
        }
        return { { u"action"_s, shortcutActionRawValue(action) }, { u"shortcut"_s, shortcutObject } };
    }
};

} // namespace

// These strings are what the user defaults hold. Changing one makes arrays saved with the old
// string undecodable.
QString shortcutActionRawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::startStopRecording:
        return u"start_stop_recording"_s;
    case ShortcutAction::cancelRecording:
        return u"cancel_recording"_s;
    case ShortcutAction::handsFreeDictation:
        return u"hands_free_dictation"_s;
    case ShortcutAction::pushToTalk:
        return u"push_to_talk"_s;
    case ShortcutAction::pasteLastDictatedText:
        return u"paste_last_dictated_text"_s;
    }
    // Reached only with a value outside the enumeration, which is undefined behaviour in a release
    // build.
    Q_UNREACHABLE();
    return {};
}

// Searches through shortcutActionRawValue(), so the two directions cannot drift apart. The match
// is exact, case included, and an action missing from allShortcutActions is not found.
std::optional<ShortcutAction> shortcutActionFromRawValue(const QString &rawValue)
{
    for (const ShortcutAction action : allShortcutActions) {
        if (shortcutActionRawValue(action) == rawValue) {
            return action;
        }
    }
    return std::nullopt;
}

// Nothing is read here and no table is kept in the object: each load goes to the user defaults, so
// it sees the latest save.
ShortcutSettingsStore::ShortcutSettingsStore(
    std::shared_ptr<UserDefaults> defaults, QString storageKey, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_storageKey(std::move(storageKey))
{
}

// In each entry the labels come first and the canonical names second. The canonical names are
// spelled as normalizedKeyCap() returns them.
const ShortcutTable &ShortcutSettingsStore::defaultShortcuts()
{
    // X11 keyboards send no fn key: Ctrl with Super stands in for it wherever the defaults use it.
    static const ShortcutTable table {
        { ShortcutAction::startStopRecording, { { u"⌥ Opt"_s, u"N"_s }, { u"ALT"_s, u"N"_s }, std::nullopt } },
        { ShortcutAction::cancelRecording, { { u"⌥ Opt"_s, u"C"_s }, { u"ALT"_s, u"C"_s }, std::nullopt } },
        { ShortcutAction::handsFreeDictation,
            { { u"⌃ Ctrl"_s, u"⌘ Cmd"_s, u"Space"_s }, { u"CTRL"_s, u"CMD"_s, u"SPACE"_s }, std::nullopt } },
        { ShortcutAction::pushToTalk, { { u"⌃ Ctrl"_s, u"⌘ Cmd"_s }, { u"CTRL"_s, u"CMD"_s }, std::nullopt } },
        { ShortcutAction::pasteLastDictatedText,
            { { u"⌃ Ctrl"_s, u"⌘ Cmd"_s, u"V"_s }, { u"CTRL"_s, u"CMD"_s, u"V"_s }, std::nullopt } },
    };
    return table;
}

ShortcutTable ShortcutSettingsStore::loadShortcuts() const
{
    // Starting from the defaults fills the gaps: if only "push_to_talk" is stored, the other four
    // actions keep their built-in shortcuts.
    ShortcutTable table = defaultShortcuts();
    const auto data = m_defaults->data(m_storageKey);
    if (!data) {
        return table;
    }
    std::vector<StoredShortcut> stored;
    try {
        stored = decodeJSON<std::vector<StoredShortcut>>(*data);
    } catch (const DecodingError &) {
        // One bad element makes the whole value unreadable; it stays until the next save replaces it.
        return table;
    }
    // Should an action occur twice in the array, the later element wins.
    for (auto &element : stored) {
        table.insert(element.action, element.shortcut);
    }
    return table;
}

// Decodes the whole stored array on each call, so code that needs several shortcuts does better
// with one loadShortcuts().
SavedShortcut ShortcutSettingsStore::shortcut(ShortcutAction action) const
{
    const ShortcutTable table = loadShortcuts();
    if (const auto found = table.constFind(action); found != table.cend()) {
        return *found;
    }
    return defaultShortcuts().value(action);
}

void ShortcutSettingsStore::saveShortcuts(const ShortcutTable &shortcuts)
{
    QJsonArray elements;
    // Going through the action list gives the array a fixed order. An action absent from the table
    // is not written and therefore returns with its default at the next load; to store a shortcut
    // without keys, the table needs an entry with empty lists.
    for (const ShortcutAction action : allShortcutActions) {
        if (const auto found = shortcuts.constFind(action); found != shortcuts.cend()) {
            elements.append(StoredShortcut { action, *found }.toJSON());
        }
    }
    m_defaults->set(m_storageKey, QJsonDocument(elements).toJson(QJsonDocument::Compact));
}

// Only an equal set of keys counts as a clash. "⌘ Cmd", "⌃ Ctrl", "Space" normalises to CMD, CTRL,
// SPACE and meets the hands-free default, while CTRL with CMD alone does not clash with CTRL, CMD
// and V.
bool ShortcutSettingsStore::isShortcutInUse(const SavedShortcut &candidate, ShortcutAction editedAction) const
{
    const QStringList candidateKeys = normalizedKeyCaps(candidate.describingKeys());
    // Without this, a candidate with no keys would clash with another action that has none either.
    if (candidateKeys.isEmpty()) {
        return false;
    }
    const ShortcutTable table = loadShortcuts();
    return std::ranges::any_of(allShortcutActions, [&](ShortcutAction action) {
        // The edited action is left out so that keeping its present keys is not reported as a
        // clash.
        return action != editedAction && normalizedKeyCaps(table.value(action).describingKeys()) == candidateKeys;
    });
}

// Belongs after saveShortcuts(), so that a receiver that reloads at once finds the new table.
void ShortcutSettingsStore::postShortcutSettingsDidChange()
{
    Q_EMIT shortcutSettingsDidChange();
}

QString normalizedKeyCap(const QString &keyCap)
{
    // The synonyms below are in upper case, so the input has to be brought to that form first; a
    // synonym added in lower case would never match.
    QString name = keyCap.trimmed().toUpper();
    static const QList<std::pair<QString, QStringList>> synonyms {
        { u"CMD"_s, { u"⌘ CMD"_s, u"CMD"_s, u"COMMAND"_s, u"LEFT META"_s, u"RIGHT META"_s, u"META"_s } },
        { u"CTRL"_s, { u"⌃ CTRL"_s, u"CTRL"_s, u"CONTROL"_s, u"LEFT CTRL"_s, u"RIGHT CTRL"_s } },
        { u"ALT"_s, { u"⌥ OPT"_s, u"OPT"_s, u"OPTION"_s, u"ALT"_s, u"LEFT ALT"_s, u"RIGHT ALT"_s } },
        { u"SHIFT"_s, { u"⇧ SHIFT"_s, u"SHIFT"_s, u"LEFT SHIFT"_s, u"RIGHT SHIFT"_s } },
        { u"FN"_s, { u"FN"_s, u"GLOBE"_s, u"🌐"_s } },
    };
    // Left and right variants fall together: " left meta" becomes "LEFT META" and then "CMD". Each
    // canonical name is among its own synonyms, so normalising twice changes nothing.
    for (const auto &[canonical, inputs] : synonyms) {
        if (inputs.contains(name)) {
            return canonical;
        }
    }
    // Names without synonyms are returned trimmed and in upper case, "Space" as "SPACE".
    return name;
}

// Blank names are dropped but repeats stay: left and right Ctrl together give CTRL twice, which
// does not equal a single CTRL.
QStringList normalizedKeyCaps(const QStringList &keyCaps)
{
    QStringList names;
    names.reserve(keyCaps.size());
    for (const QString &keyCap : keyCaps) {
        if (QString name = normalizedKeyCap(keyCap); !name.isEmpty()) {
            names.append(std::move(name));
        }
    }
    // Sorted so that two lists can be compared with == whatever order the keys were given in.
    std::ranges::sort(names);
    return names;
}

// The names follow the table's order, not that of the bits, so command with shift gives CMD,
// SHIFT. Bits not in the table are ignored, and zero gives an empty list.
QStringList keyCapsForModifierFlags(quint64 flags)
{
    static const std::array<std::pair<quint64, QString>, 5> names { { { modifierflag::command, u"CMD"_s },
        { modifierflag::control, u"CTRL"_s }, { modifierflag::option, u"ALT"_s }, { modifierflag::shift, u"SHIFT"_s },
        { modifierflag::secondaryFunction, u"FN"_s } } };
    QStringList result;
    for (const auto &[bit, name] : names) {
        if ((flags & bit) != 0) {
            result.append(name);
        }
    }
    return result;
}

QString keyCapNameForKeyCode(quint16 keyCode)
{
    // The codes follow neither the alphabet nor the digits: 22 is "6" and 23 is "5", so the rows
    // are not to be put in numerical order by name.
    static const QMap<quint16, QString> names {
        { 0, u"A"_s },
        { 1, u"S"_s },
        { 2, u"D"_s },
        { 3, u"F"_s },
        { 4, u"H"_s },
        { 5, u"G"_s },
        { 6, u"Z"_s },
        { 7, u"X"_s },
        { 8, u"C"_s },
        { 9, u"V"_s },
        { 11, u"B"_s },
        { 12, u"Q"_s },
        { 13, u"W"_s },
        { 14, u"E"_s },
        { 15, u"R"_s },
        { 16, u"Y"_s },
        { 17, u"T"_s },
        { 18, u"1"_s },
        { 19, u"2"_s },
        { 20, u"3"_s },
        { 21, u"4"_s },
        { 22, u"6"_s },
        { 23, u"5"_s },
        { 24, u"EQUALS"_s },
        { 25, u"9"_s },
        { 26, u"7"_s },
        { 27, u"MINUS"_s },
        { 28, u"8"_s },
        { 29, u"0"_s },
        { 30, u"SQUARE BRACKET CLOSE"_s },
        { 31, u"O"_s },
        { 32, u"U"_s },
        { 33, u"SQUARE BRACKET OPEN"_s },
        { 34, u"I"_s },
        { 35, u"P"_s },
        { 37, u"L"_s },
        { 38, u"J"_s },
        { 39, u"QUOTE"_s },
        { 40, u"K"_s },
        { 41, u"SEMICOLON"_s },
        { 42, u"BACKSLASH"_s },
        { 43, u"COMMA"_s },
        { 44, u"FORWARD SLASH"_s },
        { 45, u"N"_s },
        { 46, u"M"_s },
        { 47, u"DOT"_s },
        { 49, u"SPACE"_s },
        { 50, u"BACKTICK"_s },
        { 53, u"ESCAPE"_s },
        { 63, u"FN"_s },
        { 96, u"F5"_s },
        { 97, u"F6"_s },
        { 98, u"F7"_s },
        { 99, u"F3"_s },
        { 100, u"F8"_s },
        { 101, u"F9"_s },
        { 103, u"F11"_s },
        { 109, u"F10"_s },
        { 111, u"F12"_s },
        { 118, u"F4"_s },
        { 120, u"F2"_s },
        { 122, u"F1"_s },
        { 179, u"MUTE"_s },
    };
    // A code without a name still gets a distinct one: 10 becomes "KEY_10".
    return names.value(keyCode, u"KEY_"_s + QString::number(keyCode));
}

// Uses the same names as keyCapNameForKeyCode() for the keys it knows, so shortcuts from either
// function can be compared.
QString keyCapNameForKeysym(quint32 keysym, quint8 x11KeyCode)
{
    // Shift and Caps Lock change a letter's symbol, so both cases are accepted and give the
    // capital. These symbols equal their Latin-1 codes, which lets QChar take them directly. A
    // shifted digit arrives as another symbol, such as XK_exclam, and is not caught here.
    if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_A && keysym <= XK_Z)
        || (keysym >= XK_0 && keysym <= XK_9)) {
        return QString(QChar(keysym).toUpper());
    }
    // The function key symbols are consecutive: XK_F5 lies 4 above XK_F1, and adding 1 gives "F5".
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return u"F"_s + QString::number(keysym - XK_F1 + 1);
    }
    static const QMap<quint32, QString> names {
        { XK_equal, u"EQUALS"_s },
        { XK_minus, u"MINUS"_s },
        { XK_bracketright, u"SQUARE BRACKET CLOSE"_s },
        { XK_bracketleft, u"SQUARE BRACKET OPEN"_s },
        { XK_apostrophe, u"QUOTE"_s },
        { XK_semicolon, u"SEMICOLON"_s },
        { XK_backslash, u"BACKSLASH"_s },
        { XK_comma, u"COMMA"_s },
        { XK_slash, u"FORWARD SLASH"_s },
        { XK_period, u"DOT"_s },
        { XK_space, u"SPACE"_s },
        { XK_grave, u"BACKTICK"_s },
        { XK_Escape, u"ESCAPE"_s },
        { XF86XK_AudioMute, u"MUTE"_s },
    };
    // The number here is the X11 key code, which is numbered differently from the codes of
    // keyCapNameForKeyCode(), so equal "KEY_" names from the two functions do not mean the same
    // key.
    return names.value(keysym, u"KEY_"_s + QString::number(x11KeyCode));
}

} // namespace kestrelune
