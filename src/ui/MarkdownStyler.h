#pragma once

#include "ui/SemanticColors.h"

#include <QTextFormat>

#include <memory>

struct cmark_node;
class QTextDocument;

namespace kestrelune {

// Text-format property "ListDepth": the nesting depth of the list or block quote, written on the
// prefix characters (bullet, number, quote tab) that open its items. Nothing reads it back.
inline constexpr int listDepthProperty = QTextFormat::UserProperty + 1;

// Turns a parsed markdown tree into styled text for read-only display. Ordinary text is the system
// font at the base size; every other size derives from it, except the fixed 10 the break after a
// heading takes. Sizes are in device-independent pixels, the unit every screen lays out in.
// Renders on the main thread (fonts); the styler itself holds no state between renderings.
struct MarkdownStyler {
    double baseFontSize = 13;
    // The colours are fixed in the styled text, so the styler is told which appearance to use.
    Appearance appearance = Appearance::light;

    // A new document with the styled text of the document node's tree: character formats for fonts,
    // colours, links, strike-through and "ListDepth", block formats for line height, tab stops,
    // indents and the space after list items.
    [[nodiscard]] std::unique_ptr<QTextDocument> renderMarkdownDocument(cmark_node *document) const;
};

} // namespace kestrelune
