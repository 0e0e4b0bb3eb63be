/*
 * Passes the fixed symbol, size and original tint to SymbolImage.
 */
#include "ui/accounts/GoogleAuthGlyph.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

GoogleAuthGlyph::GoogleAuthGlyph(QWidget *parent)
    : SymbolImage(u"google"_s, 14, Tint::original, parent)
{
}

} // namespace kestrelune
