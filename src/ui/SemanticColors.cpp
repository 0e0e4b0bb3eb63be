/*
 * Maps the light or dark appearance to a table of colours and reads the appearance back from a
 * palette. A widget's colours come from its palette by way of appearanceOf and forAppearance;
 * paletteFor goes the other way and turns the table into a full Qt palette. Both directions agree
 * because the window colour that paletteFor writes is the one appearanceOf measures. No state is
 * kept between calls.
 */
#include "ui/SemanticColors.h"

#include <QWidget>

namespace kestrelune {

Appearance appearanceOf(const QPalette &palette)
{
    // Lightness is the mean of the largest and smallest channel, from 0 to 255. The dark table's
    // window colour (28, 28, 30) gives 29 and the light one's (250, 250, 248) gives 249, so
    // palettes made by paletteFor fall on the right side of 128.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

SemanticColors SemanticColors::forAppearance(Appearance appearance)
{
    if (appearance == Appearance::dark) {
        // Where a colour has a fourth number, it is alpha out of 255: 217 is about 0.85, 153 is
        // 0.6 and 77 about 0.3.
        return SemanticColors {
            .label = QColor(255, 255, 255, 217),
            .secondaryLabel = QColor(235, 235, 245, 153),
            .placeholderText = QColor(235, 235, 245, 77),
            .windowBackground = QColor(0x1c, 0x1c, 0x1e),
            .text = QColor(255, 255, 255),
            .primary = QColor(255, 255, 255),
            .blue = QColor(0x0a, 0x84, 0xff),
            .red = QColor(0xff, 0x45, 0x3a),
            .gray = QColor(0x8e, 0x8e, 0x93),
            .selectedTextBackground = QColor(0x3f, 0x63, 0x8b),
            .unemphasizedSelectedTextBackground = QColor(0x46, 0x46, 0x46),
            .selectedText = QColor(255, 255, 255),
            .regularMaterial = QColor(0x2c, 0x2c, 0x2e),
        };
    }
    return SemanticColors {
        .label = QColor(0, 0, 0, 217),
        .secondaryLabel = QColor(60, 60, 67, 153),
        .placeholderText = QColor(60, 60, 67, 77),
        .windowBackground = QColor(0xfa, 0xfa, 0xf8),
        .text = QColor(0, 0, 0),
        .primary = QColor(0, 0, 0),
        .blue = QColor(0x00, 0x7a, 0xff),
        .red = QColor(0xff, 0x3b, 0x30),
        .gray = QColor(0x8e, 0x8e, 0x93),
        .selectedTextBackground = QColor(0xb3, 0xd7, 0xff),
        .unemphasizedSelectedTextBackground = QColor(0xdc, 0xdc, 0xdc),
        .selectedText = QColor(0, 0, 0),
        .regularMaterial = QColor(0xfd, 0xfd, 0xfc),
    };
}

SemanticColors SemanticColors::of(const QWidget &widget)
{
    return forAppearance(appearanceOf(widget.palette()));
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has: 0.6 at an opacity of 0.5 becomes 0.3. The parameter
    // is a copy, so the caller's colour is untouched.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QPalette paletteFor(Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    // The roles with alpha are flattened on the window colour: several Qt styles ignore alpha in text.
    const auto flat = [&colors](const QColor &color) {
        // Ordinary source-over blending with an opaque result. The light label, black at alpha
        // 0.85, over a window channel of 250 gives 250 × 0.15, about 37.
        const double alpha = color.alphaF();
        const QColor &base = colors.windowBackground;
        return QColor::fromRgbF(static_cast<float>(color.redF() * alpha + base.redF() * (1 - alpha)),
            static_cast<float>(color.greenF() * alpha + base.greenF() * (1 - alpha)),
            static_cast<float>(color.blueF() * alpha + base.blueF() * (1 - alpha)));
    };
    const QColor text = flat(colors.label);
    const QColor dimmed = flat(colors.placeholderText);
    const QColor raised = appearance == Appearance::dark ? QColor(0x2c, 0x2c, 0x2e) : QColor(0xff, 0xff, 0xff);

    // The arguments are window text, button, light, dark, mid, text, bright text, base and window,
    // in that order. The button colour given here is replaced by the raised one just below.
    QPalette palette(text, colors.windowBackground, raised, flat(withOpacity(colors.primary, 0.2)),
        flat(withOpacity(colors.primary, 0.1)), text, text, colors.windowBackground, colors.windowBackground);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Highlight, colors.blue);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, colors.blue);
    palette.setColor(QPalette::LinkVisited, colors.blue);
    palette.setColor(QPalette::ToolTipBase, raised);
    palette.setColor(QPalette::ToolTipText, text);
    // Has to come after the calls above: setting a role without naming a group writes it for the
    // disabled group too and would undo the dimming.
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    return palette;
}

void setClearBase(QWidget &widget)
{
    QPalette clear = widget.palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        clear.setColor(group, QPalette::Base, Qt::transparent);
    }
    widget.setPalette(clear);
}

} // namespace kestrelune
