/*
 * Turns each word list into one regular expression, deletes the matching hesitation words and then
 * mends the text around the gaps. The patterns are built together on first use and kept, one per
 * language, so later calls only look theirs up. Text goes through three stages whose order
 * matters: word removal, punctuation repair, then collapsing and trimming of white space, since
 * each stage leaves behind what the next one cleans up.
 */
#include "dictation/FillerWordCleaner.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString universalKey = u"universal"_s;
const QString englishKey = u"en"_s;

// Makes \s cover Unicode white space, such as the ideographic space, and not just the ASCII kind.
constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

// User-perceived characters, so that a word of combining marks sorts by what the reader sees.
qsizetype graphemeCount(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype count = 0;
    // The finder starts at position 0, so each successful step closes one grapheme, and -1 means
    // the end is behind it.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QRegularExpression compiledPattern(const QStringList &keys)
{
    QStringList words;
    // The lists overlap ("hmm" is in both the universal and the English one), and for the key "en"
    // the English list is read twice.
    QSet<QString> seen;
    for (const QString &key : keys) {
        for (const QString &word : FillerWordCleaner::fillerWordsByLanguage().value(key)) {
            if (!seen.contains(word)) {
                seen.insert(word);
                words.append(word);
            }
        }
    }
    // Longest first, so that "umm" is not cut short as "um" followed by a stray "m".
    std::stable_sort(words.begin(), words.end(),
        [](const QString &left, const QString &right) { return graphemeCount(left) > graphemeCount(right); });
    QStringList escaped;
    escaped.reserve(words.size());
    for (const QString &word : std::as_const(words)) {
        escaped.append(QRegularExpression::escape(word));
    }
    // Group 1 keeps the white space before the word so that the replacement can put it back. What
    // follows is only looked at, not consumed: in "um uh" the space after "um" still serves as the
    // leading white space of "uh", and both go.
    QRegularExpression pattern(u"(^|\\s)("_s + escaped.join(u'|') + u")(?=\\s|[.,!?]|$)"_s,
        QRegularExpression::CaseInsensitiveOption | unicode);
    // Compiled now, once, so that every later use only reads it.
    pattern.optimize();
    return pattern;
}

// One pattern per list: the universal and English words, plus the language's own.
const QHash<QString, QRegularExpression> &patternsByLanguage()
{
    static const QHash<QString, QRegularExpression> patterns = [] {
        QHash<QString, QRegularExpression> result;
        for (const QString &key : FillerWordCleaner::fillerWordsByLanguage().keys()) {
            result.insert(key, compiledPattern({ universalKey, englishKey, key }));
        }
        return result;
    }();
    return patterns;
}

// "zh-Hans" gives "zh" and "pt_BR" gives "pt"; an absent or blank code counts as English.
QString primaryLanguage(const std::optional<QString> &language)
{
    if (!language) {
        return englishKey;
    }
    const QString primary = language->section(u'-', 0, 0).section(u'_', 0, 0).trimmed().toLower();
    return primary.isEmpty() ? englishKey : primary;
}

QRegularExpression repair(const QString &pattern)
{
    QRegularExpression expression(pattern, unicode);
    expression.optimize();
    return expression;
}

} // namespace

// A new row is enough to support another language, because the patterns are built from the keys.
// Keys must be lower-case primary subtags, the form primaryLanguage() produces.
const QMap<QString, QStringList> &FillerWordCleaner::fillerWordsByLanguage()
{
    static const QMap<QString, QStringList> table {
        { u"en"_s,
            { u"um"_s, u"uh"_s, u"er"_s, u"ah"_s, u"eh"_s, u"hmm"_s, u"hm"_s, u"mm"_s, u"mmm"_s, u"uhh"_s, u"umm"_s,
                u"err"_s, u"ahh"_s } },
        { u"es"_s, { u"este"_s, u"eh"_s, u"pues"_s } },
        { u"fr"_s, { u"euh"_s, u"heu"_s, u"bah"_s, u"hein"_s } },
        { u"de"_s,
            { u"ä"_s, u"Ä"_s, u"äh"_s, u"Äh"_s, u"ähm"_s, u"Ähm"_s, u"ö"_s, u"Ö"_s, u"öh"_s, u"Öh"_s, u"öhm"_s,
                u"Öhm"_s, u"eh"_s } },
        { u"pt"_s, { u"é"_s, u"eh"_s, u"ah"_s, u"ahn"_s } },
        { u"it"_s, { u"ehm"_s, u"beh"_s, u"mah"_s, u"eh"_s } },
        { u"ru"_s, { u"э"_s, u"эм"_s, u"мм"_s, u"хм"_s, u"а"_s, u"ну"_s } },
        { u"zh"_s, { u"嗯"_s, u"呃"_s, u"啊"_s, u"哦"_s, u"额"_s } },
        { u"ja"_s, { u"えっと"_s, u"あの"_s, u"ええ"_s, u"うん"_s, u"あー"_s, u"えー"_s } },
        { u"ko"_s, { u"음"_s, u"어"_s, u"아"_s, u"그"_s, u"에"_s } },
        { u"nl"_s, { u"eh"_s, u"uh"_s } },
        { u"pl"_s, { u"eee"_s, u"yyy"_s, u"hm"_s } },
        { u"tr"_s, { u"şey"_s, u"aa"_s, u"ee"_s } },
        { u"ar"_s, { u"يعني"_s, u"اه"_s, u"مم"_s, u"اممم"_s } },
        { u"hi"_s, { u"उम्म"_s, u"अह"_s, u"एर"_s, u"हम्म"_s } },
        { u"sv"_s, { u"eh"_s, u"öh"_s, u"ah"_s } },
        { u"no"_s, { u"eh"_s, u"øh"_s } },
        { u"da"_s, { u"øh"_s, u"eh"_s } },
        { u"fi"_s, { u"öö"_s } },
        { u"el"_s, { u"εε"_s, u"εμ"_s, u"μμ"_s, u"α"_s } },
        { u"universal"_s, { u"mm"_s, u"mmm"_s, u"hmm"_s, u"hm"_s, u"ah"_s } },
    };
    return table;
}

std::optional<QString> FillerWordCleaner::removeFillerWords(
    const std::optional<QString> &text, const std::optional<QString> &language)
{
    if (!text || text->isEmpty()) {
        return text;
    }
    const QHash<QString, QRegularExpression> &patterns = patternsByLanguage();
    auto pattern = patterns.constFind(primaryLanguage(language));
    // A language without a list of its own still gets the universal and English words.
    if (pattern == patterns.constEnd()) {
        pattern = patterns.constFind(englishKey);
    }
    static const QRegularExpression whiteSpaceRun = repair(u"\\s{2,}"_s);

    QString cleaned = *text;
    // "I, um, think" becomes "I, , think" here, and fixPunctuation() then makes it "I, think".
    cleaned.replace(*pattern, u"\\1"_s);
    cleaned = fixPunctuation(std::move(cleaned));
    cleaned.replace(whiteSpaceRun, u" "_s);
    // A text of nothing but filler words comes back as an empty string, not as an absent one.
    return cleaned.trimmed();
}

QString FillerWordCleaner::fixPunctuation(QString text)
{
    static const std::pair<QRegularExpression, QString> steps[] {
        { repair(u",\\s*\\."_s), u"."_s },
        { repair(u"^\\s*,\\s*"_s), QString() },
        { repair(u",(\\s*,)+"_s), u","_s },
        { repair(u",(\\s*[.!?])"_s), u"\\1"_s },
        { repair(u"\\.\\s+,"_s), u"."_s },
        { repair(u"\\s+([.,!?])"_s), u"\\1"_s },
    };
    // Each step works on the result of the one before. "Done. , next" needs the fifth step ahead
    // of the sixth, which would otherwise close the gap to ".," and leave the comma. The sixth
    // also finishes the fourth's work: "really, ?" becomes "really ?" and then "really?".
    for (const auto &[expression, replacement] : steps) {
        text.replace(expression, replacement);
    }
    return text;
}

} // namespace kestrelune
