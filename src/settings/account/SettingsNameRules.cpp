/*
 * Derives display and default team names from a user's name, falling back to the e-mail address
 * when the trimmed name is empty.
 */
#include "settings/account/SettingsNameRules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString productName = u"Kestrelune"_s;

} // namespace

QString SettingsNameRules::displayName(const User &user)
{
    const QString name = user.name.value_or(QString()).trimmed();
    return name.isEmpty() ? user.email : name;
}

QString SettingsNameRules::accountDisplayName(const QString &nameText, const User &openedWith)
{
    const QString name = nameText.trimmed();
    return name.isEmpty() ? displayName(openedWith) : name;
}

QString SettingsNameRules::defaultTeamName(const User &user)
{
    QString base = user.name.value_or(QString()).trimmed();
    if (base.isEmpty()) {
        // Empty pieces are dropped first, so an address that begins with "@" gives what follows it.
        const QStringList pieces = user.email.split(u'@', Qt::SkipEmptyParts);
        base = pieces.isEmpty() ? productName : pieces.first();
    }
    static const QRegularExpression whiteSpace(u"\\s+"_s);
    const QStringList words = base.split(whiteSpace, Qt::SkipEmptyParts);
    // "Red Fox" gives "Red's team". The word list can still be empty when the part taken from the
    // e-mail is only white space, and the product name steps in then too.
    return (words.isEmpty() ? productName : words.first()) + u"'s team"_s;
}

} // namespace kestrelune
