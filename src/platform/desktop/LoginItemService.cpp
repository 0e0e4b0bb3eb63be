/*
 * Turns starting at login on and off through one desktop-entry file, which is also the only record
 * of the setting. registerItem() writes the text entryText() builds, unregisterItem() deletes the
 * file, and status() parses it again on each call, so a change made by the desktop's own settings
 * shows at the next call. Failed changes are thrown as LoginItemError, while status() reports an
 * entry it cannot open as notRegistered.
 */
#include "platform/desktop/LoginItemService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// An Exec argument in double quotes, with the characters the desktop-entry rules reserve inside
// quotes escaped, and "%" doubled so no field code is read into a path.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    // Room for the two quotes only; each escaped or doubled character makes the string grow past
    // it.
    quoted.reserve(argument.size() + 2);
    quoted += u'"';
    for (const QChar character : argument) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\') {
            quoted += u'\\';
        }
        quoted += character;
        // The path /opt/50%/app comes out as "/opt/50%%/app", quotes included.
        if (character == u'%') {
            quoted += u'%';
        }
    }
    quoted += u'"';
    return quoted;
}

// The value of a key of the entry's main group; empty when the key is not there.
QString entryValue(const QByteArray &text, QByteArrayView key)
{
    bool inMainGroup = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Lines above the first header or inside another group are passed over, so a key of the
        // same name there cannot answer for the main group.
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Above 0 rules out both a line without "=" (-1) and one with an empty key (0). Splitting
        // at the first "=" leaves later ones in the value.
        const qsizetype equals = line.indexOf('=');
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == key) {
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
        }
    }
    return {};
}

} // namespace

LoginItemError::LoginItemError(QString message)
    : m_message(std::move(message))
{
}

QString LoginItemError::errorDescription() const
{
    return m_message;
}

LoginItemService::LoginItemService(QString autostartFolder, QString executable)
    : m_autostartFolder(std::move(autostartFolder))
    , m_executable(std::move(executable))
{
}

QString LoginItemService::entryFile() const
{
    return m_autostartFolder + u'/' + entryFileName.toString();
}

LoginItemService::Status LoginItemService::status() const
{
    QFile entry(entryFile());
    if (!QFileInfo(entry).isFile() || !entry.open(QIODevice::ReadOnly)) {
        return Status::notRegistered;
    }
    const QByteArray text = entry.readAll();
    // Desktops switch an autostart entry off by one of these keys rather than by deleting it.
    if (entryValue(text, "Hidden").compare(u"true"_s, Qt::CaseInsensitive) == 0
        || entryValue(text, "X-GNOME-Autostart-enabled").compare(u"false"_s, Qt::CaseInsensitive) == 0) {
        return Status::notRegistered;
    }
    // A missing key reads as empty and matches neither word, so an entry with neither key counts
    // as enabled.
    return Status::enabled;
}

void LoginItemService::registerItem() const
{
    if (!QDir().mkpath(m_autostartFolder)) {
        throw LoginItemError(u"Could not create the autostart folder "_s + m_autostartFolder + u"."_s);
    }
    // The text goes to a temporary file that takes the entry's place only in commit(), so a
    // failure leaves an earlier entry as it was.
    QSaveFile entry(entryFile());
    if (!entry.open(QIODevice::WriteOnly)) {
        throw LoginItemError(u"Could not write "_s + entryFile() + u": "_s + entry.errorString());
    }
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false.
    entry.write(entryText(m_executable));
    if (!entry.commit()) {
        throw LoginItemError(u"Could not write "_s + entryFile() + u": "_s + entry.errorString());
    }
}

void LoginItemService::unregisterItem() const
{
    QFile entry(entryFile());
    if (!entry.exists()) {
        return;
    }
    if (!entry.remove()) {
        throw LoginItemError(u"Could not remove "_s + entryFile() + u": "_s + entry.errorString());
    }
}

QByteArray LoginItemService::entryText(const QString &executable)
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Kestrelune\n"
                             "Comment=Voice notes and dictation\n"
                             "Exec=")
        + quotedExecArgument(executable).toUtf8()
        + QByteArrayLiteral("\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

} // namespace kestrelune
