/*
 * Turns a note into the short plain text that a list row shows. The chosen source, summary or
 * transcript, is cleaned of HTML, parsed as Markdown, flattened to plain text from the parsed tree
 * and cut to the length limit. The two sources exclude each other, so a top-level note of a
 * summary type has no preview until it has a summary. Apart from the cached lookup, which keeps
 * its results in the object, the steps hold no state.
 */
#include "ui/notes/RecordingPreview.h"

#include "foundation/NoteTextCleanup.h"
#include "ui/MarkdownDocument.h"

#include <QTextBoundaryFinder>

#include <cmark-gfm.h>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// An unset type compares unequal to every number, so a note without a type counts as having no
// summary.
bool hasSummaryType(const Recording &recording)
{
    return recording.recording_type == 2 || recording.recording_type == 4 || recording.recording_type == 7;
}

bool isTopLevel(const Recording &recording)
{
    return !recording.parent_id.has_value();
}

QString plainPreviewOf(const QString &markdown)
{
    const MarkdownDocument document(markdown);
    return RecordingPreview::capped(RecordingPreview::plainTextFromDocument(document.root()));
}

// A summary given as a list or an e-mail has no preview.
std::optional<QString> summaryTextOf(const AICreationResponse &creation)
{
    if (const QString *text = creation.content.data.text()) {
        return *text;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> RecordingPreview::summaryPreview(const Recording &recording)
{
    if (!isTopLevel(recording) || !hasSummaryType(recording) || !recording.creations) {
        return std::nullopt;
    }
    // The first creation of this type decides: when its content is not text, later ones are not
    // tried.
    const auto summary = std::find_if(recording.creations->cbegin(), recording.creations->cend(),
        [](const AICreationResponse &creation) { return creation.type == u"team-summary"_s; });
    if (summary == recording.creations->cend()) {
        return std::nullopt;
    }
    const std::optional<QString> text = summaryTextOf(*summary);
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return plainPreviewOf(markdownFromHTML(trimmed));
}

std::optional<QString> RecordingPreview::transcriptPreview(const Recording &recording)
{
    // Mirrors the test in summaryPreview(), so preview() cannot fall back to the raw transcript
    // while such a note waits for its summary.
    if ((isTopLevel(recording) && hasSummaryType(recording)) || !recording.transcript) {
        return std::nullopt;
    }
    QString cleaned;
    if (recording.recording_type == 5) {
        cleaned = trimHTMLText(*recording.transcript);
    } else if (recording.recording_type == 3) {
        cleaned = normalizeHTMLBlocks(*recording.transcript);
    } else {
        cleaned = plainTextFromHTML(*recording.transcript);
    }
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    return plainPreviewOf(cleaned);
}

std::optional<QString> RecordingPreview::preview(const Recording &recording)
{
    if (auto summary = summaryPreview(recording)) {
        return summary;
    }
    return transcriptPreview(recording);
}

// Walks the direct children of the root and leaves deeper levels to plainTextFromMarkup(). A
// heading "A" followed by a paragraph "B" gives "A\nB\n", trimmed to "A\nB".
QString RecordingPreview::plainTextFromDocument(cmark_node *document)
{
    QString text;
    for (cmark_node *node = cmark_node_first_child(document); node != nullptr; node = cmark_node_next(node)) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            text += QString::fromUtf8(cmark_node_get_literal(node));
            break;
        case CMARK_NODE_SOFTBREAK:
            text += u' ';
            break;
        case CMARK_NODE_LINEBREAK:
            text += u'\n';
            break;
        case CMARK_NODE_HEADING:
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_LIST:
        case CMARK_NODE_ITEM:
        case CMARK_NODE_BLOCK_QUOTE:
        case CMARK_NODE_CODE_BLOCK:
            text += plainTextFromMarkup(node) + u'\n';
            break;
        default:
            text += plainTextFromMarkup(node);
            break;
        }
    }
    return text.trimmed();
}

// Counts graphemes rather than UTF-16 units, so an emoji or a combined accent is not cut in half.
// A text of exactly 300 comes back unchanged; one of 301 keeps its first 300 and gains the dots.
QString RecordingPreview::capped(const QString &plainText)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, plainText);
    int count = 0;
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == maximumLength) {
            const qsizetype end = graphemes.position();
            return end < plainText.size() ? plainText.left(end) + u"..."_s : plainText;
        }
    }
    return plainText;
}

// The reference points into the cache, and a later call may insert or clear, so copy the value
// before asking for another note.
const std::optional<QString> &RecordingPreview::cachedPreview(const Recording &recording)
{
    // The signature leaves out the type and the parent, which decide between summary and transcript.
    const QString signature = recording.contentSignature() + u'|'
        + QString::number(recording.recording_type.value_or(-1)) + u'|' + recording.parent_id.value_or(QString());
    auto found = m_cache.find(signature);
    if (found == m_cache.end()) {
        // Clearing comes before the insertion, so the new entry survives it.
        if (m_cache.size() >= maximumCacheSize) {
            m_cache.clear();
        }
        found = m_cache.insert(signature, preview(recording));
    }
    return found.value();
}

} // namespace kestrelune
