#include "foundation/NoteTextCleanup.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class NoteTextCleanupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainTextFromHTML_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("bold in any case") << u"<b>One</b> <B>two</B> <b>three</B>"_s << u"One two three"_s;
        QTest::newRow("line break forms") << u"a<br>b<br/>c<br />d"_s << u"a\nb\nc\nd"_s;
        QTest::newRow("capital line break stays") << u"a<BR>b"_s << u"a<BR>b"_s;
        QTest::newRow("escaped nbsp") << u"a&amp;nbsp;b"_s << u"a b"_s;
        QTest::newRow("entities") << u"R&amp;D&nbsp;team"_s << u"R&D team"_s;
        QTest::newRow("divs removed and trimmed") << u"  <div>one</div><div>two</div>\n"_s << u"onetwo"_s;
        QTest::newRow("unicode spaces trimmed") << u"\u00a0\u2003text\u2029"_s << u"text"_s;
        QTest::newRow("div with attributes untouched") << u"<div class=\"x\">a</div>"_s << u"<div class=\"x\">a"_s;
    }

    void plainTextFromHTML()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(kestrelune::plainTextFromHTML(input), expected);
    }

    void normalizeHTMLBlocks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blocks with empty block between")
            << u"<div>First</div><div><br></div><div>Second</div>"_s << u"\nFirst\n\nSecond"_s;
        QTest::newRow("self-closing empty block") << u"<div>a</div><div><br/></div>"_s << u"\na\n"_s;
        QTest::newRow("space around block content") << u"<div>  a  </div>"_s << u"\na"_s;
        QTest::newRow("not trimmed") << u"  text  "_s << u"  text  "_s;
        QTest::newRow("line breaks and entities") << u"a<br>b&amp;c&nbsp;d"_s << u"a\nb&c d"_s;
        QTest::newRow("unicode space before closing tag") << u"<div>a\u00a0</div>"_s << u"\na"_s;
    }

    void normalizeHTMLBlocks()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(kestrelune::normalizeHTMLBlocks(input), expected);
    }

    void trimHTMLText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("bold list") << u"- **One**\n- **Two**\n"_s << u"\u2022 One\n\u2022 Two"_s;
        QTest::newRow("hyphen inside sentence") << u"before - after"_s << u"before \u2022 after"_s;
        QTest::newRow("hyphen without space kept") << u"well-known"_s << u"well-known"_s;
    }

    void trimHTMLText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(kestrelune::trimHTMLText(input), expected);
    }

    void markdownFromHTML_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("bold in any case") << u"<B>a</b> <b>b</B>"_s << u"**a** **b**"_s;
        QTest::newRow("line break forms") << u"a<br>b<br/>c<br />d"_s << u"a\nb\nc\nd"_s;
        QTest::newRow("escaped nbsp") << u"a&amp;nbsp;b"_s << u"a b"_s;
        QTest::newRow("second level heading") << u"## Title\ntext"_s << u"### Title\ntext"_s;
        QTest::newRow("headings in later lines") << u"intro\n## A\n## B"_s << u"intro\n### A\n### B"_s;
        QTest::newRow("third level unchanged") << u"### Title"_s << u"### Title"_s;
        QTest::newRow("fourth level unchanged") << u"#### Title"_s << u"#### Title"_s;
        QTest::newRow("divs removed") << u"<div>## A</div>"_s << u"### A"_s;
    }

    void markdownFromHTML()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(kestrelune::markdownFromHTML(input), expected);
    }
};

KESTRELUNE_TEST_CLASS(NoteTextCleanupTest)

#include "NoteTextCleanupTest.moc"
