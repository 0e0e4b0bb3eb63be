#include "ui/FontRegistrar.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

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
        printLine(u"InstrumentSerif-Regular.ttf not found in bundle."_s);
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
        printLine(u"Error registering Instrument Serif: The file “%1” could not be read as a font."_s.arg(fontPath));
        return;
    }
    registeredFonts().insert(fontPath, id);
}

} // namespace kestrelune
