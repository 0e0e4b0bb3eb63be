/*
 * Drives the Markdown widget through its public calls and reads the outcome back from the
 * QTextDocument inside its text view. Tests pass a Markdown string and a ColorResource, in places
 * an opener callback and a parent, then check measured sizes, character formats, link clicks and a
 * rendered image. The helpers locate text by searching the rendered plain text, so a search word
 * must first occur where the test means it. Palettes select the light or dark appearance, and a
 * test that sends clicks or wheel events shows its window first.
 */
#include "ui/MacMarkdownTextView.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Mixes two heading levels, nested, task and numbered lists, a quote, inline styles and a link, so
// one rendering passes through many kinds of block.
const QString mixedMarkdown = uR"(# Weekly sync

The team agreed to **ship the beta on Friday** and to keep the *release notes* short. The plan is in [the planning doc](https://example.com/plan) -- "everything else" can wait...

## Action items

- Dana drafts the announcement
- Lee checks the `build-42` artefacts
  - and runs the smoke tests again
- [x] Book the room

1. Freeze the branch
2. Tag the release
3. Publish the notes

> Ship small, ship often.
> The rest can wait until next week.

~~Move the launch~~ Keep the date.)"_s;

// QTextCursor::charFormat() describes the character before the cursor, hence the + 1: "there" in
// "Hello there" is found at 6, and a cursor at 7 reads the format of its "t". A part that is not
// found gives -1 + 1 = 0, so the caller gets the format at the start of the document instead of a
// failure.
QTextCharFormat formatAt(const MacMarkdownTextView &view, const QString &part)
{
    QTextDocument *document = view.textView()->document();
    QTextCursor cursor(document);
    cursor.setPosition(static_cast<int>(document->toPlainText().indexOf(part)) + 1);
    return cursor.charFormat();
}

// The name only labels the resource; tests compare the colour it yields for an appearance.
ColorResource testColor(const QString &name, const QColor &light, const QColor &dark)
{
    return ColorResource(name, light, dark);
}

// Clicks the middle of the first character of the part.
void clickOn(MacMarkdownTextView &view, const QString &part)
{
    SelectableBubbleTextView *textView = view.textView();
    QTextCursor cursor(textView->document());
    cursor.setPosition(static_cast<int>(textView->document()->toPlainText().indexOf(part)));
    // cursorRect() is in viewport coordinates, which is why the click below goes to the viewport
    // and not to the text view. The caret stands at the left edge of the character, so three
    // pixels to the right land on the glyph.
    const QRect caret = textView->cursorRect(cursor);
    QTest::mouseClick(textView->viewport(), Qt::LeftButton, {}, caret.center() + QPoint(3, 0));
}

} // namespace

// Qt Test runs the private slots as separate tests, and each builds its own widgets, so no state
// passes from one to the next.
class MacMarkdownTextViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortTextTakesItsOwnWidthLongTextWraps()
    {
        MacMarkdownTextView view(u"Hello"_s, MacMarkdownTextView::labelColor());
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(13);
        // Glyph advances are fractional while widget sizes are whole pixels, so the width is
        // rounded up; rounding down could make a one-line text wrap.
        const int natural = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(u"Hello"_s)));
        QCOMPARE(view.cachedNaturalWidth(), natural);
        const QSize oneLine = view.sizeForProposal(600);
        QCOMPARE(oneLine.width(), natural);
        QVERIFY(oneLine.height() >= QFontMetricsF(font).height());
        // Without a proposed width the view answers with its unwrapped size, and the size hint is
        // the same.
        QCOMPARE(view.sizeForProposal(std::nullopt), oneLine);
        QCOMPARE(view.sizeHint(), oneLine);

        view.setValue(u"word "_s.repeated(80).trimmed(), MacMarkdownTextView::labelColor());
        // More than 1000 pixels of text offered 200 needs over five lines, which is what makes the
        // bound of four line heights below hold with room to spare.
        QVERIFY(view.cachedNaturalWidth() > 1000);
        const QSize wrapped = view.sizeForProposal(200);
        QCOMPARE(wrapped.width(), 200);
        QVERIFY(wrapped.height() > 4 * oneLine.height());
        QCOMPARE(view.heightForWidth(200), wrapped.height());
        QVERIFY(view.hasHeightForWidth());
        // The hint describes the text on a single line even when it is long. A layout learns the
        // wrapped height from heightForWidth() instead.
        QCOMPARE(view.sizeHint().width(), view.cachedNaturalWidth());
        QCOMPARE(view.sizeHint().height(), oneLine.height());
    }

    void emptyTextRendersNothing()
    {
        MacMarkdownTextView view(QString(), MacMarkdownTextView::labelColor());
        // The optional holds an empty string, so empty text counts as a value that was set and
        // differs from having none.
        QCOMPARE(view.lastText(), std::optional<QString>(QString()));
        QVERIFY(view.textView()->document()->isEmpty());
        // With no glyphs to measure, the width falls back to a fixed minimum, and a wider proposal
        // does not stretch it.
        QCOMPARE(view.cachedNaturalWidth(), MacMarkdownTextView::minimumNaturalWidth);
        QCOMPARE(view.sizeForProposal(300).width(), MacMarkdownTextView::minimumNaturalWidth);
    }

    void onlyAnotherTextRendersAgain()
    {
        const ColorResource first = testColor(u"first"_s, QColor(200, 0, 0), QColor(255, 80, 80));
        const ColorResource second = testColor(u"second"_s, QColor(0, 120, 0), QColor(80, 255, 80));
        MacMarkdownTextView view(u"Hello **there**"_s, first);
        // Fixes the appearance, so the expected light colours do not depend on the desktop's
        // palette.
        view.setPalette(paletteFor(Appearance::light));
        QCOMPARE(formatAt(view, u"there"_s).foreground().color(), first.color(Appearance::light));

        // The text is unchanged, so the call renders nothing and the new colour is ignored too. A
        // caller who wants another colour has to bring another text with it.
        view.setValue(u"Hello **there**"_s, second);
        QCOMPARE(formatAt(view, u"there"_s).foreground().color(), first.color(Appearance::light));

        view.setValue(u"Goodbye **there**"_s, second);
        QCOMPARE(view.lastText(), std::optional<QString>(u"Goodbye **there**"_s));
        QCOMPARE(view.textView()->document()->toPlainText(), u"Goodbye there"_s);
        QCOMPARE(formatAt(view, u"there"_s).foreground().color(), second.color(Appearance::light));
        // Both the plain and the bold run must have taken the second colour, as the new text
        // rebuilds the whole document.
        QCOMPARE(formatAt(view, u"Goodbye"_s).foreground().color(), second.color(Appearance::light));
    }

    void callersColourReplacesTheRenderersButLinksKeepTheirLook()
    {
        MacMarkdownTextView view(
            u"> quoted `code` and [a link](https://example.com/page)"_s, MacMarkdownTextView::labelColor());
        view.setPalette(paletteFor(Appearance::light));
        const SemanticColors colors = SemanticColors::forAppearance(Appearance::light);
        // Quotes and inline code end up in the caller's colour; a link keeps its blue and its
        // underline.
        QCOMPARE(formatAt(view, u"quoted"_s).foreground().color(), colors.label);
        QCOMPARE(formatAt(view, u"code"_s).foreground().color(), colors.label);
        const QTextCharFormat link = formatAt(view, u"link"_s);
        QVERIFY(link.isAnchor());
        QCOMPARE(link.anchorHref(), u"https://example.com/page"_s);
        QCOMPARE(link.foreground().color(), colors.blue);
        QVERIFY(link.fontUnderline());
        QVERIFY(!formatAt(view, u"quoted"_s).fontUnderline());
    }

    void followsTheAppearance()
    {
        const ColorResource color = testColor(u"text"_s, QColor(10, 10, 10), QColor(240, 240, 240));
        QWidget window;
        window.setPalette(paletteFor(Appearance::light));
        auto *view = new MacMarkdownTextView(u"Some [text](https://example.com)"_s, color, {}, &window);
        QCOMPARE(formatAt(*view, u"Some"_s).foreground().color(), color.color(Appearance::light));

        // The palette is set on the window alone and reaches the view by inheritance. No
        // setValue() follows, so the view has to recolour text it has already rendered.
        window.setPalette(paletteFor(Appearance::dark));
        QCOMPARE(formatAt(*view, u"Some"_s).foreground().color(), color.color(Appearance::dark));
        QCOMPARE(formatAt(*view, u"text"_s).foreground().color(), SemanticColors::forAppearance(Appearance::dark).blue);
    }

    void linksOpenThroughTheOpenerOnlyForWebAndMail()
    {
        QList<QUrl> opened;
        MacMarkdownTextView view(
            u"Open [the site](https://example.com/page), [write](mailto:team@example.com) or [run](javascript:alert(1))"_s,
            MacMarkdownTextView::labelColor(), [&opened](const QUrl &url) {
                // Records the address instead of starting a browser or mail program. The list is
                // declared before the view, so the captured reference outlives it.
                opened += url;
                return true;
            });
        // Gives the text its measured size, so the words to be clicked are laid out inside the
        // viewport.
        view.resize(view.sizeForProposal(600));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        clickOn(view, u"site"_s);
        clickOn(view, u"write"_s);
        // Neither the javascript link nor the plain word after it may add an entry; the list below
        // must hold exactly the web and the mail address, in click order.
        clickOn(view, u"run"_s);
        clickOn(view, u"Open"_s);
        QCOMPARE(opened, (QList<QUrl> { QUrl(u"https://example.com/page"_s), QUrl(u"mailto:team@example.com"_s) }));
        // The refused link is already plain text in the document, so there is no anchor left to
        // click.
        QVERIFY(!formatAt(view, u"run"_s).isAnchor());
    }

    void takesTheOfferedWidthInALayout()
    {
        QWidget column;
        column.setPalette(paletteFor(Appearance::light));
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *longView = new MacMarkdownTextView(
            u"A long answer that keeps going well past the width of the column it sits in. "_s.repeated(4),
            MacMarkdownTextView::labelColor(), {}, &column);
        auto *shortView = new MacMarkdownTextView(u"Short"_s, MacMarkdownTextView::labelColor(), {}, &column);
        layout->addWidget(longView);
        layout->addWidget(shortView);
        // The stretch takes up the spare height of the 800 pixel column, so the views keep the
        // heights they ask for.
        layout->addStretch();
        column.resize(300, 800);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));

        QCOMPARE(longView->width(), 300);
        QCOMPARE(longView->height(), longView->heightForWidth(300));
        // What is shown is laid out at the width that was measured, and fits without scrolling.
        QCOMPARE(longView->textView()->geometry(), longView->rect());
        // Measuring and showing must use the same width. If the document were laid out narrower
        // than 300, it would wrap into more lines than the measured height has room for.
        QCOMPARE(longView->textView()->document()->textWidth(), 300.0);
        QVERIFY(longView->textView()->document()->size().height() <= longView->height());
        // A short text keeps its natural width although the column offers 300.
        QCOMPARE(shortView->width(), shortView->cachedNaturalWidth());
        QVERIFY(shortView->width() < 100);
    }

    void leavesTheWheelToWhatEnclosesIt()
    {
        MacMarkdownTextView view(u"First\n\nSecond\n\nThird\n\nFourth"_s, MacMarkdownTextView::labelColor());
        // Even shown shorter than its text, the view does not scroll by itself.
        view.resize(200, 20);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget *target = view.textView()->viewport();
        const QPointF inside(5, 5);
        // An angle delta of -120 is one notch downwards, which would move a view that scrolled its
        // own overflow.
        QWheelEvent wheel(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        // Qt offers an unaccepted wheel event to the parent widget, so a scroll area around the
        // view can still scroll with the pointer over the text.
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(view.textView()->verticalScrollBar()->value(), 0);
    }

    void rendersAMixedDocument_data()
    {
        // Each row runs the test below once, and the column name has to match the variable in its
        // QFETCH.
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersAMixedDocument()
    {
        QFETCH(Appearance, appearance);
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 32, 40, 32);
        auto *view = new MacMarkdownTextView(mixedMarkdown, MacMarkdownTextView::labelColor(), {}, &screen);
        layout->addWidget(view);
        layout->addStretch();
        const QImage image = renderScreen(screen, appearance, u"markdown"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // The point lies inside the 40 and 32 pixel margins, where no text can be, so it shows the
        // plain window background.
        QCOMPARE(image.pixelColor(5, 5).rgb(), background.rgb());
        // Measured over the view's own rectangle, so the empty margins and the stretch do not
        // dilute the share. Text covers little of its area, hence the low bound.
        const double share = drawnShare(image, background, view->geometry());
        QVERIFY2(share > 0.015, qPrintable(u"the markdown rendered blank: %1"_s.arg(share)));
        // The text takes the label colour of the appearance.
        QCOMPARE(
            formatAt(*view, u"Weekly"_s).foreground().color(), MacMarkdownTextView::labelColor().color(appearance));
    }
};

// Q_OBJECT is used in a source file here, so the generated moc file has to be included after the
// class; without it the slots are unknown to Qt Test.
KESTRELUNE_TEST_CLASS(MacMarkdownTextViewTest)
#include "MacMarkdownTextViewTest.moc"
