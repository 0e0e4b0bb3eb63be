/*
 * Splits a text into lines and finds the line, and through it the style, that a position falls in.
 * lineFrom measures a single line; textLines chains it, starting each line where the one before
 * ends, while lineAt first walks back to the line's start. StyledText finds its entry by counting
 * the lines before that start, so its list has to match textLines entry for entry.
 */
#include "ui/EditorText.h"

#include <algorithm>

namespace kestrelune {
namespace {

bool endsLine(QChar character)
{
    const char16_t unit = character.unicode();
    return unit == u'\n' || unit == u'\r' || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// The line starting at the position (which is inside the text).
TextLine lineFrom(QStringView text, int start)
{
    const auto length = static_cast<int>(text.size());
    int index = start;
    while (index < length && !endsLine(text[index])) {
        ++index;
    }
    if (index == length) {
        return { start, index - start, 0 };
    }
    if (text[index] == u'\r') {
        const int terminator = index + 1 < length && text[index + 1] == u'\n' ? 2 : 1;
        return { start, index - start, terminator };
    }
    if (text[index] == u'\n') {
        return { start, index - start, 1 };
    }
    // The remaining line ends count as content: "a", U+2028, "b" gives a first line of start 0,
    // content 2 and terminator 0.
    return { start, index + 1 - start, 0 };
}

} // namespace

QList<TextLine> textLines(QStringView text)
{
    QList<TextLine> lines;
    const auto length = static_cast<int>(text.size());
    for (int start = 0; start < length;) {
        const TextLine line = lineFrom(text, start);
        lines.append(line);
        start = line.end();
    }
    return lines;
}

TextLine lineAt(QStringView text, int position)
{
    const auto length = static_cast<int>(text.size());
    const int clamped = std::clamp(position, 0, length);
    int start = clamped;
    while (start > 0 && !endsLine(text[start - 1])) {
        --start;
    }
    // Between the two characters of "\r\n" the position belongs to the line the pair ends.
    if (start > 0 && start == clamped && start < length && text[start - 1] == u'\r' && text[start] == u'\n') {
        // For "a\r\nb" and position 2 the walk back stops at once, after the "\r"; asking again
        // for position 1 gives the whole line: start 0, content 1, terminator 2.
        return lineAt(text, start - 1);
    }
    if (start == length) {
        return { start, 0, 0 };
    }
    return lineFrom(text, start);
}

QString lineEndingsToLF(const QString &text)
{
    if (!std::any_of(text.cbegin(), text.cend(), [](QChar character) {
            return character == u'\r' || character.unicode() == 0x2028 || character.unicode() == 0x2029;
        })) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar character = text[index];
        if (character == u'\r') {
            if (index + 1 < text.size() && text[index + 1] == u'\n') {
                ++index;
            }
            result.append(u'\n');
        } else if (character.unicode() == 0x2028 || character.unicode() == 0x2029) {
            result.append(u'\n');
        } else {
            result.append(character);
        }
    }
    return result;
}

QStringView trimmedLineBreaks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && endsLine(text[begin])) {
        ++begin;
    }
    while (end > begin && endsLine(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

QTextCharFormat StyledText::formatAt(int position) const
{
    const TextLine line = lineAt(text, position);
    // The number of lines before this one is its index: in "a\nb" position 2 has "a\n" before its
    // line, so index 1. In "a\n" position 2 also gives index 1, but there is one entry, so the
    // base format answers.
    const QList<TextLine> all = textLines(QStringView(text).first(line.start));
    const auto index = all.size();
    if (index >= lines.size()) {
        return baseFormat;
    }
    const int offset = position - line.start;
    for (const QTextLayout::FormatRange &run : lines[index].runs) {
        // The end of a run is exclusive, so a terminator, which lies just past the content,
        // matches no run.
        if (offset >= run.start && offset < run.start + run.length) {
            return run.format;
        }
    }
    return baseFormat;
}

QTextBlockFormat StyledText::paragraphAt(int position) const
{
    const TextLine line = lineAt(text, position);
    const auto index = textLines(QStringView(text).first(line.start)).size();
    return index < lines.size() ? lines[index].paragraph : baseParagraph;
}

} // namespace kestrelune
