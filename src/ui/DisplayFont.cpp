/*
 * Builds fonts sized in whole pixels: a serif display face, with a generic serif as fallback when
 * that face is not installed, and the platform's general font in a chosen weight.
 */
#include "ui/DisplayFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The font the PostScript name "InstrumentSerif-Regular" names, as the font database lists it.
const QString displayFamily = u"Instrument Serif"_s;
const QString displayStyle = u"Regular"_s;

} // namespace

QFont instrumentSerifFont(double size)
{
    // Rounds to the nearest pixel, 12.5 to 13, and keeps at least 1, since Qt rejects a pixel size
    // of 0.
    const int pixels = std::max(1, static_cast<int>(std::lround(size)));
    if (QFontDatabase::families().contains(displayFamily)
        && QFontDatabase::styles(displayFamily).contains(displayStyle)) {
        QFont font(displayFamily);
        font.setStyleName(displayStyle);
        font.setPixelSize(pixels);
        return font;
    }
    QFont font(u"serif"_s);
    font.setStyleHint(QFont::Serif);
    font.setWeight(QFont::Normal);
    font.setPixelSize(pixels);
    return font;
}

QFont systemFont(double size, QFont::Weight weight)
{
    // Queried once, on the first call; later calls change only a copy, so the family stays as
    // first read.
    static const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont font = general;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

} // namespace kestrelune
