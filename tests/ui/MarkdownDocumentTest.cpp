/*
 * Checks which tree MarkdownDocument parses from a source string and what plainTextFromMarkup
 * makes of that tree. A table of small snippets fixes the text rules, one construct to a row, and
 * a second test walks the nodes to see how addresses and task items are represented.
 */
#include "ui/MarkdownDocument.h"
#include "support/TestMain.h"

#include <cmark-gfm.h>

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class MarkdownDocumentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainTextDropsTheMarkup_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << u""_s << u""_s;
        // The blank line between two blocks shrinks to a single line feed.
        QTest::newRow("heading and paragraph") << u"# Title\n\nBody text"_s << u"Title\nBody text"_s;
        QTest::newRow("bullet list") << u"- first\n- second"_s << u"first\nsecond"_s;
        QTest::newRow("ordered list, no numbers") << u"3. first\n4. second"_s << u"first\nsecond"_s;
        QTest::newRow("nested list") << u"- outer\n  - inner\n- next"_s << u"outer\ninner\nnext"_s;
        // Inline code is left out, so a text made of nothing else comes out empty.
        QTest::newRow("only inline code") << u"`code`"_s << u""_s;
        // A single line feed within a paragraph becomes a blank, while two trailing blanks make a
        // real break.
        QTest::newRow("soft break") << u"one\ntwo"_s << u"one two"_s;
        QTest::newRow("hard break") << u"one  \ntwo"_s << u"one\ntwo"_s;
        // The code is dropped but its line feed stays, which leaves an empty line between the
        // neighbours.
        QTest::newRow("code block leaves its line feed")
            << u"before\n\n```\ncode\n```\n\nafter"_s << u"before\n\nafter"_s;
        QTest::newRow("inline styles and links") << u"*a* **b** ~~c~~ [d](https://example.com)"_s << u"a b c d"_s;
        QTest::newRow("image gives its alternative text") << u"![the alt](i.png)"_s << u"the alt"_s;
        QTest::newRow("inline HTML") << u"a <b>bold</b>"_s << u"a bold"_s;
        QTest::newRow("quote") << u"> quoted\n\nafter"_s << u"quoted\nafter"_s;
        QTest::newRow("table cells run together") << u"| a | b |\n|---|---|\n| c | d |"_s << u"abcd"_s;
        QTest::newRow("task items") << u"- [x] done\n- [ ] open"_s << u"done\nopen"_s;
        // Parsing replaces straight quotes by curly ones and two hyphens by an en dash, so the
        // result can differ from the source in characters other than markup.
        QTest::newRow("smart punctuation") << u"\"Quoted\" -- it's"_s << u"\u201cQuoted\u201d \u2013 it\u2019s"_s;
        QTest::newRow("surrounding white space") << u"\n\n   text   \n\n"_s << u"text"_s;
    }

    void plainTextDropsTheMarkup()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const MarkdownDocument document(markdown);
        QCOMPARE(plainTextFromMarkup(document.root()), expected);
    }

    void bareAddressesStayTextAndTaskItemsAreTaskNodes()
    {
        const MarkdownDocument document(u"see https://example.com\n\n- [x] done"_s);
        QStringList kinds;
        // The first callback collects the type name of the nodes it is handed; the second has
        // nothing to do here.
        walkMarkdownTree(
            document.root(),
            [&kinds](cmark_node *node) { kinds += QString::fromUtf8(cmark_node_get_type_string(node)); },
            [](cmark_node *) {});
        QVERIFY2(!kinds.contains(u"link"_s), qPrintable(kinds.join(u' ')));
        // A task item reports the type "tasklist" in place of "item", so code that looks for list
        // items has to handle both names.
        QCOMPARE(kinds.count(u"tasklist"_s), 1);
        QCOMPARE(kinds.count(u"item"_s), 0);
    }
};

KESTRELUNE_TEST_CLASS(MarkdownDocumentTest)
#include "MarkdownDocumentTest.moc"
