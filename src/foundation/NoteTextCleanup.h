#pragma once

#include <QString>

namespace kestrelune {

// Note texts arrive from the service as light HTML or markdown; these turn them into what the
// interface shows. Stateless and safe from any thread.

// HTML to plain text for previews, trimmed.
[[nodiscard]] QString plainTextFromHTML(const QString &text);

// HTML to plain text with every block on its own line. Not trimmed: a text that starts with a
// block starts with a line feed.
[[nodiscard]] QString normalizeHTMLBlocks(const QString &text);

// Markdown list and bold marks to plain text, trimmed.
[[nodiscard]] QString trimHTMLText(const QString &text);

// HTML to markdown for summaries, trimmed; second-level headings become third-level ones.
[[nodiscard]] QString markdownFromHTML(const QString &text);

} // namespace kestrelune
