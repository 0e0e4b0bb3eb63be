/*
 * Computes what the general settings show and save, without keeping state of its own. Both saves
 * begin with a full update built from the user's stored values and then overwrite the single field
 * being changed, so the other settings travel along unchanged. The language and name helpers
 * supply the values for display, search and change detection.
 */
#include "settings/general/SettingsGeneralRules.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The update both saves start from. The name is the one the service holds: a missing name goes
// back missing rather than as the e-mail address the screens show in its place.
SettingsUpdate storedUpdate(const User &user, const SettingsGeneralRules::Fallbacks &fallbacks)
{
    SettingsUpdate update;
    update.name = user.name.value_or(QString());
    update.fixPunctuation = fallbacks.fixPunctuation;
    update.about = fallbacks.about;
    // Fallbacks apply field by field, so a user whose settings lack only `about` still keeps the
    // stored punctuation choice.
    if (user.settings) {
        update.fixPunctuation = user.settings->fixPunctuation.value_or(fallbacks.fixPunctuation);
        update.about = user.settings->about.value_or(fallbacks.about);
        update.rememberWords = user.settings->rememberWords.value_or(QStringList());
    }
    update.language = SettingsGeneralRules::currentLanguageCode(user);
    return update;
}

} // namespace

QString SettingsGeneralRules::currentLanguageCode(const User &user)
{
    return user.settings ? user.settings->language.value_or(QString()) : QString();
}

QString SettingsGeneralRules::languageName(const QString &code)
{
    return SettingsLanguage::namesByCode().value(code, u"Detect language"_s);
}

QList<SettingsLanguage> SettingsGeneralRules::filteredLanguages(const QString &searchText)
{
    const QString search = searchText.trimmed();
    if (search.isEmpty()) {
        return SettingsLanguage::all();
    }
    const QLocale locale;
    // Both sides are lower-cased by the same locale, so its case rules cannot make them differ.
    // "ISH" finds "English" as well as "Danish".
    const QString needle = locale.toLower(search);
    QList<SettingsLanguage> found;
    for (const SettingsLanguage &language : SettingsLanguage::all()) {
        if (locale.toLower(language.name).contains(needle)) {
            found.append(language);
        }
    }
    return found;
}

QStringList SettingsGeneralRules::parsedRememberedNames(const QString &text)
{
    QStringList names;
    // "Ann, ,Bob,,Ann" gives Ann, Bob, Ann: the split drops the empty piece, and the check after
    // trimming drops the blank one.
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    return names;
}

QStringList SettingsGeneralRules::storedRememberWords(const User &user)
{
    return user.settings ? user.settings->rememberWords.value_or(QStringList()) : QStringList();
}

bool SettingsGeneralRules::hasRememberedNamesChanges(const QString &text, const User &user)
{
    // Compares parsed lists, so extra spaces or commas in the text are not a change, but a
    // different order or a repeated name is.
    return parsedRememberedNames(text) != storedRememberWords(user);
}

SettingsUpdate SettingsGeneralRules::languageUpdate(const User &user, const QString &code, const Fallbacks &fallbacks)
{
    SettingsUpdate update = storedUpdate(user, fallbacks);
    update.language = code;
    return update;
}

SettingsUpdate SettingsGeneralRules::namesUpdate(const User &user, const QStringList &names, const Fallbacks &fallbacks)
{
    SettingsUpdate update = storedUpdate(user, fallbacks);
    update.rememberWords = names;
    return update;
}

} // namespace kestrelune
