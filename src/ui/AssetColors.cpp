/*
 * Builds named pairs of a light and a dark colour and hands out one of the two on request. color()
 * takes the appearance from its caller and passes the matching variant through withOpacity. The
 * catalogue entries are shared statics with fixed values, while semanticColor and labelColor make
 * a new pair on each call from the light and dark SemanticColors.
 */
#include "ui/AssetColors.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

ColorResource::ColorResource(QString name, QColor light, QColor dark)
    : m_name(std::move(name))
    , m_light(light)
    , m_dark(dark)
{
}

QColor ColorResource::color(Appearance appearance, double opacity) const
{
    return withOpacity(appearance == Appearance::dark ? m_dark : m_light, opacity);
}

ColorResource semanticColor(const QString &name, QColor SemanticColors::*role)
{
    // The role is a pointer to a member, so one argument reads the same field from both sets.
    return ColorResource(name, SemanticColors::forAppearance(Appearance::light).*role,
        SemanticColors::forAppearance(Appearance::dark).*role);
}

ColorResource labelColor()
{
    return semanticColor(u"labelColor"_s, &SemanticColors::label);
}

namespace assetcolors {

// Function-local statics: made once, thread-safely, on first use and kept for the process.
const ColorResource &accentGreen()
{
    static const ColorResource resource(u"accentGreen"_s, QColor(0x2f, 0xb3, 0x5a), QColor(0x3c, 0xd1, 0x6c));
    return resource;
}

const ColorResource &accentGreenContrast()
{
    static const ColorResource resource(u"accentGreenContrast"_s, QColor(0x1d, 0x7a, 0x3d), QColor(0x6e, 0xe7, 0x96));
    return resource;
}

const ColorResource &gray0()
{
    static const ColorResource resource(u"gray0"_s, QColor(0x6e, 0x6e, 0x73), QColor(0xa1, 0xa1, 0xa6));
    return resource;
}

const ColorResource &gray100()
{
    static const ColorResource resource(u"gray100"_s, QColor(0xf1, 0xf1, 0xef), QColor(0x2a, 0x2a, 0x2c));
    return resource;
}

const ColorResource &grayPillBackground()
{
    static const ColorResource resource(u"grayPillBackground"_s, QColor(0xe4, 0xe4, 0xe2), QColor(0x3a, 0x3a, 0x3c));
    return resource;
}

const ColorResource &hoverColorBg()
{
    // The fourth number is alpha out of 255: black at about 5 percent, white at about 8.
    static const ColorResource resource(u"hoverColorBg"_s, QColor(0, 0, 0, 13), QColor(255, 255, 255, 20));
    return resource;
}

} // namespace assetcolors

} // namespace kestrelune
