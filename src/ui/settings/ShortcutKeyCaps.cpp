/*
 * Turns a shortcut's stored key names into the labels of its key caps, and a stored label into the
 * text that is painted. displayKeyCaps sorts the names by rank and then looks up a label for each;
 * keyCapVisibleText is a separate, later step for drawing. The lookup tables are constant, so no
 * call affects another.
 */
#include "ui/settings/ShortcutKeyCaps.h"

#include "dictation/ShortcutSettingsStore.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

int keyCapSortRank(const QString &name)
{
    static const QHash<QString, int> ranks { { u"CTRL"_s, 0 }, { u"ALT"_s, 1 }, { u"SHIFT"_s, 2 }, { u"CMD"_s, 3 },
        { u"HOLD"_s, 4 }, { u"FN"_s, 5 } };
    // The lookup is case-sensitive: "Ctrl" would get 6, the rank of a plain key.
    return ranks.value(name, 6);
}

QString keyCapDisplayLabel(const QString &name)
{
    static const QHash<QString, QString> labels {
        { u"CMD"_s, u"⌘ Cmd"_s },
        { u"CTRL"_s, u"⌃ Ctrl"_s },
        { u"ALT"_s, u"⌥ Opt"_s },
        { u"SHIFT"_s, u"⇧ Shift"_s },
        { u"FN"_s, u"fn"_s },
        { u"HOLD"_s, u"Hold"_s },
        { u"SPACE"_s, u"Space"_s },
        { u"ESCAPE"_s, u"Esc"_s },
        { u"BACKTICK"_s, u"`"_s },
        { u"MINUS"_s, u"-"_s },
        { u"EQUALS"_s, u"="_s },
        { u"SQUARE BRACKET OPEN"_s, u"["_s },
        { u"SQUARE BRACKET CLOSE"_s, u"]"_s },
        { u"BACKSLASH"_s, u"\\"_s },
        { u"SEMICOLON"_s, u";"_s },
        { u"QUOTE"_s, u"'"_s },
        { u"COMMA"_s, u","_s },
        { u"DOT"_s, u"."_s },
        { u"FORWARD SLASH"_s, u"/"_s },
    };
    return labels.value(name, name);
}

QStringList displayKeyCaps(const QStringList &names)
{
    QStringList ordered = names;
    // SPACE, SHIFT and CTRL rank 6, 2 and 0, so they come out as "⌃ Ctrl", "⇧ Shift", "Space".
    std::ranges::stable_sort(
        ordered, [](const QString &a, const QString &b) { return keyCapSortRank(a) < keyCapSortRank(b); });
    QStringList labels;
    labels.reserve(ordered.size());
    for (const QString &name : std::as_const(ordered)) {
        labels.append(keyCapDisplayLabel(name));
    }
    return labels;
}

QString keyCapVisibleText(const QString &label)
{
    // The stored vocabulary names two keys as another keyboard labels them; these caps read as the
    // keys of this one.
    const QString key = normalizedKeyCap(label);
    if (key == u"CMD"_s) {
        return u"❖ Super"_s;
    }
    if (key == u"ALT"_s) {
        return u"Alt"_s;
    }
    // Returns the label as given, not its normalized form, so other caps keep their stored
    // spelling.
    return label;
}

} // namespace kestrelune
