/*
 * Turns a parsed markdown tree into a formatted QTextDocument in a single walk. On the way down,
 * Renderer::enter records what is open (emphasis, links, lists, quotes) and writes leaf text and
 * prefixes; on the way up, exit takes that record back and writes the breaks before a following
 * sibling. Formats are picked from the open state at the moment of writing, so whatever enter
 * pushes or counts needs its matching exit. Text goes through write into a pending run, and finish
 * has to be called after the walk to put the last run into the document.
 */
#include "ui/MarkdownStyler.h"

#include "ui/DisplayFont.h"
#include "ui/MarkdownDocument.h"

#include <cmark-gfm.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr double headingBreakSize = 10;
constexpr double lineHeightPercent = 120;
constexpr double listItemSpacing = 6;
constexpr double prefixGap = 8;

// Left edge in pixels for a nesting depth counted from 0: 15, 35, 55 and so on. Lists and quotes
// share the steps but count their depths separately.
double listLeft(int depth)
{
    return 15 + 20 * depth;
}

// QFont takes whole pixel sizes above zero, so the size is rounded (12.6 becomes 13) and held to
// at least 1. Weight and slant are overwritten, so nothing of the passed font's own style shows
// through.
QFont sizedFont(QFont font, double size, QFont::Weight weight)
{
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

QFont monospacedSystemFont(double size)
{
    // Looked up once per process; a later change of the system's fixed font is not picked up.
    static const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return sizedFont(fixed, size, QFont::Normal);
}

// The system font when its digits already share one width, as the usual sans faces draw them; the
// fixed face otherwise, so the numbers of a list still line up.
QFont monospacedDigitSystemFont(double size)
{
    const QFont font = systemFont(size, QFont::Normal);
    const QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(u'0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) != zero) {
            return monospacedSystemFont(size);
        }
    }
    return font;
}

// A link's destination becomes a link only as an absolute web address with a host or a mail
// address: any other scheme (file, javascript, the application's own) stays text.
std::optional<QString> openableLinkTarget(const char *destination)
{
    if (destination == nullptr || *destination == '\0') {
        return std::nullopt;
    }
    // Strict parsing makes a malformed destination invalid instead of repairing it. One without a
    // scheme, such as "page.html", counts as relative and is refused below.
    const QUrl url(QString::fromUtf8(destination), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme();
    // The || binds tighter than ?:, so http and https need a host, and what remains passes as
    // mailto with a non-empty path. QUrl keeps schemes in lower case, so "HTTPS" in the markdown
    // matches too.
    const bool openable = scheme == u"http"_s || scheme == u"https"_s ? !url.host().isEmpty()
                                                                      : scheme == u"mailto"_s && !url.path().isEmpty();
    return openable ? std::optional<QString>(url.toString(QUrl::FullyEncoded)) : std::nullopt;
}

// Strikethrough is a node type that an extension registers at run time, so it cannot be a case
// label in the switches below and is matched by its name.
bool isStrikethrough(cmark_node *node)
{
    const char *type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, "strikethrough") == 0;
}

QTextBlockFormat textParagraph()
{
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    return paragraph;
}

// The prefix's tab stops place the marker and the item's first line; the negative first-line indent
// undoes the head indent for that line only, so wrapped lines start where the text does.
QTextBlockFormat prefixParagraph(const QList<QTextOption::Tab> &tabs, double headIndent)
{
    QTextBlockFormat paragraph = textParagraph();
    paragraph.setTabPositions(tabs);
    paragraph.setLeftMargin(headIndent);
    paragraph.setTextIndent(-headIndent);
    return paragraph;
}

// The styled text is written in document order: every node's rule is applied to the runs its
// subtree writes, from what is open above them, which gives the same text and formats as composing
// each node's output from its children's, in one pass whatever the nesting.
class Renderer {
public:
    // Size and colours are taken out of the styler here, while the cursor goes on writing to the
    // document, which therefore has to outlive the renderer.
    Renderer(const MarkdownStyler &styler, QTextDocument &document)
        : m_size(styler.baseFontSize)
        , m_colors(SemanticColors::forAppearance(styler.appearance))
        , m_cursor(&document)
        , m_textParagraph(textParagraph())
    {
        // Inside one edit block the cursor neither lays out nor notifies after each insertion.
        m_cursor.beginEditBlock();
    }

    void enter(cmark_node *node)
    {
        // Frames exist only for quotes and lists entered in this walk, which may start below them.
        cmark_node *parent = cmark_node_parent(node);
        // A direct child of a quote opens with a tab in the quote's format, which also sets the
        // paragraph's indents when it comes first. This runs before the switch, so for a quote
        // nested in a quote the last frame is still the outer one.
        if (!m_quotes.empty() && parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_BLOCK_QUOTE) {
            const QuoteFrame &quote = m_quotes.back();
            write(u"\t"_s, quote.prefixFormat, &quote.paragraph);
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            write(QString::fromUtf8(cmark_node_get_literal(node)), leafFormat(false), &m_textParagraph);
            break;
        // Soft and hard breaks alike become one space, so neither starts a new line in the output.
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            write(u" "_s, leafFormat(false), &m_textParagraph);
            break;
        case CMARK_NODE_CODE:
            // With no paragraph format passed, a paragraph that opens with inline code keeps the
            // plain block format, and text after it does not change that.
            write(QString::fromUtf8(cmark_node_get_literal(node)), leafFormat(true), nullptr);
            break;
        case CMARK_NODE_EMPH:
            ++m_emphasis;
            break;
        case CMARK_NODE_STRONG:
            ++m_strong;
            break;
        case CMARK_NODE_LINK:
            // A refused destination is pushed too, as an empty optional: exit pops one entry per
            // link, and tint colours the text by whether a link is open, not by whether it has a
            // target.
            m_links.push_back(openableLinkTarget(cmark_node_get_url(node)));
            break;
        case CMARK_NODE_HEADING:
            m_headingLevel = cmark_node_get_heading_level(node);
            break;
        case CMARK_NODE_LIST:
            enterList(node);
            break;
        case CMARK_NODE_ITEM:
            if (!m_lists.empty()) {
                writeItemPrefix();
            }
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            enterQuote();
            break;
        default:
            if (isStrikethrough(node)) {
                ++m_strikethrough;
            }
            break;
        }
    }

    void exit(cmark_node *node)
    {
        // A last child writes no break and leaves it to the nearest ancestor that has a next
        // sibling. Breaks of nested nodes therefore do not add up, and the document does not end
        // in empty lines.
        const bool hasSuccessor = cmark_node_next(node) != nullptr;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_EMPH:
            --m_emphasis;
            break;
        case CMARK_NODE_STRONG:
            --m_strong;
            break;
        case CMARK_NODE_LINK:
            m_links.pop_back();
            break;
        case CMARK_NODE_PARAGRAPH:
            if (hasSuccessor) {
                // Two feeds leave an empty line between paragraphs; inside a list one feed just
                // starts the next line.
                writeLineFeeds(m_lists.empty() ? 2 : 1, m_size);
            }
            break;
        case CMARK_NODE_HEADING:
            // Headings do not nest in markdown, so a reset to 0 is enough where emphasis needs a
            // counter.
            m_headingLevel = 0;
            if (hasSuccessor) {
                writeLineFeeds(2, headingBreakSize);
            }
            break;
        case CMARK_NODE_ITEM:
            if (hasSuccessor) {
                writeLineFeeds(1, m_size);
            }
            break;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            // Popped before the test, so m_lists tells whether an outer list remains. An ordered
            // list inside another list is followed by one feed, other lists by two.
            m_lists.pop_back();
            if (hasSuccessor) {
                writeLineFeeds(ordered && !m_lists.empty() ? 1 : 2, m_size);
            }
            break;
        }
        case CMARK_NODE_BLOCK_QUOTE:
            // Popped before the feeds are written, as writeLineFeeds looks at m_quotes: the break
            // after an outermost quote is no longer grey.
            m_quotes.pop_back();
            if (hasSuccessor) {
                writeLineFeeds(2, m_size);
            }
            break;
        default:
            if (isStrikethrough(node)) {
                --m_strikethrough;
            }
            break;
        }
    }

    void finish()
    {
        flush();
        m_cursor.endEditBlock();
    }

private:
    // State of one open list. The two formats are worked out once on entering and shared by its
    // items; nextNumber advances with each numbered prefix.
    struct ListFrame {
        bool ordered = false;
        int itemCount = 0;
        int nextNumber = 1;
        QTextCharFormat prefixFormat;
        QTextBlockFormat paragraph;
    };

    struct QuoteFrame {
        QTextCharFormat prefixFormat;
        QTextBlockFormat paragraph;
    };

    // The value goes into two bits of the leafFormat key, so a fifth tint would run into the
    // heading level stored above them.
    enum class Tint { own, blue, gray };

    // Inside a block quote everything is grey; inside a link, blue; otherwise the run's own colour.
    [[nodiscard]] Tint tint() const
    {
        if (!m_quotes.empty()) {
            return Tint::gray;
        }
        return m_links.empty() ? Tint::own : Tint::blue;
    }

    [[nodiscard]] QTextCharFormat leafFormat(bool code)
    {
        const Tint currentTint = tint();
        // Packs what decides the look into one number: strong text in a level 2 heading with its
        // own colour gives 4 | 2 << 6 = 132. Link targets are left out of the key, so they are set
        // on a copy and the cached format stays without an anchor.
        const int key = (code ? 1 : 0) | (m_emphasis > 0 ? 2 : 0) | (m_strong > 0 ? 4 : 0)
            | (m_strikethrough > 0 ? 8 : 0) | (static_cast<int>(currentTint) << 4) | (m_headingLevel << 6);
        auto cached = m_leafFormats.find(key);
        if (cached == m_leafFormats.end()) {
            cached = m_leafFormats.emplace(key, makeLeafFormat(code, currentTint)).first;
        }
        // The outermost link with an openable destination names the target, as it is applied last.
        for (const std::optional<QString> &link : m_links) {
            if (link) {
                QTextCharFormat linked = cached->second;
                linked.setAnchor(true);
                linked.setAnchorHref(*link);
                return linked;
            }
        }
        return cached->second;
    }

    // May depend only on what the key in leafFormat holds, besides size and colours, which stay
    // fixed for the renderer's life. Reading other changing state here would hand out stale
    // formats from the cache.
    [[nodiscard]] QTextCharFormat makeLeafFormat(bool code, Tint currentTint) const
    {
        // Code is one pixel smaller, and a heading's step is added on top: at base size 13 a level
        // 1 heading is 20 and code inside it 19.
        const double size = code ? m_size - 1 : m_size;
        QFont font;
        if (m_headingLevel > 0) {
            // The heading's font replaces the run's, traits and monospacing included.
            const auto [step, weight] = headingStep(m_headingLevel);
            font = systemFont(size + step, weight);
        } else {
            font = code ? monospacedSystemFont(size) : systemFont(size, QFont::Normal);
            if (m_emphasis > 0) {
                font.setItalic(true);
            }
            if (m_strong > 0) {
                font.setWeight(QFont::Bold);
            }
        }
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        // Has to follow setFont, which with FontPropertiesAll also writes the font's own
        // strike-out setting and would undo this one.
        if (m_strikethrough > 0) {
            format.setFontStrikeOut(true);
        }
        switch (currentTint) {
        case Tint::gray:
            format.setForeground(m_colors.gray);
            break;
        case Tint::blue:
            format.setForeground(m_colors.blue);
            break;
        case Tint::own:
            format.setForeground(code ? m_colors.gray : m_colors.text);
            break;
        }
        return format;
    }

    // Pixels added to the run's size, and the weight. Levels 4 and deeper look like body text.
    [[nodiscard]] static std::pair<double, QFont::Weight> headingStep(int level)
    {
        switch (level) {
        case 1:
            return { 7, QFont::DemiBold };
        case 2:
            return { 4, QFont::DemiBold };
        case 3:
            return { 2, QFont::Medium };
        default:
            return { 0, QFont::Normal };
        }
    }

    void enterList(cmark_node *list)
    {
        ListFrame frame;
        frame.ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
        // The items are counted before the first prefix is written, because the number column has
        // to fit the last number from the start.
        for (cmark_node *item = cmark_node_first_child(list); item != nullptr; item = cmark_node_next(item)) {
            ++frame.itemCount;
        }
        const int depth = static_cast<int>(m_lists.size());
        const double left = listLeft(depth);
        QFont font;
        QString widest;
        if (frame.ordered) {
            font = monospacedDigitSystemFont(m_size);
            // Numbers run from 1 to the item count and the font's digits share one width, so the
            // last number is the widest: "12." for twelve items.
            widest = QString::number(frame.itemCount) + u'.';
        } else {
            font = systemFont(m_size, QFont::Normal);
            widest = u"\u2022"_s;
        }
        // At depth 0 with a marker 17.3 wide, tab1 is 15 + 18 = 33 and tab2 is 41. The
        // right-aligned stop ends the marker at 33, so "9." and "10." line up at the dot, and the
        // text starts at 41.
        const double tab1 = left + std::ceil(QFontMetricsF(font).horizontalAdvance(widest));
        const double tab2 = tab1 + prefixGap;
        frame.paragraph = prefixParagraph(
            { QTextOption::Tab(tab1, QTextOption::RightTab), QTextOption::Tab(tab2, QTextOption::LeftTab) }, tab2);
        frame.paragraph.setBottomMargin(listItemSpacing);
        frame.prefixFormat.setFont(font, QTextCharFormat::FontPropertiesAll);
        frame.prefixFormat.setProperty(listDepthProperty, depth);
        if (!m_quotes.empty()) {
            frame.prefixFormat.setForeground(m_colors.gray);
        } else {
            frame.prefixFormat.setForeground(frame.ordered ? m_colors.label : m_colors.text);
        }
        m_lists.push_back(std::move(frame));
    }

    void writeItemPrefix()
    {
        ListFrame &list = m_lists.back();
        if (list.ordered) {
            // Numbering starts at 1 whatever number the markdown gives the first item.
            write(u"\t%1.\t"_s.arg(list.nextNumber++), list.prefixFormat, &list.paragraph);
        } else {
            write(u"\t\u2022\t"_s, list.prefixFormat, &list.paragraph);
        }
    }

    void enterQuote()
    {
        // Counts open quotes and not the lists around them, so a quote inside a list starts at
        // depth 0 again.
        const int depth = static_cast<int>(m_quotes.size());
        const double left = listLeft(depth);
        QuoteFrame frame;
        frame.paragraph = prefixParagraph({ QTextOption::Tab(left, QTextOption::LeftTab) }, left);
        frame.prefixFormat.setFont(systemFont(m_size, QFont::Normal), QTextCharFormat::FontPropertiesAll);
        frame.prefixFormat.setProperty(listDepthProperty, depth);
        frame.prefixFormat.setForeground(m_colors.gray);
        m_quotes.push_back(std::move(frame));
    }

    // A paragraph takes its block format from its first character, so a prefix's tab stops and
    // indents govern its whole item; adjacent runs of one format are written as one.
    void write(const QString &text, const QTextCharFormat &format, const QTextBlockFormat *paragraph)
    {
        // Empty text must not use up the paragraph start, or the next real run could not set the
        // block format.
        if (text.isEmpty()) {
            return;
        }
        // Nothing is pending at a paragraph start, since writeLineFeeds has flushed, so the cursor
        // already stands in the block that setBlockFormat is meant for.
        if (m_atParagraphStart) {
            if (paragraph != nullptr) {
                m_cursor.setBlockFormat(*paragraph);
            }
            m_atParagraphStart = false;
        } else if (format == m_pendingFormat) {
            m_pendingText += text;
            return;
        }
        flush();
        m_pendingText = text;
        m_pendingFormat = format;
    }

    void writeLineFeeds(int count, double size)
    {
        // Pending text belongs to the block that is about to end; inserted later, it would land
        // after the break.
        flush();
        const bool gray = !m_quotes.empty();
        // Slots 0 and 1 hold the base size, plain and grey; 2 and 3 hold the other size. Sizes
        // that differ from m_size share a slot, so callers can use just one such size, now
        // headingBreakSize.
        auto &cached = m_lineFeedFormats[size == m_size ? (gray ? 1 : 0) : (gray ? 3 : 2)];
        if (!cached) {
            QTextCharFormat format;
            format.setFont(systemFont(size, QFont::Normal), QTextCharFormat::FontPropertiesAll);
            if (gray) {
                format.setForeground(m_colors.gray);
            }
            cached = format;
        }
        for (int index = 0; index < count; ++index) {
            // A fresh block format keeps a list's or quote's indents and margins from carrying
            // over to the next paragraph.
            m_cursor.insertBlock(QTextBlockFormat(), *cached);
        }
        m_atParagraphStart = true;
    }

    void flush()
    {
        if (!m_pendingText.isEmpty()) {
            m_cursor.insertText(m_pendingText, m_pendingFormat);
            m_pendingText.clear();
        }
    }

    double m_size;
    SemanticColors m_colors;
    QTextCursor m_cursor;
    QTextBlockFormat m_textParagraph;
    std::unordered_map<int, QTextCharFormat> m_leafFormats;
    std::array<std::optional<QTextCharFormat>, 4> m_lineFeedFormats;

    // Counters instead of flags, because these nodes can nest: leaving an inner emphasis must not
    // end the outer one.
    int m_emphasis = 0;
    int m_strong = 0;
    int m_strikethrough = 0;
    int m_headingLevel = 0;
    std::vector<std::optional<QString>> m_links;
    std::vector<ListFrame> m_lists;
    std::vector<QuoteFrame> m_quotes;

    // True from the beginning, as a new document already holds one empty block that the first run
    // formats.
    bool m_atParagraphStart = true;
    QString m_pendingText;
    QTextCharFormat m_pendingFormat;
};

} // namespace

std::unique_ptr<QTextDocument> MarkdownStyler::renderMarkdownDocument(cmark_node *document) const
{
    auto styled = std::make_unique<QTextDocument>();
    // Switched off before the first insertion, so no undo history is built for the text.
    styled->setUndoRedoEnabled(false);
    Renderer renderer(*this, *styled);
    walkMarkdownTree(
        document, [&renderer](cmark_node *node) { renderer.enter(node); },
        [&renderer](cmark_node *node) { renderer.exit(node); });
    renderer.finish();
    return styled;
}

} // namespace kestrelune
