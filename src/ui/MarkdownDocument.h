#pragma once

#include <QString>

#include <functional>
#include <memory>

struct cmark_node;

namespace kestrelune {

// A markdown text parsed by cmark-gfm with the "table", "strikethrough" and "tasklist" extensions
// and smart punctuation (curly quotes, en and em dashes, ellipsis); web addresses written bare stay
// text, those in angle brackets are links. Parsing never fails: any text yields a document. The
// tree belongs to the object and lives as long as it does; any thread, one object per thread.
class MarkdownDocument {
public:
    explicit MarkdownDocument(const QString &text);

    // The document node, root of the tree.
    [[nodiscard]] cmark_node *root() const { return m_root.get(); }

private:
    struct NodeDeleter {
        void operator()(cmark_node *node) const;
    };
    std::unique_ptr<cmark_node, NodeDeleter> m_root;
};

// Visits the tree under the node in document order, without recursion however deep it nests: each
// node is entered before its children and exited after them; a node without children is entered and
// exited at once.
void walkMarkdownTree(
    cmark_node *node, const std::function<void(cmark_node *)> &enter, const std::function<void(cmark_node *)> &exit);

// The text of a markdown tree without its markup, for previews: block texts (headings, paragraphs,
// lists and their items, quotes, code blocks) each followed by a line feed, soft breaks as a space,
// hard breaks as a line feed; code, HTML and bullets contribute nothing, images their alternative
// text. Every nested result and the whole are trimmed of white space and line feeds at both ends.
[[nodiscard]] QString plainTextFromMarkup(cmark_node *node);

} // namespace kestrelune
