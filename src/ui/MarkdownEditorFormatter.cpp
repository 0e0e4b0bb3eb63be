/*
 * Rewrites markdown text into a canonical form, computes the formats that show it styled, and
 * carries out the bold, heading and bullet commands on a text with its selection. Styling first
 * gives every character a small style value in a shared buffer, line markers before bold spans,
 * then folds equal neighbours into runs with Qt formats. The commands edit a copy of the text and
 * move the selection along with it. Styling recognises a heading by a single "#", so text with
 * deeper levels has to go through normalize first. Apart from fonts, font metrics and patterns
 * cached in function statics, nothing is kept between calls.
 */
#include "ui/MarkdownEditorFormatter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune::MarkdownEditorFormatter {
namespace {

// "(*ANY)" lets "^" and "$" treat every line break (CR, LF, CR LF, U+0085, U+2028, U+2029) as one,
// so lines end where the line rule of the editor ends them.
const QRegularExpression &headingNormalizationExpression()
{
    // Group 1 keeps the indentation through the replacement: "  ###   Title" becomes "  # Title".
    // A blank after the marks is required, so "#tag" stays as it is, and so does a run of seven
    // marks.
    static const QRegularExpression expression(u"(*ANY)(?m)^([ \\t]{0,3})#{1,6}[ \\t]+"_s);
    return expression;
}

const QRegularExpression &headingLineExpression()
{
    // Without "(?m)" this matches at the start of the subject alone, so callers pass the content
    // of one line. It accepts one "#", the form normalize leaves behind.
    static const QRegularExpression expression(u"(*ANY)^[ \\t]{0,3}#[ \\t]+"_s);
    return expression;
}

const QRegularExpression &headingMarkersExpression()
{
    static const QRegularExpression expression(u"(*ANY)(?m)^[ \\t]{0,3}#[ \\t]+"_s);
    return expression;
}

const QRegularExpression &boldExpression()
{
    // The lazy group ends a span at the nearest closing pair, so "**a** **b**" gives two spans. It
    // needs at least one character inside, which leaves a bare "****" unstyled, and it does not
    // cross CR or LF.
    static const QRegularExpression expression(u"\\*\\*([^\\r\\n]+?)\\*\\*"_s);
    return expression;
}

const QRegularExpression &bulletMarkerExpression()
{
    // Expects the indentation to be cut off already. The "$" branch accepts a bare "-" at the end
    // of the line, while "-x" is no bullet.
    static const QRegularExpression expression(u"(*ANY)^([-+*]|•)(?:[ \\t]+|$)"_s);
    return expression;
}

const QRegularExpression &bulletLineExpression()
{
    static const QRegularExpression expression(u"(*ANY)^([ \\t]*)([-+*]|•)(?:[ \\t]+|$)"_s);
    return expression;
}

const QRegularExpression &bulletMarkersExpression()
{
    // Group 2 is the bullet character alone and group 0 the whole marker with indentation; the
    // range queries pick between them by number, so the groups must keep their order.
    static const QRegularExpression expression(u"(*ANY)(?m)^([ \\t]*)([-+*]|•)(?:[ \\t]+|$)"_s);
    return expression;
}

const QRegularExpression &headingToggleExpression()
{
    // Takes any level, as the commands may be given text that is not canonical. The caller strips
    // the indentation first.
    static const QRegularExpression expression(u"^#{1,6}[ \\t]+"_s);
    return expression;
}

bool isBlank(QChar character)
{
    // The same two characters the patterns accept as "[ \t]", so counted indentation and matched
    // indentation agree.
    return character == u' ' || character == u'\t';
}

int leadingBlanks(QStringView text)
{
    int count = 0;
    while (count < text.size() && isBlank(text[count])) {
        ++count;
    }
    return count;
}

bool isWhitespaceOnly(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar character) { return character.isSpace(); });
}

bool isLineBreak(QChar character)
{
    const char16_t unit = character.unicode();
    return unit == u'\n' || unit == u'\r' || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// The length of the expression's match at the start of the text, when it matches (a failed
// compilation counts as no match).
std::optional<int> matchLength(const QRegularExpression &expression, QStringView text)
{
    if (!expression.isValid()) {
        return std::nullopt;
    }
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The length counts from the start of the text because the patterns passed in are anchored
    // with "^" and lack "(?m)". A multi-line pattern could match further down and give a length
    // that means nothing here.
    return static_cast<int>(match.capturedLength(0));
}

QString bulletPrefix(int depth)
{
    return QString(qsizetype { 2 } * std::max(0, depth), u' ') + u"- "_s;
}

// The bullet pass of normalisation over text whose headings are already canonical.
QString normalizeBullets(const QString &text, const QSet<int> &preservedLineStarts)
{
    QString result;
    result.reserve(text.size() + text.size() / 16);
    // The depth of the bullet line just above, -1 when the line above is no bullet line.
    int previousDepth = -1;
    const QStringView view(text);
    for (const TextLine &line : textLines(view)) {
        const QStringView content = view.sliced(line.start, line.contentLength);
        const QStringView terminator = view.sliced(line.contentEnd(), line.terminatorLength);
        if (preservedLineStarts.contains(line.start)) {
            result += content;
            result += terminator;
            previousDepth = -1;
            continue;
        }
        if (const auto marker = matchLength(bulletLineExpression(), content)) {
            const int raw = bulletDepth(content.first(leadingBlanks(content.first(*marker))));
            // The first bullet of a run has -1 above it and so lands at depth 0. Under a bullet of
            // depth 0, one indented by six spaces has raw depth 3 and is cut to 1.
            const int depth = std::max(0, std::min(raw, previousDepth + 1));
            // The old marker is dropped whole and written anew, so "*   a" becomes "- a" and a
            // bare "-" gains its blank.
            result += bulletPrefix(depth);
            result += content.sliced(*marker);
            result += terminator;
            previousDepth = depth;
            continue;
        }
        // A continuation line directly under a bullet: below depth 1 it gets four spaces, whatever
        // its own indentation was. Resetting the depth afterwards leaves further indented lines
        // alone and makes the next bullet start again at depth 0.
        if (previousDepth >= 0 && !content.isEmpty() && isBlank(content.front()) && !isWhitespaceOnly(content)) {
            result += QString(qsizetype { 2 } * (previousDepth + 1), u' ');
            result += content.sliced(leadingBlanks(content));
            result += terminator;
            previousDepth = -1;
            continue;
        }
        result += content;
        result += terminator;
        previousDepth = -1;
    }
    return result;
}

enum class FontKind : unsigned char { body, heading, bold, marker };
enum class ColorKind : unsigned char { text, dimmed, hidden };

// The style of one UTF-16 unit, kept small and comparable so that lineOf can merge equal
// neighbours before any costly Qt format is built.
struct CharStyle {
    FontKind font = FontKind::body;
    ColorKind color = ColorKind::text;
    bool kern = false;

    bool operator==(const CharStyle &) const = default;
};

enum class ParagraphKind : unsigned char { base, heading, bullet };

// Both indents are measured from the left edge; paragraphFormat converts them to Qt's scheme.
struct Paragraph {
    ParagraphKind kind = ParagraphKind::base;
    double headIndent = 0;
    double firstLineHeadIndent = 0;
};

QTextBlockFormat paragraphFormat(const Paragraph &paragraph)
{
    QTextBlockFormat format = baseParagraph();
    if (paragraph.kind == ParagraphKind::heading) {
        format.setBottomMargin(headingParagraphSpacing);
    } else if (paragraph.kind == ParagraphKind::bullet) {
        format.setBottomMargin(bulletParagraphSpacing);
        format.setLeftMargin(paragraph.headIndent);
        // Qt takes the text indent relative to the left margin. A head indent of 31 with a first
        // line at 18 gives a margin of 31 and an indent of -13.
        format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
    }
    return format;
}

QTextCharFormat charFormat(const CharStyle &style, Appearance appearance)
{
    QTextCharFormat format;
    switch (style.font) {
    case FontKind::body:
        format.setFont(bodyFont(), QTextCharFormat::FontPropertiesAll);
        break;
    case FontKind::heading:
        format.setFont(headingFont(), QTextCharFormat::FontPropertiesAll);
        break;
    case FontKind::bold:
        format.setFont(boldFont(), QTextCharFormat::FontPropertiesAll);
        break;
    case FontKind::marker:
        format.setFont(markerFont(), QTextCharFormat::FontPropertiesAll);
        break;
    }
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    switch (style.color) {
    case ColorKind::text:
        format.setForeground(colors.label);
        break;
    case ColorKind::dimmed:
        format.setForeground(colors.secondaryLabel);
        break;
    case ColorKind::hidden:
        format.setForeground(QColor(Qt::transparent));
        break;
    }
    // Has to follow setFont, which with FontPropertiesAll writes the letter spacing of the font as
    // well and would overwrite these values.
    if (style.kern) {
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(markerKern);
    }
    return format;
}

// The styles of a text's characters and the paragraph of each of its lines.
struct Styling {
    std::vector<CharStyle> characters;
    std::vector<Paragraph> paragraphs;
};

void hideMarker(Styling &styling, TextRange range)
{
    if (range.length <= 0) {
        return;
    }
    for (int index = range.location; index < range.end(); ++index) {
        // The characters stay in the text, so positions do not shift. The tiny font and the
        // negative spacing take away nearly all their width, the transparent colour the rest of
        // their look.
        styling.characters[index] = CharStyle { FontKind::marker, ColorKind::hidden, true };
    }
}

// Overwrites whatever was there, so where ranges overlap the last call decides.
void setStyle(Styling &styling, TextRange range, FontKind font, ColorKind color)
{
    for (int index = range.location; index < range.end(); ++index) {
        styling.characters[index] = CharStyle { font, color, false };
    }
}

double headIndentFor(int level)
{
    // Level 0 gives 15 + 10 + 6 = 31, level 1 gives 51.
    return bulletLevelIndent * level + bulletLeftMargin + bulletDotColumn + bulletDotGap;
}

// The first-line indent of an empty item, whose visible marker keeps its width in the body font.
double emptyItemFirstLineIndent(double headIndent, QStringView marker)
{
    static const QFontMetricsF metrics(bodyFont());
    // A marker 12.3 wide at a head indent of 31 moves the first line to 18, so typed text starts
    // close to where it would in a filled item. The metrics can be cached because bodyFont returns
    // the same font for the whole run.
    return std::max(0.0, headIndent - std::ceil(metrics.horizontalAdvance(marker.toString())));
}

// Styles one line in the shared buffer and returns its paragraph. Matches are relative to the
// content, so the start is added for each write to the buffer. An empty or plain line leaves the
// default styles in place.
Paragraph styleLine(Styling &styling, QStringView content, int start)
{
    const auto length = static_cast<int>(content.size());
    if (length == 0) {
        return {};
    }
    if (const auto heading = matchLength(headingLineExpression(), content)) {
        setStyle(styling, { start, length }, FontKind::heading, ColorKind::text);
        if (!content.sliced(*heading).trimmed().isEmpty()) {
            hideMarker(styling, { start, *heading });
        } else {
            // With no title yet, the marker stays visible but dimmed; hidden, it would leave the
            // line looking empty.
            setStyle(styling, { start, *heading }, FontKind::heading, ColorKind::dimmed);
        }
        return { ParagraphKind::heading, 0, 0 };
    }
    if (const auto marker = bulletMarkerRange(content)) {
        // Counts characters, so a tab is worth 1 here and 2 in bulletDepth. The two agree on
        // indentation made of spaces, as normalisation writes it: "  - x" has location 2 and level
        // 1.
        const int level = marker->location / 2;
        const double headIndent = headIndentFor(level);
        const int markerEnd = marker->end();
        double firstLine = headIndent;
        if (!content.sliced(markerEnd).trimmed().isEmpty()) {
            hideMarker(styling, { start, markerEnd });
        } else {
            firstLine = emptyItemFirstLineIndent(headIndent, content.first(markerEnd));
            // Invisible but at full body width, unlike a marker hidden by hideMarker; the
            // first-line indent is moved left by that same width.
            setStyle(styling, { start, markerEnd }, FontKind::body, ColorKind::hidden);
        }
        return { ParagraphKind::bullet, headIndent, firstLine };
    }
    return {};
}

void styleBold(Styling &styling, QStringView text)
{
    const QRegularExpression &expression = boldExpression();
    if (!expression.isValid()) {
        return;
    }
    const auto length = static_cast<int>(text.size());
    for (auto matches = expression.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        if (match.lastCapturedIndex() < 1 || match.capturedStart(0) < 0 || match.capturedStart(1) < 0) {
            continue;
        }
        const auto location = static_cast<int>(match.capturedStart(0));
        const auto end = static_cast<int>(match.capturedEnd(0));
        const TextLine line = lineAt(text, std::min(std::max(0, location), length - 1));
        const QStringView lineText = trimmedLineBreaks(text.sliced(line.start, line.end() - line.start));
        // Heading lines keep their own style, so asterisks in them stay visible. The line is
        // looked up from the start of the match.
        if (matchLength(headingLineExpression(), lineText)) {
            continue;
        }
        // The order matters, since later calls overwrite earlier ones: the whole span first, then
        // its inside, then the two pairs of asterisks. For "**ab**" at 0 that is 0 to 6, 2 to 4,
        // then 0 to 2 and 4 to 6.
        setStyle(styling, { location, end - location }, FontKind::body, ColorKind::text);
        setStyle(styling, { static_cast<int>(match.capturedStart(1)), static_cast<int>(match.capturedLength(1)) },
            FontKind::bold, ColorKind::text);
        hideMarker(styling, { location, 2 });
        hideMarker(styling, { end - 2, 2 });
    }
}

Styling styleText(QStringView text, const QList<TextLine> &lines)
{
    Styling styling;
    styling.characters.assign(text.size(), CharStyle {});
    styling.paragraphs.reserve(lines.size());
    for (const TextLine &line : lines) {
        styling.paragraphs.push_back(styleLine(styling, text.sliced(line.start, line.contentLength), line.start));
    }
    // Runs over the whole text after the line pass, and overwrites the line's style where a span
    // covers the same characters.
    styleBold(styling, text);
    return styling;
}

StyledLine lineOf(const Styling &styling, const TextLine &line, std::size_t index, Appearance appearance)
{
    StyledLine styled;
    styled.paragraph = paragraphFormat(styling.paragraphs[index]);
    int runStart = 0;
    for (int offset = 1; offset <= line.contentLength; ++offset) {
        const CharStyle &current = styling.characters[line.start + runStart];
        // The end of the line is tested first, which keeps the comparison from reading past the
        // line and, on the last line, past the buffer. In "- ab" the styles change once, giving
        // the runs {0, 2} and {2, 2}; an empty line gives none.
        if (offset == line.contentLength || !(styling.characters[line.start + offset] == current)) {
            styled.runs.append({ runStart, offset - runStart, charFormat(current, appearance) });
            runStart = offset;
        }
    }
    return styled;
}

} // namespace

QFont bodyFont()
{
    // Built on the first call and kept, so a later change of the system font has no effect on it
    // or on the fonts derived from it.
    static const QFont font = [] {
        QFont body = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        body.setPixelSize(static_cast<int>(bodyFontSize));
        body.setWeight(QFont::Normal);
        body.setItalic(false);
        return body;
    }();
    return font;
}

QFont headingFont()
{
    QFont font = bodyFont();
    font.setPixelSize(static_cast<int>(headingFontSize));
    font.setWeight(QFont::Medium);
    return font;
}

QFont boldFont()
{
    QFont font = bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont markerFont()
{
    QFont font = bodyFont();
    // A point size replaces the pixel size copied from the body font; Qt keeps just one of the two
    // in force.
    font.setPointSizeF(markerFontPointSize);
    return font;
}

QString normalize(const QString &text, const QSet<int> &preservedLineStarts)
{
    QString headings = text;
    if (headingNormalizationExpression().isValid()) {
        headings.replace(headingNormalizationExpression(), u"\\1# "_s);
    }
    if (headings.isEmpty()) {
        return headings;
    }
    return normalizeBullets(headings, preservedLineStarts);
}

int bulletDepth(QStringView indentation)
{
    // A tab and two spaces give a width of 4 and depth 2; three spaces give depth 1.
    int width = 0;
    for (const QChar character : indentation) {
        if (character == u' ') {
            width += 1;
        } else if (character == u'\t') {
            width += 2;
        }
    }
    return std::max(0, width / 2);
}

// Finds the line at a position, clamped into the text, and returns nothing when it is no bullet
// line. The marker range is in positions of the whole text and includes the indentation: "  - ab"
// as first line gives the range {0, 4}, depth 1 and the content "ab".
std::optional<BulletLineInfo> bulletLineInfo(const QString &text, int location)
{
    const QStringView view(text);
    const auto length = static_cast<int>(view.size());
    const TextLine line = lineAt(view, std::min(length, std::max(0, location)));
    const QStringView whole = view.sliced(line.start, line.end() - line.start);
    const QStringView trimmed = trimmedLineBreaks(whole);
    const auto marker = matchLength(bulletLineExpression(), trimmed);
    if (!marker) {
        return std::nullopt;
    }
    return BulletLineInfo {
        .markerRange = { line.start, *marker },
        .depth = bulletDepth(trimmed.first(leadingBlanks(trimmed.first(*marker)))),
        .contentText = trimmed.sliced(*marker).toString(),
    };
}

std::optional<TextRange> bulletMarkerRange(QStringView content)
{
    const int blanks = leadingBlanks(content);
    const auto marker = matchLength(bulletMarkerExpression(), content.sliced(blanks));
    if (!marker) {
        return std::nullopt;
    }
    // Starts at the bullet and not at the line start, unlike the range in BulletLineInfo: "  - ab"
    // gives {2, 2}.
    return TextRange { blanks, *marker };
}

StyledText styledText(const QString &text, Appearance appearance)
{
    const QList<TextLine> lines = textLines(text);
    const Styling styling = styleText(text, lines);
    StyledText styled;
    styled.text = text;
    styled.baseFormat = defaultTypingAttributes(appearance);
    styled.baseParagraph = baseParagraph();
    styled.lines.reserve(lines.size());
    for (std::size_t index = 0; index < static_cast<std::size_t>(lines.size()); ++index) {
        styled.lines.append(lineOf(styling, lines[static_cast<qsizetype>(index)], index, appearance));
    }
    return styled;
}

StyledLine styledLine(QStringView content, Appearance appearance)
{
    // The content is treated as a text with a single line that starts at 0 and has no terminator,
    // so it passes through the same steps as a line in styledText.
    const TextLine line { 0, static_cast<int>(content.size()), 0 };
    const Styling styling = styleText(content, { line });
    return lineOf(styling, line, 0, appearance);
}

QTextBlockFormat baseParagraph()
{
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignLeft);
    // Proportional height is given in percent, so 1.18 becomes 118.
    format.setLineHeight(lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    format.setBottomMargin(0);
    format.setTopMargin(0);
    return format;
}

QTextCharFormat defaultTypingAttributes(Appearance appearance)
{
    return charFormat({}, appearance);
}

namespace {

// The content of the line the typing attributes come from, or none where the defaults apply.
std::optional<QStringView> typingLine(const QString &text, TextRange selection)
{
    const auto length = static_cast<int>(text.size());
    if (length == 0) {
        return std::nullopt;
    }
    int position = std::min(length, std::max(0, selection.location));
    if (position == length) {
        const bool lone = (text.endsWith(u'\n') && !text.endsWith(u"\r\n"_s)) || text.endsWith(u'\r');
        if (lone) {
            return std::nullopt;
        }
        // At the end of the text there is no character to look up, so the last one stands for the
        // line: in "# a" position 3 becomes 2.
        position -= 1;
    }
    const TextLine line = lineAt(text, position);
    return QStringView(text).sliced(line.start, line.contentLength);
}

} // namespace

QTextCharFormat typingAttributes(const QString &text, TextRange selection, Appearance appearance)
{
    const auto content = typingLine(text, selection);
    if (content && matchLength(headingLineExpression(), *content)) {
        return charFormat({ FontKind::heading, ColorKind::text, false }, appearance);
    }
    return defaultTypingAttributes(appearance);
}

// Repeats the choices of styleLine for headings, filled items and empty items. The two must change
// together, or a line would jump when its styling replaces the typing format.
QTextBlockFormat typingParagraph(const QString &text, TextRange selection)
{
    const auto content = typingLine(text, selection);
    if (!content) {
        return baseParagraph();
    }
    if (matchLength(headingLineExpression(), *content)) {
        return paragraphFormat({ ParagraphKind::heading, 0, 0 });
    }
    if (const auto marker = bulletMarkerRange(*content)) {
        const double headIndent = headIndentFor(marker->location / 2);
        const auto measured = std::min(static_cast<int>(content->size()), marker->end());
        const bool hasText = !content->sliced(measured).trimmed().isEmpty();
        return paragraphFormat({ ParagraphKind::bullet, headIndent,
            hasText ? headIndent : emptyItemFirstLineIndent(headIndent, content->first(measured)) });
    }
    return baseParagraph();
}

namespace {

QList<TextRange> scan(const QRegularExpression &expression, const QString &text, int group)
{
    QList<TextRange> ranges;
    if (!expression.isValid()) {
        return ranges;
    }
    for (auto matches = expression.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        // Skips a match in which the wanted group took no part. Ranges come out in text order
        // because the matches are iterated from left to right.
        if (match.lastCapturedIndex() < group || match.capturedStart(group) < 0) {
            continue;
        }
        ranges.append({ static_cast<int>(match.capturedStart(group)), static_cast<int>(match.capturedLength(group)) });
    }
    return ranges;
}

} // namespace

QList<TextRange> bulletCharacterRanges(const QString &text)
{
    // For "  - x" this yields {2, 1}, where the whole marker in bulletMarkerRanges is {0, 4}.
    return scan(bulletMarkersExpression(), text, 2);
}

QList<TextRange> bulletMarkerRanges(const QString &text)
{
    return scan(bulletMarkersExpression(), text, 0);
}

QList<TextRange> headingMarkerRanges(const QString &text)
{
    return scan(headingMarkersExpression(), text, 0);
}

int shiftedPosition(int position, TextRange replaced, int replacementLength)
{
    // With the range {4, 2} replaced by 5 characters, position 4 stays, 5 and 6 go to 9, and 8
    // goes to 11. For a plain insertion, a position right at it stays in front of the new text.
    if (position <= replaced.location) {
        return position;
    }
    if (position <= replaced.end()) {
        return replaced.location + replacementLength;
    }
    return position - replaced.length + replacementLength;
}

namespace {

TextRange shiftedSelection(TextRange selection, TextRange replaced, int replacementLength)
{
    const int start = shiftedPosition(selection.location, replaced, replacementLength);
    const int end = shiftedPosition(selection.end(), replaced, replacementLength);
    return { start, std::max(0, end - start) };
}

TextAndSelection replaced(const QString &text, TextRange selection, TextRange range, const QString &replacement)
{
    QString result = text;
    result.replace(range.location, range.length, replacement);
    return { result, shiftedSelection(selection, range, static_cast<int>(replacement.size())) };
}

// Works on the line where the selection starts, even if the selection reaches further. The marker
// goes in or out behind the indentation: "  ab" becomes "  - ab" and back. The pattern must
// therefore not expect leading blanks.
TextAndSelection toggleLineMarker(
    const QString &text, TextRange selection, const QRegularExpression &pattern, const QString &marker)
{
    const QStringView view(text);
    const auto length = static_cast<int>(view.size());
    const TextLine line = lineAt(view, std::min(length, std::max(0, selection.location)));
    const QStringView lineText = trimmedLineBreaks(view.sliced(line.start, line.end() - line.start));
    const int blanks = leadingBlanks(lineText);
    if (const auto existing = matchLength(pattern, lineText.sliced(blanks))) {
        return replaced(text, selection, { line.start + blanks, *existing }, {});
    }
    return replaced(text, selection, { line.start + blanks, 0 }, marker);
}

TextAndSelection replaceBulletMarker(const QString &text, TextRange selection, int depthChange)
{
    const auto info = bulletLineInfo(text, selection.location);
    if (!info) {
        return { text, selection };
    }
    // Replaces indentation and bullet together, so one step in turns "  - a" into "    - a". A
    // step out at depth 0 stays at 0, and a text whose line is no bullet comes back unchanged.
    return replaced(text, selection, info->markerRange, bulletPrefix(std::max(0, info->depth + depthChange)));
}

} // namespace

bool isHeadingLine(const QString &text, int position)
{
    // The clamp below needs a last character, which an empty text lacks.
    if (text.isEmpty()) {
        return false;
    }
    const QStringView view(text);
    const TextLine line = lineAt(view, std::min(std::max(0, position), static_cast<int>(view.size()) - 1));
    return matchLength(headingLineExpression(), trimmedLineBreaks(view.sliced(line.start, line.end() - line.start)))
        .has_value();
}

bool selectionTouchesHeading(const QString &text, TextRange selection)
{
    const auto length = static_cast<int>(text.size());
    const int start = std::min(length, std::max(0, selection.location));
    const int end = std::min(length, std::max(start, selection.location + selection.length));
    if (start == end) {
        return isHeadingLine(text, start);
    }
    for (int position = start;;) {
        if (isHeadingLine(text, position)) {
            return true;
        }
        const int lineEnd = lineAt(text, position).end();
        // Stops when the next line starts at or after the end, which is exclusive, so a heading
        // that begins right there does not count. The first test also ends the loop if a line
        // makes no progress.
        if (lineEnd <= position || lineEnd >= end) {
            break;
        }
        position = lineEnd;
    }
    return isHeadingLine(text, end - 1);
}

// Leaves text alone when the selection touches a heading, where bold is not styled. Otherwise it
// first narrows the selection to one line, then tries in turn: nothing selected, asterisks inside
// the selection's ends, asterisks just outside it, and last a plain wrap.
TextAndSelection toggleBold(const QString &text, TextRange selection)
{
    if (selectionTouchesHeading(text, selection)) {
        return { text, selection };
    }
    const auto length = static_cast<int>(text.size());
    int start = std::max(0, selection.location);
    int count = std::max(0, selection.length);
    if (start > length) {
        start = length;
        count = 0;
    }
    if (start + count > length) {
        count = std::max(0, length - start);
    }
    // Trailing breaks go first, so that a line selected with its terminator is wrapped around its
    // text. The loop after this cuts at the first break left, as a bold span does not cross CR or
    // LF.
    while (count > 0 && (text[start + count - 1] == u'\r' || text[start + count - 1] == u'\n')) {
        --count;
    }
    for (int offset = 0; offset < count; ++offset) {
        if (isLineBreak(text[start + offset])) {
            count = offset;
            break;
        }
    }
    if (count == 0) {
        QString result = text;
        result.insert(start, u"****"_s);
        // Places the caret between the two pairs, ready for typing.
        return { result, { start + 2, 0 } };
    }
    const QString selected = text.mid(start, count);
    // Four characters are the least that hold two separate pairs. "***" also starts and ends with
    // "**", but the pairs overlap and count - 4 would be negative.
    if (selected.size() >= 4 && selected.startsWith(u"**"_s) && selected.endsWith(u"**"_s)) {
        QString result = text;
        result.replace(start, count, selected.mid(2, count - 4));
        return { result, { start, count - 4 } };
    }
    if (start >= 2 && start + count + 2 <= length && QStringView(text).sliced(start - 2, 2) == u"**"_s
        && QStringView(text).sliced(start + count, 2) == u"**"_s) {
        QString result = text;
        // The closing pair goes first, so that the position of the opening one still holds. In
        // "**ab**" with "ab" selected, start 2 and count 2 leave "ab" with the selection {0, 2}.
        result.remove(start + count, 2);
        result.remove(start - 2, 2);
        return { result, { start - 2, count } };
    }
    QString inner = selected;
    // Pairs inside the selection would end the new span early, so they are dropped: "a **b** c"
    // becomes "**a b c**".
    inner.remove(u"**"_s);
    QString result = text;
    result.replace(start, count, u"**"_s + inner + u"**"_s);
    return { result, { start + 2, static_cast<int>(inner.size()) } };
}

TextAndSelection toggleHeading(const QString &text, TextRange selection)
{
    return toggleLineMarker(text, selection, headingToggleExpression(), u"# "_s);
}

TextAndSelection toggleBullet(const QString &text, TextRange selection)
{
    return toggleLineMarker(text, selection, bulletMarkerExpression(), u"- "_s);
}

TextAndSelection indentBullet(const QString &text, TextRange selection)
{
    return replaceBulletMarker(text, selection, 1);
}

TextAndSelection outdentBullet(const QString &text, TextRange selection)
{
    return replaceBulletMarker(text, selection, -1);
}

TextRange mapSelection(const QString &text, const QString &normalized, TextRange selection)
{
    const auto length = static_cast<int>(text.size());
    const int start = std::min(length, std::max(0, selection.location));
    const int end = std::min(length, std::max(start, selection.location + selection.length));
    // Normalising the prefix shows how far the text before the caret shrinks or grows: in "###
    // Title" the caret at 5 has the prefix "###  ", which becomes "# ", so it lands at 2.
    const auto startLength = static_cast<int>(normalize(text.first(start)).size());
    const auto endLength = start == end ? startLength : static_cast<int>(normalize(text.first(end)).size());
    const auto normalizedLength = static_cast<int>(normalized.size());
    // A prefix normalised alone can come out longer than the whole normalised text allows, so both
    // ends are clamped to it and the length cannot turn negative.
    const int newStart = std::min(normalizedLength, std::max(0, startLength));
    const int newEnd = std::min(normalizedLength, newStart + std::max(0, endLength - startLength));
    return { newStart, newEnd - newStart };
}

} // namespace kestrelune::MarkdownEditorFormatter
