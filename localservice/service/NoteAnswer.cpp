/*
 * Finds answers by comparing word stems. The question is reduced to keywords, each sentence of a
 * note is scored by how many different keywords it holds, and the best one becomes the note's
 * bullet, with a match in the title as fallback. Question and notes must pass through the same
 * stemming, or equal words would not meet. The finished text can then be cut into growing prefixes
 * for streaming.
 */
#include "NoteAnswer.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// Words that carry no subject: a question "what did I say about the budget" is about the budget.
const QSet<QString> &ignoredWords()
{
    static const QSet<QString> words { u"about"_s, u"all"_s, u"and"_s, u"any"_s, u"are"_s, u"been"_s, u"but"_s,
        u"can"_s, u"could"_s, u"did"_s, u"does"_s, u"for"_s, u"from"_s, u"get"_s, u"give"_s, u"had"_s, u"has"_s,
        u"have"_s, u"how"_s, u"into"_s, u"its"_s, u"just"_s, u"know"_s, u"list"_s, u"mention"_s, u"mentioned"_s,
        u"not"_s, u"note"_s, u"our"_s, u"please"_s, u"said"_s, u"say"_s, u"should"_s, u"some"_s, u"summarise"_s,
        u"summarize"_s, u"tell"_s, u"than"_s, u"that"_s, u"the"_s, u"their"_s, u"them"_s, u"then"_s, u"there"_s,
        u"these"_s, u"they"_s, u"this"_s, u"those"_s, u"was"_s, u"were"_s, u"what"_s, u"when"_s, u"where"_s, u"which"_s,
        u"who"_s, u"why"_s, u"will"_s, u"with"_s, u"would"_s, u"you"_s, u"your"_s };
    return words;
}

// Lower case without a possessive or plural ending, so "budgets" finds "budget's".
QString wordStem(const QString &word)
{
    QString stem = word.toLower();
    // The possessive is tested first: the plural rule alone would turn "budget's" into "budget'".
    // The length and "ss" tests keep words such as "bus" and "class" whole.
    if (stem.endsWith(u"'s"_s) || stem.endsWith(u"’s"_s)) {
        stem.chop(2);
    } else if (stem.size() > 3 && stem.endsWith(u's') && !stem.endsWith(u"ss"_s)) {
        stem.chop(1);
    }
    return stem;
}

QSet<QString> stemsOf(const QString &text)
{
    // Apostrophes count as part of a word so that a possessive reaches wordStem in one piece.
    static const QRegularExpression word(u"[\\w'’]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> stems;
    for (auto match = word.globalMatch(text); match.hasNext();) {
        stems.insert(wordStem(match.next().captured()));
    }
    return stems;
}

QSet<QString> keywordsOf(const QString &question)
{
    QSet<QString> keywords;
    for (const QString &stem : stemsOf(question)) {
        // The list holds whole words, but stemming has already cut "does" to "doe" and "this" to
        // "thi", so the stem is also looked up with its s put back.
        if (stem.size() >= 3 && !ignoredWords().contains(stem) && !ignoredWords().contains(stem + u's')) {
            keywords.insert(stem);
        }
    }
    return keywords;
}

qsizetype sharedCount(const QSet<QString> &keywords, const QString &text)
{
    // intersect changes the set it is called on, hence the copy.
    return QSet<QString>(keywords).intersect(stemsOf(text)).size();
}

// Sentences of running text and of summary lines, without list and heading marks.
QStringList sentencesOf(const QString &text)
{
    // The look-behind leaves the punctuation with its sentence, and the required space keeps "3.5"
    // together.
    static const QRegularExpression sentenceEnd(u"(?<=[.!?])\\s+"_s);
    static const QRegularExpression lineMarks(u"^[\\s#*>-]+"_s);
    QStringList sentences;
    for (QString line : text.split(u'\n', Qt::SkipEmptyParts)) {
        line.remove(lineMarks);
        for (const QString &sentence : line.simplified().split(sentenceEnd, Qt::SkipEmptyParts)) {
            sentences.append(sentence);
        }
    }
    return sentences;
}

} // namespace

QString NoteAnswer::of(const QString &question, const QList<Note> &notes)
{
    const QSet<QString> keywords = keywordsOf(question);
    QStringList bullets;
    for (const Note &note : notes) {
        // A question made up of ignored words leaves no keywords, and the answer is then that
        // nothing matches.
        if (keywords.isEmpty() || bullets.size() == mostNotes) {
            break;
        }
        QString best;
        qsizetype bestCount = 0;
        for (const QString &sentence : sentencesOf(note.transcript) + sentencesOf(note.summary)) {
            const qsizetype count = sharedCount(keywords, sentence);
            // Only a higher count replaces the best, so on a tie the earlier sentence wins, and
            // the transcript comes before the summary.
            if (count > bestCount) {
                best = sentence;
                bestCount = count;
            }
        }
        const QString title = note.title.simplified().isEmpty() ? u"Untitled note"_s : note.title.simplified();
        if (bestCount > 0) {
            bullets.append(u"- **"_s + title + u"**: "_s + best);
        } else if (sharedCount(keywords, title) > 0) {
            bullets.append(u"- **"_s + title + u"**"_s);
        }
    }
    if (bullets.isEmpty()) {
        return u"None of your notes mentions that, so there is nothing to answer from."_s;
    }
    return u"From your notes:\n\n"_s + bullets.join(u'\n');
}

QStringList NoteAnswer::growing(const QString &answer)
{
    // Each piece ends after a word, with the spaces and line breaks between words kept as they are.
    static const QRegularExpression word(u"\\S+"_s);
    QStringList pieces;
    int words = 0;
    qsizetype end = 0;
    for (auto match = word.globalMatch(answer); match.hasNext();) {
        end = match.next().capturedEnd();
        if (++words % wordsPerPiece == 0) {
            pieces.append(answer.left(end));
        }
    }
    // The words left over form a last piece: seven words give pieces of 3, 6 and 7 words, while
    // six give just 3 and 6. An empty answer still yields one empty piece.
    if (pieces.isEmpty() || pieces.last().size() != end) {
        pieces.append(answer.left(end));
    }
    return pieces;
}

} // namespace kestrelune::devservice
