/*
 * Parses markdown into a cmark-gfm node tree and reduces such a tree to plain text. The tree is
 * built once, in the constructor, and released by the deleter of the pointer that holds it. The
 * text extraction rests on the tree walk, whose enter and exit callbacks push and pop a stack of
 * partial texts, so deep nesting costs heap and not call stack.
 */
#include "ui/MarkdownDocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QByteArray>

#include <mutex>
#include <vector>

namespace kestrelune {
namespace {

cmark_node *parseMarkdown(const QString &text)
{
    // The registry of extensions is global in the library and filled without a lock.
    static std::once_flag registered;
    // Must run before the lookups below, which find an extension by name in that registry.
    std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);

    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_SMART);
    for (const char *name : { "table", "strikethrough", "tasklist" }) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    const QByteArray utf8 = text.toUtf8();
    // The size is in UTF-8 bytes, which differs from text.size() as soon as the text leaves ASCII.
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

bool endsWithLineFeed(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING:
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_CODE_BLOCK:
        return true;
    default:
        return false;
    }
}

} // namespace

MarkdownDocument::MarkdownDocument(const QString &text)
    : m_root(parseMarkdown(text))
{
}

void MarkdownDocument::NodeDeleter::operator()(cmark_node *node) const
{
    // Frees the node with its whole subtree, so releasing the root is enough.
    cmark_node_free(node);
}

void walkMarkdownTree(
    cmark_node *node, const std::function<void(cmark_node *)> &enter, const std::function<void(cmark_node *)> &exit)
{
    enter(node);
    cmark_node *current = node;
    while (true) {
        if (cmark_node *child = cmark_node_first_child(current)) {
            enter(child);
            current = child;
            continue;
        }
        while (true) {
            exit(current);
            // Tested before the sibling lookup, so a walk started inside a larger tree does not
            // run on into the siblings of its start node.
            if (current == node) {
                return;
            }
            if (cmark_node *next = cmark_node_next(current)) {
                enter(next);
                current = next;
                break;
            }
            current = cmark_node_parent(current);
        }
    }
}

QString plainTextFromMarkup(cmark_node *node)
{
    // One text per open node: its own, before it is trimmed and handed to its parent.
    std::vector<QString> open;
    QString result;
    walkMarkdownTree(
        node, [&open](cmark_node *) { open.emplace_back(); },
        [&](cmark_node *current) {
            // Popped before the switch, so that open.back() is then the parent's text.
            QString finished = open.back().trimmed();
            open.pop_back();
            if (open.empty()) {
                result = std::move(finished);
                return;
            }
            QString &into = open.back();
            switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
                // Appended untrimmed: the blank in "a **b**" belongs to the text node and keeps
                // the words apart.
                into += QString::fromUtf8(cmark_node_get_literal(current));
                break;
            case CMARK_NODE_SOFTBREAK:
                into += u' ';
                break;
            case CMARK_NODE_LINEBREAK:
                into += u'\n';
                break;
            default:
                into += finished;
                if (endsWithLineFeed(current)) {
                    into += u'\n';
                }
                break;
            }
        });
    return result;
}

} // namespace kestrelune
