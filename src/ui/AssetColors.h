#pragma once

#include "ui/SemanticColors.h"

#include <QColor>
#include <QString>

namespace kestrelune {

// One named colour of the application's catalogue with its light and dark variant. Screens refer to
// the name, never to the values, so the look can change in one place.
class ColorResource {
public:
    ColorResource(QString name, QColor light, QColor dark);

    [[nodiscard]] const QString &name() const { return m_name; }
    // The variant of the appearance, at a fraction of its opacity; the resource itself never changes.
    [[nodiscard]] QColor color(Appearance appearance, double opacity = 1.0) const;

    bool operator==(const ColorResource &) const = default;

private:
    QString m_name;
    QColor m_light;
    QColor m_dark;
};

// A semantic colour role of both appearances as a resource, for views that take one.
[[nodiscard]] ColorResource semanticColor(const QString &name, QColor SemanticColors::*role);

// The label role as the "labelColor" resource, the colour of text that is read.
[[nodiscard]] ColorResource labelColor();

// One accessor per name; the first call makes the shared resource, later calls return the same one.
namespace assetcolors {
// Success and confirmation: toast check marks, the copied notice, a granted permission.
[[nodiscard]] const ColorResource &accentGreen();
// The note sharing control in one group of its states.
[[nodiscard]] const ColorResource &accentGreenContrast();
// The note sharing control in its other states, and its status icon.
[[nodiscard]] const ColorResource &gray0();
// Neutral fills of popovers and small buttons.
[[nodiscard]] const ColorResource &gray100();
// The capsule behind the selected tab of a tab switch.
[[nodiscard]] const ColorResource &grayPillBackground();
// A card's background while the pointer is over it.
[[nodiscard]] const ColorResource &hoverColorBg();
} // namespace assetcolors

} // namespace kestrelune
