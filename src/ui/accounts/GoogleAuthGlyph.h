#pragma once

#include "ui/SymbolImage.h"

namespace kestrelune {

// The mark on the Google sign-in button: the "google" asset at 14 × 14 in its own colours.
class GoogleAuthGlyph : public SymbolImage {
    Q_OBJECT

public:
    explicit GoogleAuthGlyph(QWidget *parent = nullptr);
};

} // namespace kestrelune
