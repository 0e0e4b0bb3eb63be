#pragma once

#include <QString>

namespace kestrelune {

// Makes the application's display font usable by name inside this process. Run once at start-up,
// before any window is shown; main thread only.
class FontRegistrar {
public:
    // Where the build embeds the font; absent when the build found no font file.
    static constexpr QStringView bundledFontPath = u":/fonts/InstrumentSerif-Regular.ttf";

    // Registers the bundled font. Problems are reported as one line on the standard output and
    // never reach the caller; the screens then use the serif fallback. A second call while the font
    // is still registered does nothing and prints nothing.
    static void registerFonts();
    // The same for a font file at another place.
    static void registerFonts(const QString &fontPath);
};

} // namespace kestrelune
