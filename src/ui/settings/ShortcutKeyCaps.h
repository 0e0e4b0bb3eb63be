#pragma once

#include <QString>
#include <QStringList>

namespace kestrelune {

// Where a canonical key name stands among a shortcut's key caps: Ctrl, Alt, Shift, Super, the hold
// marker, fn, then every other key. Exact names only.
[[nodiscard]] int keyCapSortRank(const QString &name);
// The label stored on a canonical key name's cap ("ALT" → "⌥ Opt", "SPACE" → "Space"); a name
// without one of its own is its own label.
[[nodiscard]] QString keyCapDisplayLabel(const QString &name);
// The names in cap order (stable, so equal ranks keep their order), each as its label.
[[nodiscard]] QStringList displayKeyCaps(const QStringList &names);

// The text drawn on a cap with the stored label. Labels are kept as stored, since shortcuts compare
// and save with them, but the Command and Option keys of the stored vocabulary are Super and Alt on
// this keyboard: every label naming one is drawn as that key's one text.
[[nodiscard]] QString keyCapVisibleText(const QString &label);

} // namespace kestrelune
