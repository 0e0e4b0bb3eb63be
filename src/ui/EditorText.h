#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QTextBlockFormat>
#include <QTextLayout>

namespace kestrelune {

// A stretch of text in UTF-16 code units, the unit of QString and of document positions.
struct TextRange {
    int location = 0;
    int length = 0;

    [[nodiscard]] int end() const { return location + length; }
    bool operator==(const TextRange &) const = default;
};

// One line of a text: its content, then the terminator that ends it ("\r\n", "\n" or "\r"; none on
// the last line). A line also ends after U+0085, U+2028 or U+2029, which stay part of the content.
struct TextLine {
    int start = 0;
    int contentLength = 0;
    int terminatorLength = 0;

    [[nodiscard]] int contentEnd() const { return start + contentLength; }
    [[nodiscard]] int end() const { return start + contentLength + terminatorLength; }
    bool operator==(const TextLine &) const = default;
};

// The lines of the text in order; an empty text has none, and a final terminator starts no line.
[[nodiscard]] QList<TextLine> textLines(QStringView text);

// The line that holds the position (clamped into the text). At the end of a text that ends with a
// line break it is the empty line after it.
[[nodiscard]] TextLine lineAt(QStringView text, int position);

// The text with every line break ("\r\n", "\r", U+2028, U+2029) as one "\n": the form the editors
// keep, since a text document makes a block of each line and counts its break as one position.
[[nodiscard]] QString lineEndingsToLF(const QString &text);

// The text with every character of a line break removed from both ends.
[[nodiscard]] QStringView trimmedLineBreaks(QStringView text);

// Styled text as the editors hold it: the characters and, for each line, its paragraph format and
// character formats. Runs are relative to the line's start and cover its content exactly.
struct StyledLine {
    QTextBlockFormat paragraph;
    QList<QTextLayout::FormatRange> runs;

    bool operator==(const StyledLine &other) const { return paragraph == other.paragraph && runs == other.runs; }
};

// A paragraph property: the part of its line distance height that is extra space below each line
// rather than a taller line, which a bullet's dot is not centred on.
inline constexpr int trailingLineSpacingProperty = QTextFormat::UserProperty + 1;

// The formats an editor gives its text: the characters' and the paragraphs'.
struct TextAttributes {
    QTextCharFormat character;
    QTextBlockFormat paragraph;
};

struct StyledText {
    QString text;
    QList<StyledLine> lines;
    // Formats of positions outside every run (a line's terminator, an empty line) and of lines
    // without a paragraph of their own (the empty line after a final line break).
    QTextCharFormat baseFormat;
    QTextBlockFormat baseParagraph;

    // The character format at the position, or the base one outside the runs.
    [[nodiscard]] QTextCharFormat formatAt(int position) const;
    // The paragraph format of the line that holds the position.
    [[nodiscard]] QTextBlockFormat paragraphAt(int position) const;
};

} // namespace kestrelune
