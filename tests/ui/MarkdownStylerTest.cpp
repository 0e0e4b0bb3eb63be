/*
 * Renders short Markdown texts into a QTextDocument and compares the resulting plain text,
 * character formats and paragraph formats with fixed expectations. Rendered parses and styles the
 * text once in its constructor, then answers lookups by character position or by the first
 * occurrence of a piece of text. Data tables cover block separators, fonts, colours and link
 * targets, while separate tests measure the tab stops of list and quote prefixes from the system's
 * own font metrics. A last test feeds extreme nesting.
 */
#include "ui/MarkdownStyler.h"
#include "support/TestMain.h"
#include "ui/MarkdownDocument.h"
#include "ui/SemanticColors.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// A markdown text rendered, with the formats of its characters at hand.
struct Rendered {
    // The MarkdownDocument is a temporary that lives until the end of the full expression, so the
    // tree from root() stays valid during the whole render call. Tests that name no base size
    // count on the default of 13.
    explicit Rendered(const QString &markdown, double base = 13, Appearance appearance = Appearance::light)
        : document(MarkdownStyler { .baseFontSize = base, .appearance = appearance }.renderMarkdownDocument(
            MarkdownDocument(markdown).root()))
        , text(document->toPlainText())
    {
    }

    // The format of the character at the position; a line feed's is that of the block separator,
    // which the block after it keeps as its block character format.
    [[nodiscard]] QTextCharFormat charFormat(qsizetype position) const
    {
        // The position must lie inside the text. In "one\n\ntwo" position 3 is a line feed, so the
        // empty block at position 4 supplies the format.
        if (text.at(position) == u'\n') {
            return document->findBlock(static_cast<int>(position) + 1).charFormat();
        }
        QTextCursor cursor(document.get());
        // QTextCursor::charFormat reports the character just before the cursor, so the cursor goes
        // one past the wanted one.
        cursor.setPosition(static_cast<int>(position) + 1);
        return cursor.charFormat();
    }

    // Looks at the first occurrence only, so a part must not appear earlier in another role. A
    // part that is not found gives an empty format, not a failure.
    [[nodiscard]] QTextCharFormat charFormatOf(const QString &part) const
    {
        const qsizetype position = text.indexOf(part);
        return position < 0 ? QTextCharFormat() : charFormat(position);
    }

    // A block separator takes one character in the plain text and one position in the document, so
    // the index can go straight to findBlock.
    [[nodiscard]] QTextBlockFormat blockFormatOf(const QString &part) const
    {
        return document->findBlock(static_cast<int>(text.indexOf(part))).blockFormat();
    }

    // Declared before the text because members are initialised in this order and the text is read
    // from the finished document.
    std::unique_ptr<QTextDocument> document;
    QString text;
};

QString fixedFamily()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// Builds the font expected for list prefixes without asking the styler, so that the bullet's width
// is measured independently.
QFont sizedSystemFont(int pixels)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    return font;
}

// Lets a row name a colour by its use, whichever appearance it is checked under. The value none
// stands for a format that sets no foreground.
enum class Role { text, label, gray, blue, none };

QColor colorOf(Role role, Appearance appearance)
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    switch (role) {
    case Role::text:
        return colors.text;
    case Role::label:
        return colors.label;
    case Role::gray:
        return colors.gray;
    case Role::blue:
        return colors.blue;
    case Role::none:
        break;
    }
    return {};
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Role)

class MarkdownStylerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A line feed in the expected text is a boundary between two blocks, so "\n\n" means an empty
    // block between two filled ones. No expected text ends in a line feed, because the last block
    // gets no separator.
    void blocksAreSeparatedByTheirLineFeeds_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("one paragraph, nothing after it") << u"Hello"_s << u"Hello"_s;
        QTest::newRow("two paragraphs") << u"One\n\nTwo"_s << u"One\n\nTwo"_s;
        QTest::newRow("soft break is a space") << u"one\ntwo"_s << u"one two"_s;
        QTest::newRow("hard break is a space too") << u"one  \ntwo"_s << u"one two"_s;
        QTest::newRow("backslash hard break") << u"one\\\ntwo"_s << u"one two"_s;
        QTest::newRow("heading then paragraph") << u"# Title\nBody"_s << u"Title\n\nBody"_s;
        // An item starts with a tab, its marker and another tab, which the paragraph's tab stops
        // turn into columns. Items are one line feed apart, and a paragraph after the list is two
        // away.
        QTest::newRow("bullet list, last block") << u"- a\n- b"_s << u"\t\u2022\ta\n\t\u2022\tb"_s;
        QTest::newRow("bullet list then paragraph") << u"- a\n- b\n\nafter"_s << u"\t\u2022\ta\n\t\u2022\tb\n\nafter"_s;
        // The labels are counted from 1, so the written 3 and 4 come out as 1 and 2.
        QTest::newRow("written numbers are not used") << u"3. a\n4. b"_s << u"\t1.\ta\n\t2.\tb"_s;
        QTest::newRow("nested bullet list") << u"- outer\n  - inner"_s << u"\t\u2022\touter\n\t\u2022\tinner"_s;
        // The kind of the nested list decides the separator after it: one line feed after this
        // ordered list, two after the bullet list in the next row.
        QTest::newRow("ordered list inside an item, more of the item after it")
            << u"- item\n\n  1. one\n\n  more"_s << u"\t\u2022\titem\n\t1.\tone\nmore"_s;
        QTest::newRow("bullet list inside an item, more of the item after it")
            << u"- item\n\n  - one\n\n  more"_s << u"\t\u2022\titem\n\t\u2022\tone\n\nmore"_s;
        QTest::newRow("two paragraphs in a quote") << u"> one\n>\n> two"_s << u"\tone\n\n\ttwo"_s;
        QTest::newRow("quote then paragraph") << u"> q\n\nafter"_s << u"\tq\n\nafter"_s;
        // Code leaves no text and must not double the separators either: the paragraphs around it
        // stay two line feeds apart, as they do around the thematic break below.
        QTest::newRow("fenced code between paragraphs")
            << u"before\n\n```\ncode\n```\n\nafter"_s << u"before\n\nafter"_s;
        QTest::newRow("indented code between paragraphs") << u"before\n\n    code\n\nafter"_s << u"before\n\nafter"_s;
        QTest::newRow("thematic break between paragraphs") << u"before\n\n---\n\nafter"_s << u"before\n\nafter"_s;
        // The HTML block vanishes with its content, while inline tags vanish and leave the text
        // between them.
        QTest::newRow("HTML block and inline HTML") << u"<div>\nx\n</div>\n\na <b>bold</b>"_s << u"a bold"_s;
        QTest::newRow("table cells run together") << u"| a | b |\n|---|---|\n| c | d |"_s << u"abcd"_s;
        QTest::newRow("image shows its alternative text") << u"![the alt](https://example.com/i.png)"_s << u"the alt"_s;
        QTest::newRow("ticked task item is a plain bullet item")
            << u"- [x] done\n- [ ] open"_s << u"\t\u2022\tdone\n\t\u2022\topen"_s;
        QTest::newRow("strikethrough keeps its text") << u"~~gone~~ here"_s << u"gone here"_s;
        QTest::newRow("smart punctuation")
            << u"\"Quoted\" it's -- and --- so..."_s << u"\u201cQuoted\u201d it\u2019s \u2013 and \u2014 so\u2026"_s;
        QTest::newRow("bare web address stays text")
            << u"see https://example.com now"_s << u"see https://example.com now"_s;
    }

    void blocksAreSeparatedByTheirLineFeeds()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(Rendered(markdown).text, expected);
    }

    // Heading sizes add to the base: level 1 adds 7 pixels, so 13 gives 20 and 20 gives 27, level
    // 2 adds 4 and level 3 adds 2. The rows for levels 4 and 6 stay at the base size. Inline code
    // is one pixel smaller than its surroundings: 12 in a paragraph of 13, 16 in a heading of 17.
    void runsTakeTheFontsOfTheirNodes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<double>("base");
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("monospaced");
        // Stored as int because a value streamed into a row must have exactly the type of its
        // column; the other weights are cast for the same reason.
        const int regular = QFont::Normal;
        QTest::newRow("text") << u"plain"_s << 13.0 << u"plain"_s << 13 << regular << false << false;
        QTest::newRow("text, other base") << u"plain"_s << 20.0 << u"plain"_s << 20 << regular << false << false;
        QTest::newRow("level 1") << u"# Title"_s << 13.0 << u"Title"_s << 20 << int(QFont::DemiBold) << false << false;
        QTest::newRow("level 1, other base")
            << u"# Title"_s << 20.0 << u"Title"_s << 27 << int(QFont::DemiBold) << false << false;
        QTest::newRow("level 2") << u"## Title"_s << 13.0 << u"Title"_s << 17 << int(QFont::DemiBold) << false << false;
        QTest::newRow("level 3") << u"### Title"_s << 13.0 << u"Title"_s << 15 << int(QFont::Medium) << false << false;
        QTest::newRow("level 4") << u"#### Title"_s << 13.0 << u"Title"_s << 13 << regular << false << false;
        QTest::newRow("level 6") << u"###### Title"_s << 13.0 << u"Title"_s << 13 << regular << false << false;
        QTest::newRow("emphasis") << u"*slanted*"_s << 13.0 << u"slanted"_s << 13 << regular << true << false;
        QTest::newRow("strong") << u"**heavy**"_s << 13.0 << u"heavy"_s << 13 << int(QFont::Bold) << false << false;
        QTest::newRow("strong around emphasis, outside")
            << u"**heavy *both***"_s << 13.0 << u"heavy"_s << 13 << int(QFont::Bold) << false << false;
        QTest::newRow("strong around emphasis, inside")
            << u"**heavy *both***"_s << 13.0 << u"both"_s << 13 << int(QFont::Bold) << true << false;
        // The heading's own style wins over the slant here and over the fixed-width family in the
        // inline code row below, where only the smaller size survives.
        QTest::newRow("emphasis in a heading is lost")
            << u"# *Title*"_s << 13.0 << u"Title"_s << 20 << int(QFont::DemiBold) << false << false;
        QTest::newRow("inline code") << u"`code`"_s << 13.0 << u"code"_s << 12 << regular << false << true;
        QTest::newRow("inline code in strong")
            << u"**`code`**"_s << 13.0 << u"code"_s << 12 << int(QFont::Bold) << false << true;
        QTest::newRow("inline code in a heading loses monospacing")
            << u"## `code`"_s << 13.0 << u"code"_s << 16 << int(QFont::DemiBold) << false << false;
        QTest::newRow("link text") << u"[linked](https://example.com)"_s << 13.0 << u"linked"_s << 13 << regular
                                   << false << false;
    }

    void runsTakeTheFontsOfTheirNodes()
    {
        QFETCH(QString, markdown);
        QFETCH(double, base);
        QFETCH(QString, part);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(bool, italic);
        QFETCH(bool, monospaced);
        const Rendered rendered(markdown, base);
        // A missing part would otherwise show up as a puzzling font mismatch, since charFormatOf
        // then returns an empty format.
        QVERIFY2(rendered.text.contains(part), qPrintable(rendered.text));
        const QFont font = rendered.charFormatOf(part).font();
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
        QCOMPARE(font.italic(), italic);
        // Comparing truth values lets the rows marked false also prove that a run does not use the
        // fixed-width family.
        QCOMPARE(font.family() == fixedFamily(), monospaced);
    }

    // Where several nodes claim one run, the rows fix the winner: the gray of a quote beats the
    // blue of a link, and the blue of a link beats the gray of inline code.
    void runsTakeTheColoursOfTheirNodes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("part");
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<Role>("role");
        QTest::newRow("text") << u"plain"_s << u"plain"_s << Appearance::light << Role::text;
        QTest::newRow("text, dark") << u"plain"_s << u"plain"_s << Appearance::dark << Role::text;
        QTest::newRow("inline code") << u"a `code`"_s << u"code"_s << Appearance::light << Role::gray;
        QTest::newRow("link") << u"[linked](https://example.com)"_s << u"linked"_s << Appearance::light << Role::blue;
        QTest::newRow("link, dark") << u"[linked](https://example.com)"_s << u"linked"_s << Appearance::dark
                                    << Role::blue;
        // The colour does not depend on the scheme: this text is blue although the link test
        // expects no anchor for ftp.
        QTest::newRow("link of another scheme")
            << u"[linked](ftp://example.com)"_s << u"linked"_s << Appearance::light << Role::blue;
        QTest::newRow("inline code in a link")
            << u"[`code`](https://example.com)"_s << u"code"_s << Appearance::light << Role::blue;
        QTest::newRow("quote") << u"> quoted"_s << u"quoted"_s << Appearance::light << Role::gray;
        QTest::newRow("link in a quote") << u"> [linked](https://example.com)"_s << u"linked"_s << Appearance::light
                                         << Role::gray;
        QTest::newRow("inline code in a quote") << u"> `code`"_s << u"code"_s << Appearance::light << Role::gray;
        QTest::newRow("quote prefix") << u"> quoted"_s << u"\t"_s << Appearance::light << Role::gray;
        QTest::newRow("bullet") << u"- item"_s << u"\u2022"_s << Appearance::light << Role::text;
        QTest::newRow("bullet, dark") << u"- item"_s << u"\u2022"_s << Appearance::dark << Role::text;
        QTest::newRow("number") << u"1. item"_s << u"1."_s << Appearance::light << Role::label;
        QTest::newRow("number, dark") << u"1. item"_s << u"1."_s << Appearance::dark << Role::label;
        QTest::newRow("bullet in a quote") << u"> - item"_s << u"\u2022"_s << Appearance::light << Role::gray;
        QTest::newRow("heading keeps its colour")
            << u"# [linked](https://example.com)"_s << u"linked"_s << Appearance::light << Role::blue;
        // The part is the line feed itself, so the separator's format is looked up. It has no
        // colour between plain paragraphs and is gray between the paragraphs of a quote.
        QTest::newRow("line feed after a paragraph") << u"one\n\ntwo"_s << u"\n"_s << Appearance::light << Role::none;
        QTest::newRow("line feed inside a quote") << u"> one\n>\n> two"_s << u"\n"_s << Appearance::light << Role::gray;
    }

    void runsTakeTheColoursOfTheirNodes()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, part);
        QFETCH(Appearance, appearance);
        QFETCH(Role, role);
        const Rendered rendered(markdown, 13, appearance);
        QVERIFY2(rendered.text.contains(part), qPrintable(rendered.text));
        const QTextCharFormat format = rendered.charFormatOf(part);
        // The property itself is tested because foreground() returns a brush with a colour even
        // when none was set.
        if (role == Role::none) {
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        } else {
            QCOMPARE(format.foreground().color(), colorOf(role, appearance));
        }
    }

    // The empty line after a heading would be taller if its separators kept the heading's 20-pixel
    // font. The size is compared in pixels, whatever the name says.
    void lineFeedsAfterAHeadingAreTenPointRegular()
    {
        const Rendered rendered(u"# Title\n\nBody"_s);
        QCOMPARE(rendered.text, u"Title\n\nBody"_s);
        // "Title" fills positions 0 to 4, so these are the two line feeds.
        for (const qsizetype position : { 5, 6 }) {
            const QTextCharFormat format = rendered.charFormat(position);
            QCOMPARE(format.font().pixelSize(), 10);
            QCOMPARE(int(format.font().weight()), int(QFont::Normal));
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        }
        // After a paragraph the line feeds take the base size.
        QCOMPARE(Rendered(u"one\n\ntwo"_s).charFormat(3).font().pixelSize(), 13);
    }

    void strikethroughStrikesOnlyItsText()
    {
        const Rendered rendered(u"~~gone~~ kept"_s);
        QVERIFY(rendered.charFormatOf(u"gone"_s).fontStrikeOut());
        QVERIFY(!rendered.charFormatOf(u"kept"_s).fontStrikeOut());
    }

    // With ProportionalHeight, 120 means 120 percent of the line's natural height. Outside lists
    // and quotes a paragraph has no left margin and no tab stops.
    void textParagraphsHaveTheirLineHeight()
    {
        const QTextBlockFormat paragraph = Rendered(u"plain text"_s).blockFormatOf(u"plain"_s);
        QCOMPARE(paragraph.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        QCOMPARE(paragraph.lineHeight(), 120.0);
        QCOMPARE(paragraph.leftMargin(), 0.0);
        QVERIFY(paragraph.tabPositions().isEmpty());
    }

    // Derives both tab stops from the bullet's width, with 20 pixels more per level. A bullet 5
    // pixels wide would give stops at 20 and 28 for the outer item, and at 40 and 48 for the inner
    // one. The first stop is right-aligned so that the bullet ends there; the text begins at the
    // second.
    void bulletPrefixesPlaceTheirItems()
    {
        const Rendered rendered(u"- outer\n  - inner"_s);
        const QFont font = sizedSystemFont(13);
        const double bulletWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(u"\u2022"_s));
        for (const auto &[part, depth] : { std::pair { u"outer"_s, 0 }, std::pair { u"inner"_s, 1 } }) {
            const double tab1 = 15 + 20 * depth + bulletWidth;
            const double tab2 = tab1 + 8;
            const QTextBlockFormat paragraph = rendered.blockFormatOf(part);
            QCOMPARE(paragraph.tabPositions(),
                (QList<QTextOption::Tab> {
                    QTextOption::Tab(tab1, QTextOption::RightTab), QTextOption::Tab(tab2, QTextOption::LeftTab) }));
            // Wrapped lines start at the second tab stop; the first line starts at the prefix.
            QCOMPARE(paragraph.leftMargin(), tab2);
            QCOMPARE(paragraph.textIndent(), -tab2);
            QCOMPARE(paragraph.lineHeight(), 120.0);
            QCOMPARE(paragraph.bottomMargin(), 6.0);

            // The prefix is the three characters before the text: "outer" begins at 3 with its
            // prefix at 0, "inner" at 12 with its prefix at 9.
            const qsizetype prefix = rendered.text.indexOf(part) - 3;
            QCOMPARE(rendered.text.mid(prefix, 3), u"\t\u2022\t"_s);
            for (qsizetype position = prefix; position < prefix + 3; ++position) {
                const QTextCharFormat format = rendered.charFormat(position);
                QCOMPARE(format.property(listDepthProperty).toInt(), depth);
                QCOMPARE(format.font().pixelSize(), 13);
            }
            // The item's own text carries no depth.
            QVERIFY(!rendered.charFormatOf(part).hasProperty(listDepthProperty));
        }
    }

    // Ten items give labels of two widths. The tab stop comes from the widest, "10.", and the
    // shorter labels share it, so that they end at the same place.
    void numbersAlignAtTheWidestLabel()
    {
        QString markdown;
        for (int item = 1; item <= 10; ++item) {
            // The source counts from 5 to 14 while the labels must run from 1 to 10, which shows
            // that written numbers are ignored.
            markdown += u"%1. item%2\n"_s.arg(item + 4).arg(item);
        }
        const Rendered rendered(markdown);
        const QFont numberFont = rendered.charFormatOf(u"10."_s).font();
        // Digits of one width keep the labels in a column.
        const QFontMetricsF metrics(numberFont);
        QCOMPARE(metrics.horizontalAdvance(u"1"_s), metrics.horizontalAdvance(u"8"_s));
        const double tab1 = 15 + std::ceil(metrics.horizontalAdvance(u"10."_s));
        for (int item = 1; item <= 10; ++item) {
            // Starting the part at the tab checks the whole prefix and keeps "\t1." from matching
            // inside "\t10.".
            const QString part = u"\t%1.\titem%2"_s.arg(item).arg(item);
            QVERIFY2(rendered.text.contains(part), qPrintable(rendered.text));
            const QTextBlockFormat paragraph = rendered.blockFormatOf(part);
            QCOMPARE(paragraph.tabPositions().first(), QTextOption::Tab(tab1, QTextOption::RightTab));
            QCOMPARE(paragraph.tabPositions().last(), QTextOption::Tab(tab1 + 8, QTextOption::LeftTab));
        }
        QCOMPARE(numberFont.pixelSize(), 13);
        QCOMPARE(int(numberFont.weight()), int(QFont::Normal));
    }

    // A quote has no marker, so its prefix is one tab per level, and the outer level's stop at 15
    // is left-aligned where the text begins.
    void quotePrefixesIndentTheirChildren()
    {
        const Rendered rendered(u"> outer\n>\n> > inner"_s);
        QCOMPARE(rendered.text, u"\touter\n\n\t\tinner"_s);
        for (const auto &[part, depth] : { std::pair { u"outer"_s, 0 }, std::pair { u"inner"_s, 1 } }) {
            const double left = 15 + 20 * depth;
            const QTextBlockFormat paragraph = rendered.blockFormatOf(part);
            if (depth == 0) {
                QCOMPARE(paragraph.tabPositions(),
                    (QList<QTextOption::Tab> { QTextOption::Tab(left, QTextOption::LeftTab) }));
                QCOMPARE(paragraph.leftMargin(), left);
                QCOMPARE(paragraph.textIndent(), -left);
                QCOMPARE(paragraph.lineHeight(), 120.0);
                QCOMPARE(paragraph.bottomMargin(), 0.0);
            }
            // The character before the text is the tab of the innermost quote; for "inner" that is
            // position 9, with depth 1.
            const QTextCharFormat prefix = rendered.charFormat(rendered.text.indexOf(part) - 1);
            QCOMPARE(prefix.property(listDepthProperty).toInt(), depth);
            QCOMPARE(prefix.foreground().color(), SemanticColors::forAppearance(Appearance::light).gray);
        }
    }

    // An empty href in a row means that the text is shown without an anchor. The rows keep http,
    // https and mailto targets, provided that a web address has a host and a mail address is not
    // empty.
    void linksOnlyForWebAndMailAddresses_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("href");
        QTest::newRow("https") << u"[here](https://example.com/a?b=c)"_s << u"https://example.com/a?b=c"_s;
        QTest::newRow("http") << u"[here](http://example.com)"_s << u"http://example.com"_s;
        // The scheme comes back in lower case, so the expected address differs from the written
        // one.
        QTest::newRow("scheme in capitals") << u"[here](HTTPS://example.com)"_s << u"https://example.com"_s;
        QTest::newRow("angle-bracket address") << u"<https://example.com>"_s << u"https://example.com"_s;
        QTest::newRow("angle-bracket mail address") << u"<someone@example.com>"_s << u"mailto:someone@example.com"_s;
        QTest::newRow("mailto") << u"[here](mailto:someone@example.com)"_s << u"mailto:someone@example.com"_s;
        QTest::newRow("javascript") << u"[here](javascript:alert(1))"_s << QString();
        QTest::newRow("file") << u"[here](file:///etc/passwd)"_s << QString();
        QTest::newRow("application scheme") << u"[here](kestrelune://auth?token=x)"_s << QString();
        QTest::newRow("ftp") << u"[here](ftp://example.com)"_s << QString();
        QTest::newRow("data") << u"[here](data:text/html,hi)"_s << QString();
        QTest::newRow("relative") << u"[here](/notes/1)"_s << QString();
        QTest::newRow("web scheme without a host") << u"[here](https:notes)"_s << QString();
        QTest::newRow("mailto without an address") << u"[here](mailto:)"_s << QString();
        QTest::newRow("no destination") << u"[here]()"_s << QString();
        // Angle brackets allow a space in a Markdown destination, so this is still a link in the
        // source; it is the address that is rejected.
        QTest::newRow("does not parse") << u"[here](<https://exa mple.com>)"_s << QString();
        QTest::newRow("bare address") << u"https://example.com"_s << QString();
    }

    void linksOnlyForWebAndMailAddresses()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, href);
        const Rendered rendered(markdown);
        // In each row the rendered text begins with the link's text or the address, so the first
        // character is enough.
        const QTextCharFormat format = rendered.charFormat(0);
        QCOMPARE(format.isAnchor(), !href.isEmpty());
        // A null QString equals an empty one, so this also holds for the rows without a link.
        QCOMPARE(format.anchorHref(), href);
    }

    void deepNestingRendersInOnePass()
    {
        // A walk that recursed per level would run out of stack here, and one that restyled every
        // level's output would take quadratic time.
        const int depth = 50'000;
        // Each of the 50,000 levels contributes one tab and "deep" adds 4 characters, which makes
        // 50,004. The last tab belongs to the innermost quote, whose depth is 49,999 because
        // depths count from 0.
        const Rendered quotes(QString(depth, u'>') + u" deep"_s);
        QVERIFY(quotes.text.endsWith(u"deep"_s));
        QCOMPARE(quotes.text.size(), depth + 4);
        QCOMPARE(quotes.charFormat(depth - 1).property(listDepthProperty).toInt(), depth - 1);
        // Stars pair up into strong emphasis, so an even number on each side leaves a bold word
        // and no stray stars.
        const Rendered emphasis(QString(depth, u'*') + u"deep"_s + QString(depth, u'*'));
        QCOMPARE(emphasis.text, u"deep"_s);
        QCOMPARE(int(emphasis.charFormat(0).font().weight()), int(QFont::Bold));
        // Collecting plain text has to cope with the same nesting, and its result leaves out the
        // quote tabs.
        QCOMPARE(plainTextFromMarkup(MarkdownDocument(QString(depth, u'>') + u" deep"_s).root()), u"deep"_s);
    }
};

KESTRELUNE_TEST_CLASS(MarkdownStylerTest)
#include "MarkdownStylerTest.moc"
