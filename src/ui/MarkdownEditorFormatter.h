#pragma once

#include "ui/EditorText.h"
#include "ui/SemanticColors.h"

#include <QFont>
#include <QSet>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <optional>

// The formatting rules of the live-styled markdown editor: a small dialect (one heading level, bold
// spans, nested bullet items), the canonical form every text is brought into, the styling that hides
// the markup while keeping it in the text, and the line queries and commands of the editor. Pure
// functions; positions count UTF-16 code units. Called on the main thread (fonts).
namespace kestrelune::MarkdownEditorFormatter {

// One bullet line: the marker from the line's start over its indentation, bullet and the blanks
// after it; the nesting level from the indentation; the line's content after the marker.
struct BulletLineInfo {
    TextRange markerRange;
    int depth = 0;
    QString contentText;

    bool operator==(const BulletLineInfo &) const = default;
};

// A text with a selection, what each command turns its input into.
struct TextAndSelection {
    QString text;
    TextRange selection;

    bool operator==(const TextAndSelection &) const = default;
};

inline constexpr double bodyFontSize = 15;
inline constexpr double headingFontSize = 18;
inline constexpr double markerFontPointSize = 0.1;
inline constexpr double markerKern = -0.1;
inline constexpr double lineHeightMultiple = 1.18;
inline constexpr double headingParagraphSpacing = 8;
inline constexpr double bulletParagraphSpacing = 6;
// A bullet's text starts at 20 per level plus a margin of 15, the column of 10 the dot is drawn in
// and a gap of 6.
inline constexpr double bulletLevelIndent = 20;
inline constexpr double bulletLeftMargin = 15;
inline constexpr double bulletDotColumn = 10;
inline constexpr double bulletDotGap = 6;

[[nodiscard]] QFont bodyFont();
[[nodiscard]] QFont headingFont();
[[nodiscard]] QFont boldFont();
[[nodiscard]] QFont markerFont();

// The canonical form: headings of any level as one "#" and one space after at most three blanks of
// indentation, bullets as two spaces per level (at most one deeper than the bullet above), "- " and
// the item text, the first indented line after a bullet re-indented one level deeper. Lines that
// start at a preserved position pass unchanged and end a bullet run.
[[nodiscard]] QString normalize(const QString &text, const QSet<int> &preservedLineStarts = {});

// The level of an indentation: a space counts 1 and a tab 2, halved rounding down.
[[nodiscard]] int bulletDepth(QStringView indentation);

[[nodiscard]] std::optional<BulletLineInfo> bulletLineInfo(const QString &text, int location);
// The marker inside one line's content: its location is the number of leading blanks.
[[nodiscard]] std::optional<TextRange> bulletMarkerRange(QStringView content);

// The text with every style applied: the markup stays, hidden by the clear colour and a tiny font.
[[nodiscard]] StyledText styledText(const QString &text, Appearance appearance);
// The styling of one line's content, which is all a line's styling depends on.
[[nodiscard]] StyledLine styledLine(QStringView content, Appearance appearance);

// What newly typed text gets at the selection: the style of the line it stands on, never bold.
[[nodiscard]] QTextCharFormat typingAttributes(const QString &text, TextRange selection, Appearance appearance);
[[nodiscard]] QTextBlockFormat typingParagraph(const QString &text, TextRange selection);
[[nodiscard]] QTextCharFormat defaultTypingAttributes(Appearance appearance);
[[nodiscard]] QTextBlockFormat baseParagraph();

// Ranges over the whole text, in text order: each bullet character, each whole bullet marker, each
// heading marker.
[[nodiscard]] QList<TextRange> bulletCharacterRanges(const QString &text);
[[nodiscard]] QList<TextRange> bulletMarkerRanges(const QString &text);
[[nodiscard]] QList<TextRange> headingMarkerRanges(const QString &text);

// The five editing commands. Their results need not be canonical: the editor normalises them.
[[nodiscard]] TextAndSelection toggleBold(const QString &text, TextRange selection);
[[nodiscard]] TextAndSelection toggleHeading(const QString &text, TextRange selection);
[[nodiscard]] TextAndSelection toggleBullet(const QString &text, TextRange selection);
[[nodiscard]] TextAndSelection indentBullet(const QString &text, TextRange selection);
[[nodiscard]] TextAndSelection outdentBullet(const QString &text, TextRange selection);

[[nodiscard]] bool isHeadingLine(const QString &text, int position);
[[nodiscard]] bool selectionTouchesHeading(const QString &text, TextRange selection);
// The selection carried from a text into its normalised form: each end goes where the same prefix
// ends after normalisation.
[[nodiscard]] TextRange mapSelection(const QString &text, const QString &normalized, TextRange selection);
// Where a position lands once the replaced range has become the given number of characters.
[[nodiscard]] int shiftedPosition(int position, TextRange replaced, int replacementLength);

} // namespace kestrelune::MarkdownEditorFormatter
