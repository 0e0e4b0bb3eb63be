#include "ui/FontRegistrar.h"

#include "foundation/ClientDiagnostics.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The font database id of each registered file. A removed font leaves its id without families, so a
// file counts as registered only while its families are still listed.
QHash<QString, int> &registeredFonts()
{
    static QHash<QString, int> fonts;
    return fonts;
}

} // namespace

void FontRegistrar::registerFonts()
{
    registerFonts(bundledFontPath.toString());
}

void FontRegistrar::registerFonts(const QString &fontPath)
{
    if (!QFile::exists(fontPath)) {
        ClientDiagnostics::printLine(u"InstrumentSerif-Regular.ttf not found in bundle."_s);
        return;
    }
    const auto known = registeredFonts().constFind(fontPath);
    if (known != registeredFonts().cend() && !QFontDatabase::applicationFontFamilies(*known).isEmpty()) {
        return;
    }
    // The font database gives no reason for a refusal, but a refused file is still an error worth a
    // line: the titles silently change face otherwise.
    const int id = QFontDatabase::addApplicationFont(fontPath);
    if (id < 0) {
        ClientDiagnostics::printLine(
            u"Error registering Instrument Serif: The file “%1” could not be read as a font."_s.arg(fontPath));
        return;
    }
    registeredFonts().insert(fontPath, id);
}

} // namespace kestrelune
