#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace kestrelune {

// One transcription language the settings offer: the code the account stores and sends, and its
// English name. The empty code is the automatic choice, "Detect language".
struct SettingsLanguage {
    QString code;
    QString name;

    // Every choice: the automatic one first, then the rest by name in the user's locale, ignoring
    // case. Built once, on first use from any thread; the same list afterwards.
    [[nodiscard]] static const QList<SettingsLanguage> &all();
    // Name by code; a code outside the table finds nothing.
    [[nodiscard]] static const QHash<QString, QString> &namesByCode();

    bool operator==(const SettingsLanguage &) const = default;
};

} // namespace kestrelune
