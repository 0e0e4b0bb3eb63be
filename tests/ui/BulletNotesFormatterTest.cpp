#include "ui/BulletNotesFormatter.h"
#include "TextRangeTesting.h"
#include "support/TestMain.h"

#include <QFontMetricsF>
#include <QTest>

#include <cmath>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace bulletFormatter = kestrelune::BulletNotesFormatter;

class BulletNotesFormatterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalizeMakesEveryLineOneItem_data()
    {
        QTest::addColumn<QString>("bullet");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and tabs before bullets") << u"-"_s << u"  • a\n\tb"_s << u"- a\n- b"_s;
        QTest::newRow("plain line") << u"-"_s << u"hello"_s << u"- hello"_s;
        QTest::newRow("only line breaks") << u"-"_s << u"\n\n"_s << QString();
        QTest::newRow("only a marker") << u"-"_s << u"- "_s << QString();
        QTest::newRow("only blanks and markers") << u"-"_s << u" \t\n- \n•  "_s << QString();
        QTest::newRow("trailing newline") << u"-"_s << u"a\n"_s << u"- a\n- "_s;
        QTest::newRow("one marker dropped") << u"-"_s << u"- - a"_s << u"- - a"_s;
        QTest::newRow("blank item between items") << u"-"_s << u"- a\n\n- b"_s << u"- a\n- \n- b"_s;
        QTest::newRow("spaces after the marker stay") << u"-"_s << u"-   a"_s << u"-   a"_s;
        QTest::newRow("marker without space is content") << u"-"_s << u"-a"_s << u"- -a"_s;
        QTest::newRow("dash to the dot bullet") << u"•"_s << u"- a"_s << u"• a"_s;
        QTest::newRow("dot stays the dot bullet") << u"•"_s << u"• a"_s << u"• a"_s;
        QTest::newRow("longer marker") << u"->"_s << u"-> a\n- b\nc"_s << u"-> a\n-> b\n-> c"_s;
        QTest::newRow("already normalised") << u"-"_s << u"- a\n- \n- b"_s << u"- a\n- \n- b"_s;
    }

    void normalizeMakesEveryLineOneItem()
    {
        QFETCH(QString, bullet);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString normalized = bulletFormatter::normalize(text, bullet);
        QCOMPARE(normalized, expected);
        QCOMPARE(bulletFormatter::normalize(normalized, bullet), normalized);
    }

    void lineInfoDescribesTheLineAtALocation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("location");
        QTest::addColumn<bool>("found");
        QTest::addColumn<TextRange>("lineRange");
        QTest::addColumn<TextRange>("markerRange");
        QTest::addColumn<TextRange>("contentRange");
        QTest::addColumn<QString>("contentText");
        QTest::addColumn<bool>("trailingNewline");
        QTest::newRow("last line") << u"- a\n- b"_s << 4 << true << TextRange { 4, 3 } << TextRange { 4, 2 }
                                   << TextRange { 6, 1 } << u"b"_s << false;
        QTest::newRow("first line") << u"- a\n- b"_s << 0 << true << TextRange { 0, 4 } << TextRange { 0, 2 }
                                    << TextRange { 2, 1 } << u"a"_s << true;
        QTest::newRow("location past the end") << u"- a\n- b"_s << 99 << true << TextRange { 4, 3 }
                                               << TextRange { 4, 2 } << TextRange { 6, 1 } << u"b"_s << false;
        QTest::newRow("blank item") << u"- \n- b"_s << 1 << true << TextRange { 0, 3 } << TextRange { 0, 2 }
                                    << TextRange { 2, 0 } << QString() << true;
        QTest::newRow("no space after the dash")
            << u"-x"_s << 0 << false << TextRange {} << TextRange {} << TextRange {} << QString() << false;
        QTest::newRow("empty text") << QString() << 0 << false << TextRange {} << TextRange {} << TextRange {}
                                    << QString() << false;
    }

    void lineInfoDescribesTheLineAtALocation()
    {
        QFETCH(QString, text);
        QFETCH(int, location);
        QFETCH(bool, found);
        const auto info = bulletFormatter::lineInfo(text, location, u"-"_s);
        QCOMPARE(info.has_value(), found);
        if (!found) {
            return;
        }
        QTEST(info->lineRange, "lineRange");
        QTEST(info->markerRange, "markerRange");
        QTEST(info->contentRange, "contentRange");
        QTEST(info->contentText, "contentText");
        QTEST(info->hasTrailingNewline, "trailingNewline");
    }

    void markerRangesCoverEveryMarkedLine()
    {
        QCOMPARE(bulletFormatter::markerRanges(u"- a\nplain\n• b\n- "_s, u"-"_s),
            (QList<TextRange> { { 0, 2 }, { 10, 2 }, { 14, 2 } }));
        // Leading blanks are not skipped: such a line has no marker.
        QCOMPARE(bulletFormatter::markerRanges(u" - a"_s, u"-"_s), QList<TextRange> {});
        QCOMPARE(bulletFormatter::markerRanges(u"-> a\n-> b"_s, u"->"_s), (QList<TextRange> { { 0, 3 }, { 5, 3 } }));
    }

    void mergingWithPreviousLineJoinsItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("location");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::newRow("two texts, one space between") << u"- a\n- b"_s << 6 << u"- a b"_s << 3;
        QTest::newRow("blank item into the previous") << u"- a\n- "_s << 6 << u"- a"_s << 3;
        QTest::newRow("item into a blank previous") << u"- \n- b"_s << 5 << u"- b"_s << 2;
        QTest::newRow("newline of the joined line stays") << u"- a\n- b\n- c"_s << 6 << u"- a b\n- c"_s << 3;
        QTest::newRow("inside the text") << u"- a\n- bc"_s << 7 << u"- a\n- bc"_s << 7;
        QTest::newRow("first line") << u"- a\n- b"_s << 2 << u"- a\n- b"_s << 2;
        QTest::newRow("previous line without marker") << u"x\n- b"_s << 4 << u"x\n- b"_s << 4;
    }

    void mergingWithPreviousLineJoinsItems()
    {
        QFETCH(QString, text);
        QFETCH(int, location);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        QCOMPARE(bulletFormatter::mergingWithPreviousLine(text, location, u"-"_s),
            (bulletFormatter::TextAndCaret { expected, caret }));
    }

    void removingEmptyLineRemovesBlankItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("location");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::newRow("last item of one space") << u"- a\n-  "_s << 7 << u"- a"_s << 3;
        QTest::newRow("blank item between") << u"- a\n- \n- b"_s << 6 << u"- a\n- b"_s << 4;
        QTest::newRow("item with text") << u"- a"_s << 3 << u"- a"_s << 3;
        QTest::newRow("only a blank item") << u"- "_s << 2 << QString() << 0;
        QTest::newRow("location clamped") << u"- a"_s << 9 << u"- a"_s << 3;
    }

    void removingEmptyLineRemovesBlankItems()
    {
        QFETCH(QString, text);
        QFETCH(int, location);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        QCOMPARE(bulletFormatter::removingEmptyLine(text, location, u"-"_s),
            (bulletFormatter::TextAndCaret { expected, caret }));
    }

    void textAttributesIndentItemsAndSpaceLines()
    {
        const QColor color(10, 20, 30);
        const TextAttributes attributes = bulletFormatter::textAttributes(color, 14, 0);
        QCOMPARE(attributes.character.foreground().color(), color);
        QCOMPARE(attributes.character.font().pixelSize(), 14);
        QCOMPARE(attributes.character.font().weight(), QFont::Normal);
        QCOMPARE(attributes.paragraph.alignment(), Qt::AlignLeft);
        QCOMPARE(attributes.paragraph.leftMargin(), 16.0);
        QCOMPARE(attributes.paragraph.textIndent(), 0.0);
        QCOMPARE(attributes.paragraph.bottomMargin(), 6.0);
        QCOMPARE(attributes.paragraph.lineHeightType(), static_cast<int>(QTextBlockFormat::ProportionalHeight));
        QCOMPARE(attributes.paragraph.lineHeight(), 118.0);

        // Extra spacing adds to the line height the multiple gives.
        const TextAttributes spaced = bulletFormatter::textAttributes(color, 14, 4);
        const QFontMetricsF metrics(spaced.character.font());
        const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
        QCOMPARE(spaced.paragraph.lineHeightType(), static_cast<int>(QTextBlockFormat::LineDistanceHeight));
        QCOMPARE(spaced.paragraph.lineHeight(), natural * 0.18 + 4);
        QCOMPARE(spaced.paragraph.doubleProperty(trailingLineSpacingProperty), 4.0);
    }
};

KESTRELUNE_TEST_CLASS(BulletNotesFormatterTest)
#include "BulletNotesFormatterTest.moc"
