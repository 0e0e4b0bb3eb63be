#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace kestrelune {

// The two looks of every screen; the desktop's palette decides which one a widget shows.
enum class Appearance { light, dark };

// The appearance a palette stands for: a dark window colour means the dark look.
[[nodiscard]] Appearance appearanceOf(const QPalette &palette);

// The colour roles the screens are drawn with, in one appearance.
struct SemanticColors {
    QColor label;
    QColor secondaryLabel;
    QColor placeholderText;
    QColor windowBackground;
    // Body text of documents: fully opaque black in the light appearance, white in the dark one.
    QColor text;
    // Black in the light appearance, white in the dark one: the base of the faint fills and borders.
    QColor primary;
    QColor blue;
    QColor red;
    // The neutral grey of quoted and code text, the same in both appearances.
    QColor gray;
    // Selected text: the highlight behind it while its view has the focus in the active window, the
    // quieter one otherwise, and the colour of marks drawn over the highlight.
    QColor selectedTextBackground;
    QColor unemphasizedSelectedTextBackground;
    QColor selectedText;
    // The surface of floating cards (toasts) where the desktop has no blurred material; opaque, since
    // without the blur whatever lay beneath would show through sharply.
    QColor regularMaterial;

    [[nodiscard]] static SemanticColors forAppearance(Appearance appearance);
    // The roles of the appearance the widget's palette shows.
    [[nodiscard]] static SemanticColors of(const QWidget &widget);

    bool operator==(const SemanticColors &) const = default;
};

// The colour at a fraction of its own opacity.
[[nodiscard]] QColor withOpacity(QColor color, double opacity);

// A complete palette built from the roles, so the plain Qt widgets match the painted ones.
[[nodiscard]] QPalette paletteFor(Appearance appearance);

// Lets what lies behind a text field or text view show through its text area. Only the base colour
// is fixed, and it is clear in both appearances, so the text and every other role still follow the
// palette when the appearance changes.
void setClearBase(QWidget &widget);

} // namespace kestrelune
