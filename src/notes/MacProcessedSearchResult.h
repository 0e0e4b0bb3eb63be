#pragma once

#include "model/RecordingDetail.h"

#include <QList>
#include <QString>

namespace kestrelune {

// The three colours of search text; the screen maps them onto its palette.
enum class SearchTextColor { primary, secondary, match };

// A text with every position in exactly one coloured run, runs in order; positions are UTF-16.
struct SearchStyledText {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        SearchTextColor color = SearchTextColor::primary;

        bool operator==(const Run &) const = default;
    };

    QString text;
    QList<Run> runs;

    // The [start, end) ranges coloured as matches.
    [[nodiscard]] QList<std::pair<qsizetype, qsizetype>> matchRanges() const;

    bool operator==(const SearchStyledText &) const = default;
};

// One shown search result: the note with its coloured title and snippet.
struct MacProcessedSearchResult {
    QString id;
    RecordingDetail recordingDetail;
    SearchStyledText highlightedSnippet;
    SearchStyledText highlightedTitle;

    [[nodiscard]] static MacProcessedSearchResult make(const RecordingDetail &detail, const QString &query);
    // The transcript as the plain text its note type stores it in.
    [[nodiscard]] static QString snippetSource(const RecordingDetail &detail);
    // Up to five sentences from the one holding the first match of the whole query, "..." after
    // them when more follow; the whole text when the query is not found.
    [[nodiscard]] static QString makeSnippet(const QString &text, const QString &query);
    // Every match of the whole query, left to right and without overlap, ignoring letter case.
    [[nodiscard]] static SearchStyledText highlight(const QString &text, const QString &query, SearchTextColor base);

    bool operator==(const MacProcessedSearchResult &) const = default;
};

} // namespace kestrelune
