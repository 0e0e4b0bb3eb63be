/*
 * Turns a found note into what a search result shows: its title and a short excerpt, each cut into
 * coloured runs. The transcript first becomes plain text according to the note's type, then a
 * snippet is cut starting at the sentence with the first match, and only after that are matches
 * coloured, so run positions count from the start of the snippet and not of the transcript. The
 * functions work from their arguments alone and keep nothing between calls.
 */
#include "notes/MacProcessedSearchResult.h"

#include "foundation/NoteTextCleanup.h"

#include <QStringList>

namespace kestrelune {
namespace {

using namespace Qt::StringLiterals;

// Includes the sentence with the match, so at most four follow it.
constexpr qsizetype snippetSentences = 5;

// Searching the text itself, not a lowercased copy, keeps every found position a position of the
// text even where lowercasing changes a letter's length.
qsizetype findIgnoringCase(const QString &text, const QString &query, qsizetype from)
{
    return text.indexOf(query, from, Qt::CaseInsensitive);
}

// A line break is not a blank here, so one between two sentences stays at the start of the second.
bool isSentenceBlank(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

struct Sentence {
    qsizetype start = 0;
    qsizetype end = 0;
};

// Sentences with their real places in the text, so the one holding the match is found even where
// more than one character separates two sentences.
QList<Sentence> sentencesOf(const QString &text)
{
    QList<Sentence> sentences;
    // Trims by moving the two positions, which keeps them places in the original text, and drops a
    // piece that was blank throughout.
    const auto endPiece = [&](qsizetype start, qsizetype end) {
        while (start < end && isSentenceBlank(text.at(start))) {
            ++start;
        }
        while (end > start && isSentenceBlank(text.at(end - 1))) {
            --end;
        }
        if (end > start) {
            sentences.append({ start, end });
        }
    };
    qsizetype pieceStart = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar character = text.at(index);
        if (character == u'.' || character == u'!' || character == u'?') {
            // The mark belongs to the sentence it ends: "Hi. Go!" gives [0, 3) and [3, 7), the
            // second trimmed to [4, 7).
            endPiece(pieceStart, index + 1);
            pieceStart = index + 1;
        }
    }
    // Text after the last mark counts as a sentence too, so a transcript without any marks is one
    // sentence.
    endPiece(pieceStart, text.size());
    return sentences;
}

// False only between the two halves of a surrogate pair; both ends of the text count as
// boundaries.
bool isCharacterBoundary(const QString &text, qsizetype position)
{
    return position <= 0 || position >= text.size()
        || !(text.at(position).isLowSurrogate() && text.at(position - 1).isHighSurrogate());
}

} // namespace

QList<std::pair<qsizetype, qsizetype>> SearchStyledText::matchRanges() const
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const Run &run : runs) {
        if (run.color == SearchTextColor::match) {
            ranges.append({ run.start, run.start + run.length });
        }
    }
    return ranges;
}

QString MacProcessedSearchResult::makeSnippet(const QString &text, const QString &query)
{
    if (query.isEmpty() || text.isEmpty()) {
        return text;
    }
    const qsizetype match = findIgnoringCase(text, query, 0);
    if (match < 0) {
        return text;
    }
    const QList<Sentence> sentences = sentencesOf(text);
    qsizetype found = -1;
    for (qsizetype index = 0; index < sentences.size(); ++index) {
        if (sentences.at(index).start <= match && match < sentences.at(index).end) {
            found = index;
            break;
        }
    }
    // Happens when the match begins on a blank that was trimmed off between sentences and so lies
    // in none of them.
    if (found < 0) {
        return text;
    }
    // With eight sentences and the match in index 1, `last` is 6: sentences 1 to 5 are taken, and
    // "..." follows because 6 is less than 8.
    const qsizetype last = std::min(found + snippetSentences, sentences.size());
    QStringList taken;
    for (qsizetype index = found; index < last; ++index) {
        const Sentence &sentence = sentences.at(index);
        taken.append(text.mid(sentence.start, sentence.end - sentence.start));
    }
    QString snippet = taken.join(u' ');
    if (last < sentences.size()) {
        snippet.append(u"..."_s);
    }
    return snippet;
}

SearchStyledText MacProcessedSearchResult::highlight(const QString &text, const QString &query, SearchTextColor base)
{
    SearchStyledText styled { text, {} };
    // Everything before this position already has its run. For "Budget and budget" and the query
    // "budget" the runs are [0, 6) match, [6, 11) base and [11, 17) match.
    qsizetype covered = 0;
    const auto addRun = [&styled](qsizetype from, qsizetype to, SearchTextColor color) {
        if (to > from) {
            styled.runs.append({ from, to - from, color });
        }
    };
    if (!query.isEmpty()) {
        qsizetype searchFrom = 0;
        while (searchFrom < text.size()) {
            const qsizetype start = findIgnoringCase(text, query, searchFrom);
            if (start < 0) {
                break;
            }
            const qsizetype end = start + query.size();
            // A match that would cut a surrogate pair gets no run of its own; `covered` stays put,
            // so its text falls into the next base run.
            if (isCharacterBoundary(text, start) && isCharacterBoundary(text, end)) {
                addRun(covered, start, base);
                addRun(start, end, SearchTextColor::match);
                covered = end;
            }
            // Moves past rejected matches as well. The query is not empty here, so each round
            // advances and the loop ends.
            searchFrom = end;
        }
    }
    addRun(covered, text.size(), base);
    return styled;
}

QString MacProcessedSearchResult::snippetSource(const RecordingDetail &detail)
{
    const QString transcript = detail.transcript.value_or(QString());
    switch (detail.recording_type.value_or(0)) {
    case 5:
        return trimHTMLText(transcript);
    case 3:
        return normalizeHTMLBlocks(transcript);
    default:
        return plainTextFromHTML(transcript);
    }
}

MacProcessedSearchResult MacProcessedSearchResult::make(const RecordingDetail &detail, const QString &query)
{
    MacProcessedSearchResult result;
    result.id = detail.id;
    result.recordingDetail = detail;
    result.highlightedSnippet = highlight(makeSnippet(snippetSource(detail), query), query, SearchTextColor::secondary);
    // The fallback replaces a missing title only, not an empty one, and is searched like any
    // title: the query "title" is coloured inside it.
    result.highlightedTitle = highlight(detail.title.value_or(u"Untitled"_s), query, SearchTextColor::primary);
    return result;
}

} // namespace kestrelune
