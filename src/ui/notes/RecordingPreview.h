#pragma once

#include "model/Recording.h"

#include <QHash>
#include <QString>

#include <optional>

struct cmark_node;

namespace kestrelune {

// The short plain-text preview of a note in the notes list: the summary of a top-level meeting,
// creation or text-summary note, else the cleaned transcript of any other note; at most 300
// user-perceived characters and "...". Main thread or any, one object per thread.
class RecordingPreview {
public:
    static constexpr int maximumLength = 300;
    // Old signatures pile up as notes change; the cache starts over past this many.
    static constexpr qsizetype maximumCacheSize = 4096;

    [[nodiscard]] static std::optional<QString> summaryPreview(const Recording &recording);
    [[nodiscard]] static std::optional<QString> transcriptPreview(const Recording &recording);
    // The summary preview when there is one, else the transcript preview.
    [[nodiscard]] static std::optional<QString> preview(const Recording &recording);

    // The top-level blocks' plain texts each followed by a line feed, trimmed.
    [[nodiscard]] static QString plainTextFromDocument(cmark_node *document);
    // The first 300 graphemes and "..." when the text is longer.
    [[nodiscard]] static QString capped(const QString &plainText);

    // The preview of the note, computed once per content signature: a row is painted many times.
    [[nodiscard]] const std::optional<QString> &cachedPreview(const Recording &recording);
    [[nodiscard]] qsizetype cacheSize() const { return m_cache.size(); }

private:
    QHash<QString, std::optional<QString>> m_cache;
};

} // namespace kestrelune
