/*
 * Scores notes against the words of a query and puts them in order, either from whole notes in
 * memory or page by page from database rows. Both ways reduce a note to the same four texts and
 * score them with the same function, so a note gets the same score on either path. Query and
 * fields must be normalized alike before they are compared, and a query without words has to be
 * handled before any field is scored. Nothing is shared between calls; a page being filled belongs
 * to its own call.
 */
#include "notes/MacSearchRankingService.h"

#include <algorithm>
#include <numeric>

namespace kestrelune {
namespace {

using namespace Qt::StringLiterals;

// Covers the no-break space and the other Unicode space separators, but not line breaks.
bool isWordSeparator(char32_t character)
{
    return character == u'\t' || QChar::category(character) == QChar::Separator_Space;
}

// Splits as `tokenize` does. Every separator is in the basic plane, so code units can be tested one
// by one.
QList<QStringView> wordsOf(const QString &text)
{
    QList<QStringView> words;
    qsizetype start = -1;
    // Runs one step past the end, so the end of the text closes a last word; the size test comes
    // first and keeps `at` within range.
    for (qsizetype index = 0; index <= text.size(); ++index) {
        const bool separator = index == text.size() || isWordSeparator(text.at(index).unicode());
        if (separator && start >= 0) {
            words.append(QStringView(text).mid(start, index - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = index;
        }
    }
    return words;
}

// Expects normalized tokens and at least one of them: with an empty list the `all_of` test below
// would hold for any text that is not blank.
int fieldScore(const QString &rawField, const QStringList &tokens)
{
    const QString field = MacSearchRankingService::normalize(rawField);
    if (field.isEmpty()) {
        return MacSearchRankingService::none;
    }
    // Views into the field: a transcript has thousands of words, each a copy otherwise.
    const QList<QStringView> words = wordsOf(field);
    const qsizetype count = tokens.size();
    if (count > 0 && words.size() >= count) {
        // Slides a window of `count` words over the field. For the tokens "team" and "sync",
        // "weekly team sync" matches at `first` 1, while "team weekly sync" matches nowhere.
        for (qsizetype first = 0; first + count <= words.size(); ++first) {
            if (std::equal(tokens.cbegin(), tokens.cend(), words.cbegin() + first)) {
                return MacSearchRankingService::phrase;
            }
        }
    }
    const auto contains = [&field](const QString &token) { return field.contains(token); };
    // Tokens may lie inside words, apart and in any order, so "syncs of steam" scores 50 for "team
    // sync".
    if (std::all_of(tokens.cbegin(), tokens.cend(), contains)) {
        return MacSearchRankingService::substring;
    }
    const auto beginsAWord = [&words](const QString &token) {
        return std::any_of(words.cbegin(), words.cend(), [&token](QStringView word) { return word.startsWith(token); });
    };
    if (std::all_of(tokens.cbegin(), tokens.cend(), beginsAWord)) {
        return MacSearchRankingService::wordPrefix;
    }
    return MacSearchRankingService::none;
}

} // namespace

SearchFieldTexts SearchFieldTexts::of(const RecordingDetail &detail)
{
    SearchFieldTexts fields;
    fields.title = detail.title.value_or(QString());
    fields.transcript = detail.transcript.value_or(QString());
    QStringList names;
    for (const RecordingDetail::Tag &tag : detail.tags.value_or(QList<RecordingDetail::Tag>())) {
        names.append(tag.name);
    }
    // The comma stays on the word before it, which keeps a phrase from running over two tags:
    // "team, sync" scores 50 for "team sync", not 100.
    fields.tags = names.join(u", "_s);
    QStringList descriptions;
    for (const AttachmentAPI &attachment : detail.attachments.value_or(QList<AttachmentAPI>())) {
        // Skipped rather than joined as empty text, which would leave stray commas in the field.
        if (attachment.description) {
            descriptions.append(*attachment.description);
        }
    }
    fields.attachments = descriptions.join(u", "_s);
    return fields;
}

SearchFieldTexts SearchFieldTexts::of(const RecordingSearchRow &row)
{
    // Filled by position, and all four are strings, so a changed order of the members would
    // compile and silently mix up the fields.
    return { row.title, row.transcript, row.tags, row.attachmentDescriptions };
}

QCoro::Task<QStringList> MacSearchRankingService::rankPage(
    std::shared_ptr<RecordingsDBRepository> database, QString query, qsizetype limit, CancellationToken token)
{
    const QStringList tokens = tokenize(normalize(query));
    // Shared with the scan callbacks, which append to the same list this coroutine reads after
    // each await.
    const auto page = std::make_shared<QStringList>();
    if (tokens.isEmpty() || limit <= 0) {
        co_return *page;
    }
    QCoro::Task<void> phrases = database->scanSearchRows(
        query, RecordingSearchMatch::phrase, [page, tokens, limit, token](const RecordingSearchRow &row) {
            if (token.isCancelled()) {
                return false;
            }
            // The database only proposes rows; the score decides, so both ways of ranking agree on
            // what a phrase is.
            if (scoreFields(SearchFieldTexts::of(row), tokens) == phrase) {
                page->append(row.id);
            }
            return page->size() < limit;
        });
    co_await std::move(phrases);
    if (page->size() >= limit || token.isCancelled()) {
        co_return *page;
    }
    // Every phrase match is in the page already; the rest come by score, each score newest first.
    const auto prefixes = std::make_shared<QStringList>();
    // Continues the same page: with a limit of 20 and 7 phrases found, 13 places are left.
    QCoro::Task<void> others = database->scanSearchRows(query, RecordingSearchMatch::everyWordPrefix,
        [page, prefixes, tokens, limit, token](const RecordingSearchRow &row) {
            if (token.isCancelled()) {
                return false;
            }
            const int value = scoreFields(SearchFieldTexts::of(row), tokens);
            // A row scoring `phrase` is passed over here, since the first scan has already added
            // it and its id would appear twice.
            if (value == substring) {
                page->append(row.id);
            } else if (value == wordPrefix && prefixes->size() < limit) {
                prefixes->append(row.id);
            }
            return page->size() < limit;
        });
    co_await std::move(others);
    for (qsizetype index = 0; index < prefixes->size() && page->size() < limit; ++index) {
        page->append(prefixes->at(index));
    }
    co_return *page;
}

QString MacSearchRankingService::normalize(const QString &text)
{
    // Trimming also removes line breaks at both ends, which splitting into words would leave
    // attached to the first or last word.
    return text.toLower().trimmed().normalized(QString::NormalizationForm_C);
}

QStringList MacSearchRankingService::tokenize(const QString &text)
{
    QStringList words;
    for (const QStringView word : wordsOf(text)) {
        // Copied because the words may outlive the text the views point into.
        words.append(word.toString());
    }
    return words;
}

int MacSearchRankingService::scoreFields(const SearchFieldTexts &fields, const QStringList &tokens)
{
    if (tokens.isEmpty()) {
        return none;
    }
    const int title = fieldScore(fields.title, tokens);
    // No score is higher, so the transcript, often the longest field, need not be normalized and
    // split.
    if (title == phrase) {
        return phrase;
    }
    // The best single field counts, not a sum. One field must hold every token: "team" in the
    // title and "sync" in the transcript score 0 for "team sync".
    return std::max({ title, fieldScore(fields.transcript, tokens), fieldScore(fields.tags, tokens),
        fieldScore(fields.attachments, tokens) });
}

int MacSearchRankingService::score(
    const RecordingDetail &detail, const QString &normalizedQuery, const QStringList &tokens)
{
    if (normalizedQuery.isEmpty()) {
        return none;
    }
    return scoreFields(SearchFieldTexts::of(detail), tokens);
}

QList<qsizetype> MacSearchRankingService::orderedIndexes(const QList<Candidate> &candidates)
{
    // Sorts positions instead of the candidates, so the caller can apply the order to a list of
    // its own.
    QList<qsizetype> order(candidates.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&candidates](qsizetype left, qsizetype right) {
        const Candidate &a = candidates.at(left);
        const Candidate &b = candidates.at(right);
        if (a.score != b.score) {
            return a.score > b.score;
        }
        // Compared as text, so newer comes first only while the dates share one format that sorts
        // by time.
        return a.createdAt > b.createdAt;
    });
    return order;
}

QList<RecordingDetail> MacSearchRankingService::rank(const QList<RecordingDetail> &candidates, const QString &query)
{
    const QString normalizedQuery = normalize(query);
    const QStringList tokens = tokenize(normalizedQuery);
    QList<Candidate> scored;
    // Maps a place in `scored` back to its candidate. Scores 0, 50, 0, 100 give `kept` 1, 3 and
    // the order 1, 0, so candidates 3 and 1 are returned.
    QList<qsizetype> kept;
    for (qsizetype index = 0; index < candidates.size(); ++index) {
        const RecordingDetail &detail = candidates.at(index);
        const int value = tokens.isEmpty() ? 0 : score(detail, normalizedQuery, tokens);
        // Without query words everything is kept at score 0, which leaves the date alone to decide
        // the order.
        if (tokens.isEmpty() || value > 0) {
            scored.append({ value, detail.created_at });
            kept.append(index);
        }
    }
    QList<RecordingDetail> ranked;
    ranked.reserve(kept.size());
    for (const qsizetype position : orderedIndexes(scored)) {
        ranked.append(candidates.at(kept.at(position)));
    }
    return ranked;
}

} // namespace kestrelune
