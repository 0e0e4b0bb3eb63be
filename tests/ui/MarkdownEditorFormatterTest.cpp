/*
 * Exercises the editor's formatter, whose functions take the text, a position or a TextRange of
 * start and length, and return new text, formats or a moved selection. Styling leaves the Markdown
 * characters in the text and hides markers by format, so positions mean the same in the source and
 * in the styled result. Normalizing and the toggle commands do change the text, and the tests then
 * follow the selection through the change. Most cases are table rows; the expected numbers are
 * offsets into the short strings beside them.
 */
#include "ui/MarkdownEditorFormatter.h"
#include "TextRangeTesting.h"
#include "support/TestMain.h"

#include <QFontMetricsF>
#include <QTest>

#include <cmath>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace markdownFormatter = kestrelune::MarkdownEditorFormatter;

namespace {

// A hidden marker is transparent, tiny and pulled together by negative letter spacing, so it takes
// up next to no room. The hasProperty() check matters because fontPointSize() returns 0 when no
// size is set, which would pass the comparison by itself.
bool isHidden(const QTextCharFormat &format)
{
    return format.foreground().color().alpha() == 0 && format.hasProperty(QTextFormat::FontPointSize)
        && format.fontPointSize() < 1 && format.fontLetterSpacing() < 0;
}

// QTextCharFormat has no getter for the pixel size, so the property is read directly; it gives 0
// when unset.
int pixelSize(const QTextCharFormat &format)
{
    return format.intProperty(QTextFormat::FontPixelSize);
}

} // namespace

class MarkdownEditorFormatterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Expected texts are canonical: one hash for a heading, "- " for a bullet and two blanks for
    // each level of indentation.
    void normalizeBringsTextIntoCanonicalForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("deeper heading") << u"## Title"_s << u"# Title"_s;
        // Up to three blanks before a heading are kept, and the tab after the hashes becomes one
        // blank.
        QTest::newRow("indented heading, tab after hashes") << u"   ###\tTitle"_s << u"   # Title"_s;
        QTest::newRow("seven hashes") << u"####### x"_s << u"####### x"_s;
        QTest::newRow("hash without blank") << u"#x"_s << u"#x"_s;
        QTest::newRow("hash after four spaces") << u"    # x"_s << u"    # x"_s;
        // Below a bullet the line continues the item, so its four blanks shrink to two; in the row
        // above, with no bullet before it, they stay.
        QTest::newRow("hash after four spaces below a bullet") << u"- a\n    # x"_s << u"- a\n  # x"_s;
        QTest::newRow("other bullet characters") << u"* a\n+ b\n• c"_s << u"- a\n- b\n- c"_s;
        QTest::newRow("dash before text") << u"-a"_s << u"-a"_s;
        // A lone bullet character gains its blank, so the line is recognised as an empty item.
        QTest::newRow("dash alone") << u"-"_s << u"- "_s;
        QTest::newRow("star alone") << u"*"_s << u"- "_s;
        QTest::newRow("blanks after bullet") << u"-   \tx"_s << u"- x"_s;
        // The first asterisk is followed by another one and not by a blank, so it starts bold text
        // and no bullet.
        QTest::newRow("bold at line start") << u"**bold** word"_s << u"**bold** word"_s;
        // Six blanks would be level three, but a bullet may lie at most one level below the bullet
        // above it, so two blanks remain.
        QTest::newRow("six spaces below top level") << u"- a\n      - b"_s << u"- a\n  - b"_s;
        // With no bullet above, the first one has to start at the top level.
        QTest::newRow("first bullet indented") << u"    - a"_s << u"- a"_s;
        QTest::newRow("tab below top level") << u"- a\n\t- b"_s << u"- a\n  - b"_s;
        // Four blanks shrink to the item's two, while the line with eight keeps its indentation.
        QTest::newRow("continuation lines") << u"- a\n    plain\n        deeper"_s << u"- a\n  plain\n        deeper"_s;
        // The empty line ends the list, so the next bullet counts as a first one and loses its
        // indentation.
        QTest::newRow("blank line ends the run") << u"- a\n\n    - b"_s << u"- a\n\n- b"_s;
        QTest::newRow("whitespace line is no continuation") << u"- a\n   \n"_s << u"- a\n   \n"_s;
        // Line endings come through as they were written. The rows from here on cover CR LF, a
        // lone CR and the Unicode line and paragraph separators.
        QTest::newRow("crlf kept") << u"* a\r\n* b\r\n"_s << u"- a\r\n- b\r\n"_s;
        QTest::newRow("lone cr ends lines") << u"## h\r* a"_s << u"# h\r- a"_s;
        QTest::newRow("line separator ends lines") << u"* a\u2028  * b\u2029## c"_s << u"- a\u2028  - b\u2029# c"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void normalizeBringsTextIntoCanonicalForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(markdownFormatter::normalize(text), expected);
        // Canonical text must pass unchanged, or repeated normalizing would keep altering what is
        // being edited.
        QCOMPARE(markdownFormatter::normalize(expected), expected);
    }

    void preservedLineStartsPassUnchangedAndEndTheRun()
    {
        // Position 4 is where the line "    b" begins. Listed as preserved, it keeps its four
        // blanks and also ends the run, so the bullet after it starts again at the top level.
        QCOMPARE(markdownFormatter::normalize(u"- a\n    b\n      - c"_s, { 4 }), u"- a\n    b\n- c"_s);
        QCOMPARE(markdownFormatter::normalize(u"- a\n    b"_s), u"- a\n  b"_s);
    }

    void bulletLinesAndDepths()
    {
        // Two blanks or one tab make a level and a leftover blank is dropped: three blanks give 1,
        // as does a tab with a blank.
        QCOMPARE(markdownFormatter::bulletDepth(u"   "), 1);
        QCOMPARE(markdownFormatter::bulletDepth(u"\t "), 1);
        QCOMPARE(markdownFormatter::bulletDepth(u"\t\t"), 2);
        // Position 5 lies in the indentation of the second line, which begins at 2. Any position
        // on a line finds its bullet, and the content ends before the line feed.
        const auto info = markdownFormatter::bulletLineInfo(u"x\n    * item\n"_s, 5);
        QVERIFY(info);
        // This range takes in the indentation: four blanks, the asterisk and its blank make six
        // characters from 2 on.
        QCOMPARE(info->markerRange, (TextRange { 2, 6 }));
        QCOMPARE(info->depth, 2);
        QCOMPARE(info->contentText, u"item"_s);
        QVERIFY(!markdownFormatter::bulletLineInfo(u"-a"_s, 0));
        // Here the indentation is left out, so the range starts at the bullet character itself.
        QCOMPARE(markdownFormatter::bulletMarkerRange(u"  + x"), (TextRange { 2, 2 }));
        QVERIFY(!markdownFormatter::bulletMarkerRange(u"**b**"));
    }

    void markerScansFindEveryLine()
    {
        const QString text = u"- a\n  * b\n# h\n-x"_s;
        // The lines start at 0, 4, 10 and 14. Character ranges cover just the dash or asterisk, at
        // 0 and 6, while marker ranges run from the line start through the blank, giving { 4, 4 }
        // for the second line. "-x" appears in none of the lists, as it has no blank.
        QCOMPARE(markdownFormatter::bulletCharacterRanges(text), (QList<TextRange> { { 0, 1 }, { 6, 1 } }));
        QCOMPARE(markdownFormatter::bulletMarkerRanges(text), (QList<TextRange> { { 0, 2 }, { 4, 4 } }));
        QCOMPARE(markdownFormatter::headingMarkerRanges(text), (QList<TextRange> { { 10, 2 } }));
    }

    void boldSpansHideTheirMarkers()
    {
        const StyledText bold = markdownFormatter::styledText(u"a **b** c"_s, Appearance::light);
        // The asterisks stand at 2, 3, 5 and 6 around the "b" at 4, and remain in the text.
        QVERIFY(isHidden(bold.formatAt(2)));
        QVERIFY(isHidden(bold.formatAt(3)));
        QCOMPARE(bold.formatAt(4).fontWeight(), static_cast<int>(QFont::DemiBold));
        QVERIFY(isHidden(bold.formatAt(6)));
        QCOMPARE(bold.formatAt(8).fontWeight(), static_cast<int>(QFont::Normal));

        // An empty pair, an unclosed one and a pair across a line feed are no bold spans, so their
        // asterisks must stay visible and in normal weight.
        for (const QString &literal : { u"****"_s, u"a **b"_s, u"**a\nb**"_s }) {
            const StyledText styled = markdownFormatter::styledText(literal, Appearance::light);
            for (int position = 0; position < literal.size(); ++position) {
                QVERIFY2(!isHidden(styled.formatAt(position)), qPrintable(literal));
                QCOMPARE(styled.formatAt(position).fontWeight(), static_cast<int>(QFont::Normal));
            }
        }
        // In a heading the asterisks stay, in the heading font.
        const StyledText heading = markdownFormatter::styledText(u"# **b**"_s, Appearance::light);
        QVERIFY(!isHidden(heading.formatAt(2)));
        QCOMPARE(pixelSize(heading.formatAt(2)), 18);
    }

    void headingsShowTheirTextOrADimmedMarker()
    {
        const SemanticColors colors = SemanticColors::forAppearance(Appearance::dark);
        const StyledText heading = markdownFormatter::styledText(u"# Title\n# "_s, Appearance::dark);
        // The first heading has text, so its hash is hidden.
        QVERIFY(isHidden(heading.formatAt(0)));
        QCOMPARE(pixelSize(heading.formatAt(2)), 18);
        QCOMPARE(heading.formatAt(2).fontWeight(), static_cast<int>(QFont::Medium));
        QCOMPARE(heading.formatAt(2).foreground().color(), colors.label);
        QCOMPARE(heading.paragraphAt(2).bottomMargin(), 8.0);
        // Position 8 is the hash of the second heading, which has no text yet. Its marker stays
        // visible in the secondary colour; hidden, the line would look empty.
        QCOMPARE(heading.formatAt(8).foreground().color(), colors.secondaryLabel);
        QVERIFY(!isHidden(heading.formatAt(8)));
    }

    void bulletIndentsFollowTheLevel()
    {
        const StyledText styled = markdownFormatter::styledText(u"- a\n  - \n  - b"_s, Appearance::light);
        const QTextBlockFormat top = styled.paragraphAt(0);
        // Margins grow by 20 a level, from 31 at the top to 51 below. The hidden marker takes up
        // no width, so the first line needs no indent of its own.
        QCOMPARE(top.leftMargin(), 31.0);
        QCOMPARE(top.textIndent(), 0.0);
        QCOMPARE(top.bottomMargin(), 6.0);
        QVERIFY(isHidden(styled.formatAt(0)));

        // An empty item keeps its marker's width, so the caret after it stands at the head indent.
        const double markerWidth = std::ceil(QFontMetricsF(markdownFormatter::bodyFont()).horizontalAdvance(u"  - "_s));
        // The second line runs from 4 to 7 and consists of nothing but its marker. A negative text
        // indent moves the line start left by the marker's width, and the maximum with 0 keeps a
        // wide marker from starting left of the edge.
        const QTextBlockFormat empty = styled.paragraphAt(4);
        QCOMPARE(empty.leftMargin(), 51.0);
        QCOMPARE(empty.leftMargin() + empty.textIndent(), std::max(0.0, 51 - markerWidth));
        // Position 6 is the dash. It is transparent but keeps the 15 pixel size, unlike a hidden
        // marker, because its width has to carry the caret to the margin.
        QCOMPARE(styled.formatAt(6).foreground().color().alpha(), 0);
        QCOMPARE(pixelSize(styled.formatAt(6)), 15);

        // Position 10 belongs to the third line, which has text after its marker, so its indent is
        // 0 again.
        const QTextBlockFormat filled = styled.paragraphAt(10);
        QCOMPARE(filled.leftMargin(), 51.0);
        QCOMPARE(filled.textIndent(), 0.0);
    }

    void typingAttributesFollowTheLine()
    {
        const QTextCharFormat defaults = markdownFormatter::defaultTypingAttributes(Appearance::light);
        // Position 4 is the empty line after the heading. Text typed there starts as body text and
        // does not inherit the heading's look.
        QCOMPARE(markdownFormatter::typingAttributes(u"# h\n"_s, { 4, 0 }, Appearance::light), defaults);
        QCOMPARE(markdownFormatter::typingParagraph(u"# h\n"_s, { 4, 0 }), markdownFormatter::baseParagraph());
        // A caret at the end of the heading line still belongs to it, so typing goes on in the
        // heading size.
        QCOMPARE(pixelSize(markdownFormatter::typingAttributes(u"# h"_s, { 3, 0 }, Appearance::light)), 18);
        QCOMPARE(markdownFormatter::typingParagraph(u"- a\n  - b"_s, { 9, 0 }).leftMargin(), 51.0);
        QCOMPARE(markdownFormatter::typingParagraph(u"- a\n  - b"_s, { 9, 0 }).textIndent(), 0.0);
        QCOMPARE(markdownFormatter::typingAttributes(QString(), { 0, 0 }, Appearance::light), defaults);
    }

    void commandsTransformTextAndSelection_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<TextRange>("expectedSelection");
        // Wrapping puts two asterisks before the word, so the selection moves from 4 to 6 and
        // still covers "hi".
        QTest::newRow("bold wraps a word")
            << u"bold"_s << u"say hi now"_s << TextRange { 4, 2 } << u"say **hi** now"_s << TextRange { 6, 2 };
        QTest::newRow("bold unwraps markers outside")
            << u"bold"_s << u"say **hi** now"_s << TextRange { 6, 2 } << u"say hi now"_s << TextRange { 4, 2 };
        // Here the selection includes the asterisks. Unwrapping shortens it from 6 to 2 and leaves
        // its start at 4.
        QTest::newRow("bold unwraps markers inside")
            << u"bold"_s << u"say **hi** now"_s << TextRange { 4, 6 } << u"say hi now"_s << TextRange { 4, 2 };
        // Inner markers are removed before the outer pair is added, so markers never nest: nine
        // selected characters become the five of "a b c", starting at 2.
        QTest::newRow("bold merges inner spans")
            << u"bold"_s << u"a **b** c"_s << TextRange { 0, 9 } << u"**a b c**"_s << TextRange { 2, 5 };
        QTest::newRow("bold leaves the line break out")
            << u"bold"_s << u"ab\ncd"_s << TextRange { 0, 3 } << u"**ab**\ncd"_s << TextRange { 2, 2 };
        // The selection covers "b", the line feed and "c". Bold cannot cross a line, so only the
        // "b" is wrapped.
        QTest::newRow("bold keeps to the first line")
            << u"bold"_s << u"ab\ncd"_s << TextRange { 1, 3 } << u"a**b**\ncd"_s << TextRange { 3, 1 };
        // Nothing is left once the line feeds are taken out, so an empty pair goes in at 1 with
        // the caret between its halves at 3.
        QTest::newRow("bold over line breaks only")
            << u"bold"_s << u"a\n\nb"_s << TextRange { 1, 2 } << u"a****\n\nb"_s << TextRange { 3, 0 };
        QTest::newRow("bold at a caret") << u"bold"_s << u"ab"_s << TextRange { 1, 0 } << u"a****b"_s
                                         << TextRange { 3, 0 };
        // A range beyond the text is pulled back to its end at 2, and the caret lands inside the
        // new pair at 4.
        QTest::newRow("bold beyond the end")
            << u"bold"_s << u"ab"_s << TextRange { 9, 3 } << u"ab****"_s << TextRange { 4, 0 };
        QTest::newRow("bold on a heading")
            << u"bold"_s << u"# t"_s << TextRange { 2, 1 } << u"# t"_s << TextRange { 2, 1 };
        // One selected character of a heading line is enough to make the command leave both text
        // and selection alone.
        QTest::newRow("bold reaching into a heading")
            << u"bold"_s << u"x\n# t"_s << TextRange { 0, 3 } << u"x\n# t"_s << TextRange { 0, 3 };
        QTest::newRow("heading after indentation")
            << u"heading"_s << u"  plain"_s << TextRange { 3, 0 } << u"  # plain"_s << TextRange { 5, 0 };
        // The marker goes in after the indentation, so a caret at 0 stands before the insertion
        // and does not move.
        QTest::newRow("heading after four spaces")
            << u"heading"_s << u"    plain"_s << TextRange { 0, 0 } << u"    # plain"_s << TextRange { 0, 0 };
        // The caret stands between the hashes that are removed, so it drops to where the marker
        // began, at 2.
        QTest::newRow("heading removed, caret inside the marker")
            << u"heading"_s << u"  ### t"_s << TextRange { 3, 0 } << u"  t"_s << TextRange { 2, 0 };
        // The heading marker goes before the bullet, which then counts as heading text.
        QTest::newRow("heading on a bullet")
            << u"heading"_s << u"- a"_s << TextRange { 2, 0 } << u"# - a"_s << TextRange { 4, 0 };
        QTest::newRow("bullet removed") << u"bullet"_s << u"• a"_s << TextRange { 2, 0 } << u"a"_s
                                        << TextRange { 0, 0 };
        QTest::newRow("bullet inserted") << u"bullet"_s << u"a"_s << TextRange { 1, 0 } << u"- a"_s
                                         << TextRange { 3, 0 };
        QTest::newRow("bullet on a heading")
            << u"bullet"_s << u"# a"_s << TextRange { 2, 0 } << u"- # a"_s << TextRange { 4, 0 };
        // The marker goes in at the selection's start, which stays at 0, and the length grows by
        // the two new characters. The second line gets no bullet.
        QTest::newRow("bullet only on the selection's first line")
            << u"bullet"_s << u"a\nb"_s << TextRange { 0, 3 } << u"- a\nb"_s << TextRange { 0, 5 };
        // A level is two blanks, so the caret moves from 6 to 8 here and back again when
        // outdenting.
        QTest::newRow("indent") << u"indent"_s << u"- a\n- b"_s << TextRange { 6, 0 } << u"- a\n  - b"_s
                                << TextRange { 8, 0 };
        QTest::newRow("outdent") << u"outdent"_s << u"- a\n  - b"_s << TextRange { 8, 1 } << u"- a\n- b"_s
                                 << TextRange { 6, 1 };
        QTest::newRow("indent a plain line")
            << u"indent"_s << u"a"_s << TextRange { 0, 0 } << u"a"_s << TextRange { 0, 0 };
    }

    void commandsTransformTextAndSelection()
    {
        QFETCH(QString, command);
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(QString, expectedText);
        QFETCH(TextRange, expectedSelection);
        markdownFormatter::TextAndSelection result;
        if (command == u"bold"_s) {
            result = markdownFormatter::toggleBold(text, selection);
        } else if (command == u"heading"_s) {
            result = markdownFormatter::toggleHeading(text, selection);
        } else if (command == u"bullet"_s) {
            result = markdownFormatter::toggleBullet(text, selection);
        } else if (command == u"indent"_s) {
            result = markdownFormatter::indentBullet(text, selection);
        } else {
            // Any name the branches above do not list ends up here, so a new command in the table
            // needs a branch of its own.
            result = markdownFormatter::outdentBullet(text, selection);
        }
        QCOMPARE(result.text, expectedText);
        QCOMPARE(result.selection, expectedSelection);
    }

    void levelCommandsEndWithinOneLevelOfTheLineAbove()
    {
        // Indenting does not itself look at the line above. Normalizing afterwards takes the extra
        // level away again.
        const auto indented = markdownFormatter::indentBullet(u"- a"_s, { 2, 0 });
        QCOMPARE(markdownFormatter::normalize(indented.text), u"- a"_s);
        const auto outdented = markdownFormatter::outdentBullet(u"- a"_s, { 2, 0 });
        QCOMPARE(outdented.text, u"- a"_s);
        const auto twice
            = markdownFormatter::toggleBullet(markdownFormatter::toggleBullet(u"x"_s, { 1, 0 }).text, { 3, 0 });
        QCOMPARE(twice.text, u"x"_s);
        QCOMPARE(twice.selection, (TextRange { 1, 0 }));
    }

    void headingQueries()
    {
        QVERIFY(!markdownFormatter::isHeadingLine(QString(), 0));
        // A position past the end counts as the last line.
        QVERIFY(markdownFormatter::isHeadingLine(u"a\n# b"_s, 99));
        QVERIFY(!markdownFormatter::isHeadingLine(u"a\n# b"_s, 0));
        QVERIFY(markdownFormatter::selectionTouchesHeading(u"a\n# b\nc"_s, { 0, 7 }));
        QVERIFY(!markdownFormatter::selectionTouchesHeading(u"a\n# b\nc"_s, { 6, 1 }));
        // A selection ending where the heading line begins does not touch it.
        QVERIFY(!markdownFormatter::selectionTouchesHeading(u"c\n# b"_s, { 0, 2 }));
    }

    void mapSelectionFollowsThePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<TextRange>("expected");
        QTest::newRow("bullet character replaced") << u"* a"_s << TextRange { 3, 0 } << TextRange { 3, 0 };
        // The second line's prefix shrinks from eight characters to four, so the "c" moves from 13
        // to 9.
        QTest::newRow("indentation lost") << u"- a\n      - bc"_s << TextRange { 13, 1 } << TextRange { 9, 1 };
        // Two hashes are lost before the start, so it moves from 4 to 2. The length stays 3
        // because nothing inside the selection changed.
        QTest::newRow("heading hashes lost") << u"### h\nx"_s << TextRange { 4, 3 } << TextRange { 2, 3 };
        QTest::newRow("beyond the end") << u"* a"_s << TextRange { 10, 4 } << TextRange { 3, 0 };
    }

    void mapSelectionFollowsThePrefix()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(TextRange, expected);
        QCOMPARE(markdownFormatter::mapSelection(text, markdownFormatter::normalize(text), selection), expected);
    }

    void shiftedPositions()
    {
        // The three characters from 2 to 5 are replaced by one. A position at the start stays, one
        // inside or at the end goes to the end of the replacement at 3, and later ones move by 1 -
        // 3 = -2, so 9 becomes 7.
        QCOMPARE(markdownFormatter::shiftedPosition(2, { 2, 3 }, 1), 2);
        QCOMPARE(markdownFormatter::shiftedPosition(4, { 2, 3 }, 1), 3);
        QCOMPARE(markdownFormatter::shiftedPosition(5, { 2, 3 }, 1), 3);
        QCOMPARE(markdownFormatter::shiftedPosition(9, { 2, 3 }, 1), 7);
    }
};

KESTRELUNE_TEST_CLASS(MarkdownEditorFormatterTest)
#include "MarkdownEditorFormatterTest.moc"
