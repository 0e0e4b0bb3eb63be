#pragma once

#include "foundation/Cancellation.h"
#include "model/RecordingDetail.h"
#include "recordings/RecordingsDBRepository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrelune {

// The four texts a note is scored on, as stored: tag names and attachment descriptions each joined
// with ", ".
struct SearchFieldTexts {
    QString title;
    QString transcript;
    QString tags;
    QString attachments;

    [[nodiscard]] static SearchFieldTexts of(const RecordingDetail &detail);
    [[nodiscard]] static SearchFieldTexts of(const RecordingSearchRow &row);

    bool operator==(const SearchFieldTexts &) const = default;
};

// Decides which full-text candidates a search shows and in which order: whole-word phrases above
// substrings above word prefixes, the title first, ties to the newer note and then to the
// database's order. Keeps no state, so any thread may call it.
class MacSearchRankingService final {
public:
    enum Score : int { none = 0, wordPrefix = 25, substring = 50, phrase = 100 };

    // Candidates to show, best first; without query words every candidate, newest first.
    [[nodiscard]] static QList<RecordingDetail> rank(const QList<RecordingDetail> &candidates, const QString &query);
    [[nodiscard]] static int score(
        const RecordingDetail &detail, const QString &normalizedQuery, const QStringList &tokens);
    // The same score over texts already at hand, such as the columns of a light database row.
    [[nodiscard]] static int scoreFields(const SearchFieldTexts &fields, const QStringList &tokens);

    // The ids of the first `limit` notes that `rank` would give for the database's candidates, read
    // from light rows. Only rows holding the query as a phrase can score the most, so those are
    // scored first, newest first, and the other candidates only when they do not fill the page. Ends
    // early, with what it has, once `token` is cancelled.
    [[nodiscard]] static QCoro::Task<QStringList> rankPage(
        std::shared_ptr<RecordingsDBRepository> database, QString query, qsizetype limit, CancellationToken token);

    // Words split at spaces and tabs only: a line break or punctuation stays inside its word.
    [[nodiscard]] static QStringList tokenize(const QString &text);
    // Lowercased, trimmed and composed, so canonically equivalent texts compare equal.
    [[nodiscard]] static QString normalize(const QString &text);

    // Orders score/date pairs; stable, so equal keys keep the order they came in.
    struct Candidate {
        int score = 0;
        QString createdAt;
    };
    [[nodiscard]] static QList<qsizetype> orderedIndexes(const QList<Candidate> &candidates);
};

} // namespace kestrelune
