#pragma once

#include "model/User.h"
#include "settings/service/SettingsLanguage.h"
#include "settings/service/SettingsServiceProtocol.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrelune {

// What the General tab of the settings derives from the signed-in user and its own fields: the
// transcription language shown and offered, the names to remember, and the settings update each of
// its two saves sends. Pure functions; any thread.
struct SettingsGeneralRules {
    // The stored language code; "" (automatic detection) when the user has none.
    [[nodiscard]] static QString currentLanguageCode(const User &user);
    // The code's name, or "Detect language" for a code the table lacks.
    [[nodiscard]] static QString languageName(const QString &code);
    // Every language whose name holds the trimmed search text, ignoring case, in the order of the
    // full list; the full list for a blank search. Codes are not searched.
    [[nodiscard]] static QList<SettingsLanguage> filteredLanguages(const QString &searchText);

    // The names of the comma-separated text, trimmed, blank ones left out; order and repeats kept.
    [[nodiscard]] static QStringList parsedRememberedNames(const QString &text);
    // The user's stored names; empty when there are none.
    [[nodiscard]] static QStringList storedRememberWords(const User &user);
    [[nodiscard]] static bool hasRememberedNamesChanges(const QString &text, const User &user);

    // The values a save keeps as they are where the user has them; the screen's own fields stand in
    // where the user has no settings yet.
    struct Fallbacks {
        bool fixPunctuation = true;
        QString about;
    };
    // A new language: the user's names to remember stay as stored.
    [[nodiscard]] static SettingsUpdate languageUpdate(
        const User &user, const QString &code, const Fallbacks &fallbacks);
    // New names to remember: the language stays the one the tab shows, automatic detection included.
    [[nodiscard]] static SettingsUpdate namesUpdate(
        const User &user, const QStringList &names, const Fallbacks &fallbacks);
};

} // namespace kestrelune
