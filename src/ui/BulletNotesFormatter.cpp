/*
 * Treats bullet notes as plain text in which each line is an item behind a marker, and works out
 * new texts, ranges and caret places from it. No state is kept between calls; text, position and
 * bullet come in as arguments. Normalising strips a line with lineContent and puts the configured
 * marker in front, which turns the other recognised bullets into that one. The two Backspace edits
 * return the text as it was when they do not apply, so a caller can tell by comparing. The formats
 * at the end give the same text its look.
 */
#include "ui/BulletNotesFormatter.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune::BulletNotesFormatter {
namespace {

// The two bullets recognised whatever the configured marker, each with its space.
constexpr QStringView dashPrefix = u"- ";
constexpr QStringView dotPrefix = u"• ";

bool hasVisibleContent(QStringView content)
{
    return !content.trimmed().isEmpty();
}

// The line around the location, as the platform's line ranges give it: with its terminator.
TextRange lineRangeAt(QStringView text, int location)
{
    const TextLine line = lineAt(text, location);
    return { line.start, line.end() - line.start };
}

} // namespace

QString markerPrefix(const QString &bullet)
{
    return bullet + u' ';
}

// The result counts the space as well. With "--" as the bullet, "-- a" gives 3 and "- a" gives 2,
// while "-a" has no marker because the space is missing.
std::optional<int> markerLength(QStringView line, const QString &bullet)
{
    const QString prefix = markerPrefix(bullet);
    if (line.startsWith(prefix)) {
        return static_cast<int>(prefix.size());
    }
    if (line.startsWith(dotPrefix) || line.startsWith(dashPrefix)) {
        return 2;
    }
    return std::nullopt;
}

QString lineContent(QStringView line, const QString &bullet)
{
    // Only the front is trimmed: "  - a " has the content "a ", and a line of nothing but blanks
    // has an empty one.
    qsizetype blanks = 0;
    while (blanks < line.size() && (line[blanks] == u' ' || line[blanks] == u'\t')) {
        ++blanks;
    }
    const QStringView rest = line.sliced(blanks);
    // Only one marker goes: "- - a" keeps "- a" as its content.
    const auto marker = markerLength(rest, bullet);
    return rest.sliced(marker.value_or(0)).toString();
}

namespace {

// Reports through hasContent whether a line holds more than blanks, so that normalize can decide
// without a second pass. Empty lines count as items: with "-" as the bullet, "a\n" becomes "- a\n-
// ", and the empty text becomes "- ".
QString rewritten(const QString &text, const QString &bullet, bool &hasContent)
{
    const QString prefix = markerPrefix(bullet);
    QString result;
    // An estimate that spares regrowth: 160 characters and a prefix of 2 reserve 182. A longer
    // result still grows as needed.
    result.reserve(text.size() + text.size() / 8 + prefix.size());
    hasContent = false;
    bool first = true;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        if (!first) {
            result += u'\n';
        }
        first = false;
        const QString content = lineContent(line, bullet);
        hasContent = hasContent || hasVisibleContent(content);
        result += prefix;
        result += content;
    }
    return result;
}

} // namespace

QString rewrittenLines(const QString &text, const QString &bullet)
{
    bool hasContent = false;
    return rewritten(text, bullet, hasContent);
}

QString normalize(const QString &text, const QString &bullet)
{
    bool hasContent = false;
    QString result = rewritten(text, bullet, hasContent);
    // Bare markers such as "- \n- " collapse to the empty text, the state in which the editor
    // draws its placeholder.
    return hasContent ? result : QString();
}

std::optional<LineInfo> lineInfo(const QString &text, int location, const QString &bullet)
{
    const QStringView view(text);
    const auto length = static_cast<int>(view.size());
    if (length == 0) {
        return std::nullopt;
    }
    // The clamp ends at the last character, so a caret behind "- a", at 3, is looked up at 2 and
    // still finds its line.
    const TextRange lineRange = lineRangeAt(view, std::clamp(location, 0, length - 1));
    const QStringView line = view.sliced(lineRange.location, lineRange.length);
    const auto marker = markerLength(line, bullet);
    if (!marker) {
        return std::nullopt;
    }
    const bool trailingNewline = line.endsWith(u'\n');
    const TextRange markerRange { lineRange.location, std::min(*marker, lineRange.length) };
    // For "- ab\n" the line is 5 long and the marker covers 0 to 2. The content ends at 4, before
    // the newline, and so starts at 2 with length 2.
    const int contentEnd = std::max(lineRange.location, lineRange.end() - (trailingNewline ? 1 : 0));
    const int contentLength = contentEnd - markerRange.end();
    const TextRange contentRange { markerRange.end(), std::max(0, contentLength) };
    return LineInfo {
        .lineRange = lineRange,
        .markerRange = markerRange,
        .contentRange = contentRange,
        .contentText = contentRange.length > 0 ? text.sliced(contentRange.location, contentRange.length) : QString(),
        .hasTrailingNewline = trailingNewline,
    };
}

QList<TextRange> markerRanges(const QString &text, const QString &bullet)
{
    QList<TextRange> ranges;
    const QStringView view(text);
    for (const TextLine &line : textLines(view)) {
        const int lineLength = line.end() - line.start;
        if (const auto marker = markerLength(view.sliced(line.start, lineLength), bullet)) {
            ranges.append({ line.start, std::min(lineLength, *marker) });
        }
    }
    return ranges;
}

// With "-" as the bullet, "- a\n- b" and the caret at 6 become "- a b" with the caret at 3, before
// the joining space. A caret elsewhere in the item, the first line, or a previous line without a
// marker leaves the input as it is.
TextAndCaret mergingWithPreviousLine(const QString &text, int location, const QString &bullet)
{
    TextAndCaret unchanged { text, location };
    const auto current = lineInfo(text, location, bullet);
    if (!current || location != current->contentRange.location || current->lineRange.location == 0) {
        return unchanged;
    }
    // The position before the line start is the newline that ends the previous line, so this finds
    // that line.
    const auto previous = lineInfo(text, current->lineRange.location - 1, bullet);
    if (!previous) {
        return unchanged;
    }
    const bool bothHaveText = !previous->contentText.isEmpty() && !current->contentText.isEmpty();
    const QString prefix = markerPrefix(bullet);
    const QString joined = prefix + previous->contentText + (bothHaveText ? u" "_s : QString()) + current->contentText;
    const int start = previous->lineRange.location;
    // The newline of the joined item stays outside the replaced part, which keeps the item after
    // it on its own line.
    const int end = current->lineRange.end() - (current->hasTrailingNewline ? 1 : 0);
    QString result = text;
    result.replace(start, end - start, joined);
    return { result, start + static_cast<int>(prefix.size() + previous->contentText.size()) };
}

TextAndCaret removingEmptyLine(const QString &text, int location, const QString &bullet)
{
    const auto length = static_cast<int>(text.size());
    const int caret = std::clamp(location, 0, length);
    TextRange range = lineRangeAt(text, caret);
    if (hasVisibleContent(lineContent(QStringView(text).sliced(range.location, range.length), bullet))) {
        return { text, caret };
    }
    // The last line takes the line break before it, so that the text does not end with one.
    if (range.location > 0 && range.end() == length) {
        range = { range.location - 1, range.length + 1 };
    }
    QString result = text;
    result.remove(range.location, range.length);
    // For "- a\n- " with the caret at 6 the range grows from 4 to 6 into 3 to 6, leaving "- a" and
    // the caret at 3.
    return { result, std::min(static_cast<int>(result.size()), range.location) };
}

QFont font(double fontSize)
{
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont takes whole pixel sizes above zero, so 13.5 becomes 14 and 0 becomes 1.
    system.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    system.setWeight(QFont::Normal);
    system.setItalic(false);
    return system;
}

TextAttributes textAttributes(const QColor &foregroundColor, double fontSize, double lineSpacing)
{
    TextAttributes attributes;
    const QFont regular = font(fontSize);
    attributes.character.setFont(regular, QTextCharFormat::FontPropertiesAll);
    attributes.character.setForeground(foregroundColor);

    QTextBlockFormat &paragraph = attributes.paragraph;
    paragraph.setAlignment(Qt::AlignLeft);
    paragraph.setLeftMargin(headIndent);
    paragraph.setTextIndent(0);
    paragraph.setTopMargin(0);
    paragraph.setBottomMargin(paragraphSpacing);
    if (lineSpacing == 0) {
        paragraph.setLineHeight(lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    } else {
        // A text line height is either proportional or a distance added to the natural height: the
        // share of the multiple and the extra spacing are added together.
        const QFontMetricsF metrics(regular);
        const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
        // With a natural height of 16 and a spacing of 4, the distance added is 16 * 0.18 + 4,
        // which is 6.88.
        paragraph.setLineHeight(natural * (lineHeightMultiple - 1) + lineSpacing, QTextBlockFormat::LineDistanceHeight);
        // The distance above mixes both parts, so the extra spacing is also recorded by itself.
        paragraph.setProperty(trailingLineSpacingProperty, lineSpacing);
    }
    return attributes;
}

} // namespace kestrelune::BulletNotesFormatter
