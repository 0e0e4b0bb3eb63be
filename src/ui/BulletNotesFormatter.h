#pragma once

#include "ui/EditorText.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <optional>

// The text rules of the bullet notes editor, as pure functions: every line of a notes text is one
// list item that starts with the configured marker and one space. "- " and "• " are recognised as
// markers too, so notes typed or pasted with either bullet keep one item per line. Positions count
// UTF-16 code units. Called on the main thread (fonts).
namespace kestrelune::BulletNotesFormatter {

// One line of a text that starts with a marker.
struct LineInfo {
    // The whole line with its trailing newline, if any.
    TextRange lineRange;
    // From the line start over the marker and its space.
    TextRange markerRange;
    // From the end of the marker to the end of the line without its newline.
    TextRange contentRange;
    QString contentText;
    bool hasTrailingNewline = false;

    bool operator==(const LineInfo &) const = default;
};

// A text with the caret's place in it, what the Backspace line edits give.
struct TextAndCaret {
    QString text;
    int caret = 0;

    bool operator==(const TextAndCaret &) const = default;
};

// Text and the dots of the items start this far from the left edge.
inline constexpr double headIndent = 16;
inline constexpr double lineHeightMultiple = 1.18;
inline constexpr double paragraphSpacing = 6;
inline constexpr double markerFontPointSize = 0.1;
inline constexpr double markerKern = -0.1;

// The marker followed by one space, what every normalised line starts with.
[[nodiscard]] QString markerPrefix(const QString &bullet);

// Every line the marker prefix and its content, joined with "\n"; the empty text when no line has
// any visible content.
[[nodiscard]] QString normalize(const QString &text, const QString &bullet);
// Every line the marker prefix and its content, joined with "\n", also when no line has content:
// where each position of a text lands in its normalised form, wherever that keeps its lines.
[[nodiscard]] QString rewrittenLines(const QString &text, const QString &bullet);
// The line without its leading spaces and tabs and without one recognised marker.
[[nodiscard]] QString lineContent(QStringView line, const QString &bullet);
// The length of the marker the line starts with (leading blanks are not skipped), if any.
[[nodiscard]] std::optional<int> markerLength(QStringView line, const QString &bullet);

// The line that holds the location (clamped into the text), when it starts with a marker.
[[nodiscard]] std::optional<LineInfo> lineInfo(const QString &text, int location, const QString &bullet);
// The marker of every line that has one, in line order.
[[nodiscard]] QList<TextRange> markerRanges(const QString &text, const QString &bullet);

// With the caret at the start of an item's text, that item joined to the previous one (one space
// between two texts) and the caret after the previous item's text; else the input unchanged.
[[nodiscard]] TextAndCaret mergingWithPreviousLine(const QString &text, int location, const QString &bullet);
// The caret's line removed when it has no visible content (the last line together with the line
// break before it), the caret at the start of what was removed; else the input unchanged.
[[nodiscard]] TextAndCaret removingEmptyLine(const QString &text, int location, const QString &bullet);

// The system font of the size at regular weight.
[[nodiscard]] QFont font(double fontSize);
// The formats of the editor's text: the font of the size, the colour, and a paragraph indented by
// the head indent with the line height multiple, the extra line spacing and the paragraph spacing.
[[nodiscard]] TextAttributes textAttributes(const QColor &foregroundColor, double fontSize, double lineSpacing);

} // namespace kestrelune::BulletNotesFormatter
