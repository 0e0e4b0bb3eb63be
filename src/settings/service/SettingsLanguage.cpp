/*
 * Holds the supported transcription languages and offers them in two forms: a hash for looking up
 * a name by code, and a list for display. The list is built from the hash, with the automatic
 * entry first and the rest sorted by name. Both are created on first use and then shared by
 * reference for the rest of the program.
 */
#include "settings/service/SettingsLanguage.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The array size must equal the number of rows: an extra row does not compile, while a missing one
// leaves a default pair that namesByCode() would insert too. Codes must be unique, as a later row
// replaces an earlier one in the hash.
const std::array<std::pair<QStringView, QStringView>, 60> languageTable { {
    { u"", u"Detect language" },
    { u"af", u"Afrikaans" },
    { u"ar", u"Arabic" },
    { u"hy", u"Armenian" },
    { u"az", u"Azerbaijani" },
    { u"be", u"Belarusian" },
    { u"bs", u"Bosnian" },
    { u"bg", u"Bulgarian" },
    { u"ca", u"Catalan" },
    { u"zh-Hans", u"Chinese (Simplified)" },
    { u"zh-Hant", u"Chinese (Traditional)" },
    { u"hr", u"Croatian" },
    { u"cs", u"Czech" },
    { u"da", u"Danish" },
    { u"nl", u"Dutch" },
    { u"en", u"English" },
    { u"et", u"Estonian" },
    { u"fi", u"Finnish" },
    { u"fr", u"French" },
    { u"gl", u"Galician" },
    { u"de", u"German" },
    { u"el", u"Greek" },
    { u"he", u"Hebrew" },
    { u"hi", u"Hindi" },
    { u"hu", u"Hungarian" },
    { u"is", u"Icelandic" },
    { u"id", u"Indonesian" },
    { u"it", u"Italian" },
    { u"ja", u"Japanese" },
    { u"kn", u"Kannada" },
    { u"kk", u"Kazakh" },
    { u"ko", u"Korean" },
    { u"lv", u"Latvian" },
    { u"lt", u"Lithuanian" },
    { u"mk", u"Macedonian" },
    { u"ms", u"Malay" },
    { u"ml", u"Malayalam" },
    { u"mi", u"Maori" },
    { u"mr", u"Marathi" },
    { u"ne", u"Nepali" },
    { u"no", u"Norwegian" },
    { u"fa", u"Persian" },
    { u"pl", u"Polish" },
    { u"pt", u"Portuguese" },
    { u"ro", u"Romanian" },
    { u"ru", u"Russian" },
    { u"sr", u"Serbian" },
    { u"sk", u"Slovak" },
    { u"sl", u"Slovenian" },
    { u"es", u"Spanish" },
    { u"sw", u"Swahili" },
    { u"sv", u"Swedish" },
    { u"tl", u"Tagalog" },
    { u"ta", u"Tamil" },
    { u"th", u"Thai" },
    { u"tr", u"Turkish" },
    { u"uk", u"Ukrainian" },
    { u"ur", u"Urdu" },
    { u"vi", u"Vietnamese" },
    { u"cy", u"Welsh" },
} };

QList<SettingsLanguage> orderedLanguages()
{
    QList<SettingsLanguage> automatic;
    QList<SettingsLanguage> named;
    // A QHash has no fixed iteration order, so the table's row order is lost here and the sort
    // below has to restore one.
    const auto &names = SettingsLanguage::namesByCode();
    for (auto entry = names.begin(); entry != names.end(); ++entry) {
        (entry.key().isEmpty() ? automatic : named).append(SettingsLanguage { entry.key(), entry.value() });
    }
    // Names are compared by the rules of the default locale, ignoring case. The automatic entry is
    // kept out of the sort; otherwise "Detect language" would land between "Danish" and "Dutch".
    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(named.begin(), named.end(), [&collator](const SettingsLanguage &a, const SettingsLanguage &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return automatic + named;
}

} // namespace

const QHash<QString, QString> &SettingsLanguage::namesByCode()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> table;
        for (const auto &[code, name] : languageTable) {
            table.insert(code.toString(), name.toString());
        }
        return table;
    }();
    return names;
}

const QList<SettingsLanguage> &SettingsLanguage::all()
{
    // Sorted once, so a later change of the default locale does not reorder the list.
    static const QList<SettingsLanguage> languages = orderedLanguages();
    return languages;
}

} // namespace kestrelune
