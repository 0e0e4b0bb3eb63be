/*
 * Drives a Markdown editor with simulated keys, clicks and clipboard actions and checks its text,
 * caret, undo steps, height and drawing. Two texts are compared throughout: the one in the text
 * view, where line ends and markers are normalised, and the one the editor reports, which keeps an
 * outside value as it was until the user edits. Markers stay in the document as transparent
 * characters, so positions in the tests count them. ShownMarkdownEditor supplies a focused window
 * and a spy on textEdited; the focus and drawing tests build their own windows.
 */
#include "ui/MarkownEditView.h"
#include "EditorBetweenFields.h"
#include "TextRangeTesting.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/MarkdownEditorFormatter.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// An editor shown in a window with the focus, its caret placed.
struct ShownMarkdownEditor {
    // The spy is a later member than the editor it watches, so it counts only signals sent after
    // the editor is complete.
    explicit ShownMarkdownEditor(const QString &text, TextRange selection = {}, const QString &placeholder = {})
        : editor(text, placeholder)
        , spy(&editor, &MarkownEditView::textEdited)
    {
        // The height test relies on this width of 420.
        editor.resize(420, 240);
        editor.show();
        editor.activateWindow();
        if (QTest::qWaitForWindowExposed(&editor)) {
            editor.textView()->setFocus();
        }
        // The view may move this range out of hidden markers, so the selection at the start of a
        // test can differ from the one passed in.
        editor.textView()->setSelectedRange(selection);
    }

    [[nodiscard]] MarkownNSTextView &view() const { return *editor.textView(); }
    // Keys go to the inner text view, which holds the focus, not to the editor around it.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(editor.textView(), key, modifiers);
    }

    MarkownEditView editor;
    QSignalSpy spy;
};

// A hidden marker is still a character of the document, drawn with a fully transparent colour. The
// cursor stands one past the position because charFormat describes the character before it.
bool isHiddenAt(const MarkownNSTextView &view, int position)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color().alpha() == 0;
}

} // namespace

class MarkownEditViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The view normalises "* a" to "- a" at once, but the editor's own text follows only with the
    // first edit. That edit brings both the typed letter and the new marker in a single textEdited
    // signal.
    void typingRestylesAndWritesTheNormalizedTextOnce()
    {
        ShownMarkdownEditor shown(u"* a"_s, { 3, 0 });
        QCOMPARE(shown.view().text(), u"- a"_s);
        QCOMPARE(shown.editor.text(), u"* a"_s);
        QTest::keyClicks(shown.editor.textView(), u"b"_s);
        QCOMPARE(shown.view().text(), u"- ab"_s);
        QCOMPARE(shown.editor.text(), u"- ab"_s);
        QCOMPARE(shown.spy.count(), 1);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 4, 0 }));
        QVERIFY(isHiddenAt(shown.view(), 0));

        // Typing "**" around a word turns it bold at once, the markers hidden.
        QTest::keyClicks(shown.editor.textView(), u" **c**"_s);
        QCOMPARE(shown.editor.text(), u"- ab **c**"_s);
        // In "- ab **c**" the stars stand at 5, 6, 8 and 9 and the word at 7.
        QVERIFY(isHiddenAt(shown.view(), 5));
        QVERIFY(isHiddenAt(shown.view(), 9));
        QVERIFY(!isHiddenAt(shown.view(), 7));
    }

    // An outside value is normalised for display only: the editor returns it unchanged and sends
    // no signal, so showing a text does not count as editing it.
    void aBindingSetFromOutsideIsKeptAsIs()
    {
        ShownMarkdownEditor shown(u"abcdefgh"_s, { 8, 0 });
        shown.editor.setText(u"## Heading\r\n* item"_s);
        QCOMPARE(shown.editor.text(), u"## Heading\r\n* item"_s);
        QCOMPARE(shown.view().text(), u"# Heading\n- item"_s);
        QCOMPARE(shown.spy.count(), 0);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 8, 0 }));

        // The caret was at 8, but "# ab" has only 4 characters, so it is pulled back to the end.
        shown.editor.setText(u"## ab"_s);
        QCOMPARE(shown.view().text(), u"# ab"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 4, 0 }));
        QCOMPARE(shown.spy.count(), 0);
    }

    // Return repeats the marker with its indentation. In the first row the caret goes from 12 past
    // the line feed and the four characters "  - " to 17. On an empty item it removes the marker
    // instead of adding a line, so the caret falls from 6 to 4. A heading marker is not repeated.
    void returnContinuesAndEndsLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        QTest::newRow("nested item with text") << u"- a\n  - item"_s << 12 << u"- a\n  - item\n  - "_s << 17;
        QTest::newRow("middle of an item") << u"- abcd"_s << 4 << u"- ab\n- cd"_s << 7;
        QTest::newRow("empty item ends the list") << u"- a\n- "_s << 6 << u"- a\n"_s << 4;
        QTest::newRow("heading") << u"# h"_s << 3 << u"# h\n"_s << 4;
        QTest::newRow("plain line") << u"p"_s << 1 << u"p\n"_s << 2;
    }

    void returnContinuesAndEndsLists()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        ShownMarkdownEditor shown(text, { caret, 0 });
        shown.key(Qt::Key_Return);
        QCOMPARE(shown.view().text(), expected);
        QCOMPARE(shown.editor.text(), expected);
        QCOMPARE(shown.view().selectedRange(), (TextRange { expectedCaret, 0 }));
        // The line break and the marker that came with it form one undo step, so a single undo
        // restores the text.
        shown.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(shown.view().text(), text);
    }

    // The caret at 6 stands right after the second marker, so one Backspace removes both of its
    // characters and leaves the caret at 4.
    void backspaceOnAMarkerMakesAPlainLineAndUndoRedoAlternate()
    {
        ShownMarkdownEditor shown(u"- a\n- b"_s, { 6, 0 });
        shown.key(Qt::Key_Backspace);
        QCOMPARE(shown.view().text(), u"- a\nb"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 4, 0 }));
        QCOMPARE(shown.editor.text(), u"- a\nb"_s);
        // Repeating the pair shows that undo and redo do not wear out: each pass must restore the
        // view's text and the editor's text, and each undo the caret as well.
        for (int round = 0; round < 3; ++round) {
            shown.key(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(shown.view().text(), u"- a\n- b"_s);
            QCOMPARE(shown.editor.text(), u"- a\n- b"_s);
            QCOMPARE(shown.view().selectedRange(), (TextRange { 6, 0 }));
            shown.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(shown.view().text(), u"- a\nb"_s);
            QCOMPARE(shown.editor.text(), u"- a\nb"_s);
        }
        // Backspace elsewhere deletes a character as usual.
        shown.view().setSelectedRange({ 3, 0 });
        shown.key(Qt::Key_Backspace);
        QCOMPARE(shown.view().text(), u"- \nb"_s);
    }

    // The two typed letters undo together, while the bold command is a step of its own.
    void typingIsOneUndoStepAndCommandsUndoAgainAfterRedo()
    {
        ShownMarkdownEditor shown(u"x"_s, { 1, 0 });
        QTest::keyClicks(shown.editor.textView(), u"yz"_s);
        shown.key(Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(shown.view().text(), u"xyz****"_s);
        for (int round = 0; round < 2; ++round) {
            shown.key(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(shown.view().text(), u"xyz"_s);
            shown.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(shown.view().text(), u"xyz****"_s);
        }
        // The loop ends with the command redone, so the first undo takes back the stars and the
        // second the typing.
        shown.key(Qt::Key_Z, Qt::ControlModifier);
        shown.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(shown.view().text(), u"x"_s);
        QCOMPARE(shown.editor.text(), u"x"_s);
    }

    // Key and modifiers travel as one combined int, which the test splits again with
    // QKeyCombination. The expected selections count the inserted or removed markers.
    void formattingKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<TextRange>("expectedSelection");
        const int controlShift = static_cast<int>(Qt::ControlModifier | Qt::ShiftModifier);
        // Without a selection the command inserts two pairs of stars and puts the caret between
        // them: from 1 to 3 in "a****b".
        QTest::newRow("bold at a caret") << u"ab"_s << TextRange { 1, 0 }
                                         << (Qt::ControlModifier | Qt::Key_B).toCombined() << u"a****b"_s
                                         << TextRange { 3, 0 };
        QTest::newRow("bold on a selection")
            << u"say hi"_s << TextRange { 4, 2 } << (Qt::ControlModifier | Qt::Key_B).toCombined() << u"say **hi**"_s
            << TextRange { 6, 2 };
        // X11 reports the shifted character of the digit key.
        QTest::newRow("heading off, as X11 sends it")
            << u"# h"_s << TextRange { 3, 0 } << (controlShift | Qt::Key_Exclam) << u"h"_s << TextRange { 1, 0 };
        QTest::newRow("heading on") << u"h"_s << TextRange { 1, 0 } << (controlShift | Qt::Key_1) << u"# h"_s
                                    << TextRange { 3, 0 };
        QTest::newRow("bullet on") << u"h"_s << TextRange { 0, 0 } << (controlShift | Qt::Key_Asterisk) << u"- h"_s
                                   << TextRange { 2, 0 };
        // The command leaves text and selection alone here, and the test below also demands that
        // no undo step appears.
        QTest::newRow("bold on a heading does nothing")
            << u"# h"_s << TextRange { 2, 1 } << (Qt::ControlModifier | Qt::Key_B).toCombined() << u"# h"_s
            << TextRange { 2, 1 };
    }

    void formattingKeys()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(int, key);
        QFETCH(QString, expected);
        QFETCH(TextRange, expectedSelection);
        ShownMarkdownEditor shown(text, selection);
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        shown.key(combination.key(), combination.keyboardModifiers());
        QCOMPARE(shown.view().text(), expected);
        QCOMPARE(shown.view().selectedRange(), expectedSelection);
        // An undo step must exist exactly when the text changed, so a command without effect may
        // not leave an empty one behind.
        QCOMPARE(shown.view().canUndo(), expected != text);
    }

    // Adding the marker moves the caret from 2 to 4 and removing it moves it back, so the second
    // toggle also restores the place in the word.
    void bulletTogglesTwiceBackToTheStart()
    {
        ShownMarkdownEditor shown(u"item"_s, { 2, 0 });
        shown.key(Qt::Key_Asterisk, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(shown.view().text(), u"- item"_s);
        shown.key(Qt::Key_Asterisk, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(shown.view().text(), u"item"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 2, 0 }));
    }

    // One level is two spaces, so the caret moves from 7 to 9 along with its line.
    void tabIndentsAndOutdentsBullets()
    {
        ShownMarkdownEditor shown(u"- a\n- b"_s, { 7, 0 });
        shown.key(Qt::Key_Tab);
        QCOMPARE(shown.view().text(), u"- a\n  - b"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 9, 0 }));
        shown.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(shown.view().text(), u"- a\n- b"_s);

        // The first bullet has no item above it to nest under, so Tab must leave no change, no
        // undo step and no signal.
        ShownMarkdownEditor first(u"- a"_s, { 3, 0 });
        first.key(Qt::Key_Tab);
        QCOMPARE(first.view().text(), u"- a"_s);
        QVERIFY(!first.view().canUndo());
        QCOMPARE(first.spy.count(), 0);
    }

    // Tab and Shift+Tab move on to the controls around the editor wherever they would indent or outdent
    // nothing, and never type a tab; on a bullet they can move, they move it and keep the focus.
    void tabMovesOnUnlessItMovesABullet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // Names the control that has the focus afterwards: the field before, the editor itself or
        // the field after.
        QTest::addColumn<QString>("reached");
        QTest::addColumn<QString>("expected");
        // Typed as KeyboardModifiers because the bare enumerators have another type than the
        // column, and a row must match it exactly.
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        QTest::newRow("Tab on a plain line") << u"a"_s << 1 << none << u"after"_s << u"a"_s;
        QTest::newRow("Shift+Tab on a plain line") << u"a"_s << 1 << shift << u"before"_s << u"a"_s;
        QTest::newRow("Tab on a heading") << u"# h"_s << 3 << none << u"after"_s << u"# h"_s;
        QTest::newRow("Tab on the first bullet") << u"- a"_s << 3 << none << u"after"_s << u"- a"_s;
        QTest::newRow("Shift+Tab on a top bullet") << u"- a\n- b"_s << 7 << shift << u"before"_s << u"- a\n- b"_s;
        QTest::newRow("Tab on a second bullet") << u"- a\n- b"_s << 7 << none << u"editor"_s << u"- a\n  - b"_s;
        QTest::newRow("Shift+Tab on a nested bullet") << u"- a\n  - b"_s << 9 << shift << u"editor"_s << u"- a\n- b"_s;
    }

    void tabMovesOnUnlessItMovesABullet()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, reached);
        QFETCH(QString, expected);
        EditorBetweenFields around;
        auto *editor = new MarkownEditView(text, {}, &around.window);
        QVERIFY(around.show(*editor, *editor->textView(), caret));

        // Shift+Tab arrives here as Key_Tab with a modifier, while the indenting test sends
        // Key_Backtab.
        QTest::keyClick(editor->textView(), Qt::Key_Tab, modifiers);

        QCOMPARE(around.focused(), reached);
        QCOMPARE(editor->textView()->text(), expected);
    }

    // The second line starts at 4 with its text at 6, and the heading starts at 8 with its text at
    // 10. A caret set at a marker moves on to the text, and Left from 6 skips the marker to 3, the
    // end of the line above.
    void caretAndSelectionsStayOutOfMarkers()
    {
        ShownMarkdownEditor shown(u"- a\n- b\n# h"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 2, 0 }));
        shown.view().setSelectedRange({ 4, 0 });
        QCOMPARE(shown.view().selectedRange(), (TextRange { 6, 0 }));
        shown.key(Qt::Key_Left);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 3, 0 }));
        shown.key(Qt::Key_Right);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 6, 0 }));
        shown.key(Qt::Key_Down);
        // The exact column depends on glyph widths, so the test only demands a place behind the
        // heading's marker.
        QVERIFY(shown.view().selectedRange().location >= 10);
        // The range covers 5 to 9. Its start moves forward out of the bullet marker to 6, and its
        // end moves back out of the heading marker to 8, which leaves a length of 2.
        shown.view().setSelectedRange({ 5, 4 });
        QCOMPARE(shown.view().selectedRange(), (TextRange { 6, 2 }));

        // A click at the start of a bullet line puts the caret after its invisible marker.
        MarkownNSTextView &view = shown.view();
        QTextCursor secondLine(view.document());
        // A cursor made directly on the document can stand at the marker, which the view's own
        // selection does not allow; here it only serves to find the line's rectangle.
        secondLine.setPosition(4);
        const QRect line = view.cursorRect(secondLine);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(1, line.center().y()));
        QCOMPARE(view.selectedRange(), (TextRange { 6, 0 }));
    }

    // Select all has to reach from 0 to 23, including the heading marker at the start where a
    // caret may not stand. The copied text then contains the hidden markers too.
    void selectAllCopiesTheMarkdownSource()
    {
        ShownMarkdownEditor shown(u"# Title\n- **bold** item"_s);
        shown.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 0, 23 }));
        shown.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), u"# Title\n- **bold** item"_s);
        // Positions 10 to 18 hold "**bold**", right behind the bullet marker.
        shown.view().setSelectedRange({ 10, 8 });
        shown.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), u"**bold**"_s);

        // Pasting brings plain text in, normalised like typing.
        shown.view().setSelectedRange({ 23, 0 });
        QApplication::clipboard()->setText(u"\r\n* pasted"_s);
        shown.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(shown.editor.text(), u"# Title\n- **bold** item\n- pasted"_s);
    }

    void heightFollowsTheContent()
    {
        ShownMarkdownEditor shown(u"one line"_s);
        const QTextLine line = shown.view().document()->firstBlock().layout()->lineAt(0);
        // The height is a fixed 16 plus 1.18 times the natural line height, rounded up. A line of
        // 15 would give 16 + 17.7 = 33.7, so 34.
        const int expected = static_cast<int>(std::ceil(16 + line.height() * 1.18));
        QCOMPARE(shown.editor.heightForWidth(420), expected);
        // Without a value for the first argument the answer keeps the view's width of 420.
        QCOMPARE(MarkownEditorRepresentable::sizeThatFits(std::nullopt, shown.view()), QSize(420, expected));

        shown.editor.setText(u"one line\nand a second one"_s);
        QCOMPARE(shown.editor.heightForWidth(420), static_cast<int>(std::ceil(16 + 2 * line.height() * 1.18)));
        // A narrower width wraps the text into more lines.
        shown.editor.setText(QString(40, u'w') + u" "_s + QString(40, u'w'));
        QVERIFY(shown.editor.heightForWidth(200) > shown.editor.heightForWidth(2000));
    }

    void drawsBulletsSelectionBandAndPlaceholder_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Renders a window with a filled and an empty editor, then samples single pixels to see that
    // bullets and selection are really painted.
    void drawsBulletsSelectionBandAndPlaceholder()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 32, 40, 32);
        auto *editor = new MarkownEditView(
            u"# Weekly sync\nThe team agreed to **ship the beta on Friday**.\n- Dana drafts the announcement\n"
            "  - and sends it to **support** first\n- Lee checks the artefacts\n- "_s,
            u"Write a summary"_s, &screen);
        // Adding the editor to the layout makes it a child of the screen widget, which deletes it
        // at the end of the test.
        layout->addWidget(editor);
        auto *empty = new MarkownEditView({}, u"Write a summary"_s, &screen);
        layout->addWidget(empty);
        layout->addStretch();
        screen.setPalette(paletteFor(appearance));
        screen.resize(960, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The band is drawn in the active colours only once the window manager has made the window active.
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        editor->textView()->setFocus();
        // From the middle of the plain line into the second item: the first two dots stand on the band.
        editor->textView()->setSelectedRange({ 30, 70 });
        const QImage image = renderScreen(screen, appearance, u"markdown-editor"_s);
        QVERIFY(!image.isNull());
        const QColor background = colors.windowBackground;
        // Low limits are enough to tell drawn text from a blank area, and the one for the empty
        // editor is lower because it shows only its placeholder.
        const double share = drawnShare(image, background, editor->geometry());
        QVERIFY2(share > 0.02, qPrintable(u"the editor rendered blank: %1"_s.arg(share)));
        QVERIFY2(drawnShare(image, background, empty->geometry()) > 0.005, "the placeholder is missing");

        // The dot of the third item, which the selection does not reach, in the label colour.
        MarkownNSTextView *view = editor->textView();
        const QTextBlock third = view->document()->findBlockByNumber(4);
        const QTextLine line = third.layout()->lineAt(0);
        // The image shows the whole screen widget, so positions inside the viewport have to be
        // shifted by its origin.
        const QPoint origin = view->viewport()->mapTo(&screen, QPoint(0, 0));
        // The point is 20 pixels from the viewport's left edge. Vertically it is half the
        // stretched line height above the line's bottom, plus 2: for a line of 15 that is 15 -
        // 8.85 + 2 = 8.15 below its top.
        const QPointF dot(origin.x() + 31 - 6 - 5,
            origin.y() + third.layout()->position().y() + line.y() + line.height() - line.height() * 1.18 / 2 + 2);
        const QColor dotColor = image.pixelColor(dot.toPoint());
        // The absolute difference in lightness, on a scale up to 255, serves both appearances,
        // whether the dot is darker or lighter than the background.
        QVERIFY2(qAbs(dotColor.lightness() - background.lightness()) > 80,
            qPrintable(u"no dot at %1,%2"_s.arg(dot.x()).arg(dot.y())));

        // The first item's bullet is selected: a band in the selection colour stands behind its dot.
        const QTextBlock first = view->document()->findBlockByNumber(2);
        const QTextLine firstLine = first.layout()->lineAt(0);
        // This point lies 4 pixels to the left of the column sampled for the other dot and 2 below
        // the line's top, to meet the band and not the dot, since the colour is compared exactly.
        const QPoint band(
            origin.x() + 31 - 6 - 9, origin.y() + static_cast<int>(first.layout()->position().y() + firstLine.y() + 2));
        // Another test's window on the shared display can take the activation at any moment, and the band
        // is then drawn in the quieter selection colour: either one shows the band is there.
        const QRgb drawn = image.pixelColor(band).rgb();
        QVERIFY2(
            drawn == colors.selectedTextBackground.rgb() || drawn == colors.unemphasizedSelectedTextBackground.rgb(),
            qPrintable(u"no selection band behind the dot: %1"_s.arg(QColor(drawn).name())));
    }
};

KESTRELUNE_TEST_CLASS(MarkownEditViewTest)
#include "MarkownEditViewTest.moc"
