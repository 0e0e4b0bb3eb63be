/*
 * Types into a PlainTextEditView and checks its text, caret, undo steps, focus, height and
 * drawing. Text takes two paths through the editor: keys sent to the inner text view change the
 * text and emit textEdited with the whole of it, while setText() from outside changes it without
 * that signal. A QSignalSpy on textEdited tells the two apart in several tests. Expected heights
 * and colours are worked out here from the laid-out lines and the semantic colours, then compared
 * with what the editor reports or draws.
 */
#include "ui/PlainTextEditView.h"
#include "EditorBetweenFields.h"
#include "TextRangeTesting.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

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

// An editor shown in a window with the focus.
struct ShownPlainEditor {
    explicit ShownPlainEditor(const QString &text, const QString &placeholder = {})
        : editor(text, placeholder)
        , spy(&editor, &PlainTextEditView::textEdited)
    {
        editor.resize(420, 240);
        editor.show();
        editor.activateWindow();
        if (QTest::qWaitForWindowExposed(&editor)) {
            // Focus is asked for once the window is on the screen; if it never gets there, the
            // editor is left without it.
            editor.textView()->setFocus();
        }
    }

    [[nodiscard]] PlainNSTextView &view() const { return *editor.textView(); }

    // Must stay above the spy: members are built in this order and destroyed in reverse, so the
    // spy never outlives the editor it listens to.
    PlainTextEditView editor;
    QSignalSpy spy;
};

QTextCharFormat formatAt(const PlainNSTextView &view, int position)
{
    QTextCursor cursor(view.document());
    // QTextCursor::charFormat() describes the character before the cursor, so the cursor goes one
    // further: position 0 is read from 1. The position must therefore name an existing character,
    // not the end of the text.
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

} // namespace

class PlainTextEditViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typingWritesTheBindingStyledAlike()
    {
        ShownPlainEditor shown(u"Speaker one said"_s);
        QCOMPARE(shown.view().selectedRange(), (TextRange { 0, 0 }));
        // The first sixteen positions hold the given text, so 16 puts the caret at its end; the
        // editor starts with it at 0.
        shown.view().setSelectedRange({ 16, 0 });
        QTest::keyClicks(shown.editor.textView(), u" hi"_s);
        QTest::keyClick(shown.editor.textView(), Qt::Key_Return);
        QTest::keyClicks(shown.editor.textView(), u"ok"_s);
        QCOMPARE(shown.editor.text(), u"Speaker one said hi\nok"_s);
        QCOMPARE(shown.spy.last().first().toString(), u"Speaker one said hi\nok"_s);
        // One character from each part: 0 is in the original text, 17 is the "h" of the first
        // typed run (16 is the space) and 21 is the "k" after the line break at 19.
        for (const int position : { 0, 17, 21 }) {
            const QTextCharFormat format = formatAt(shown.view(), position);
            QCOMPARE(format.font().pixelSize(), 15);
            QCOMPARE(format.foreground().color(), SemanticColors::of(shown.view()).label);
        }
        // The typed run, the line break and the second run are one step each.
        shown.view().undoEdit();
        shown.view().undoEdit();
        shown.view().undoEdit();
        QCOMPARE(shown.editor.text(), u"Speaker one said"_s);
    }

    void aNewTextFromOutsideKeepsTheCaret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("expected");
        // The caret stays at 6 or moves to the end of the new text, whichever comes first: 12
        // characters leave it at 6, 3 characters pull it back to 3, and none to 0.
        QTest::newRow("longer text") << u"abcdefghijkl"_s << TextRange { 6, 0 };
        QTest::newRow("shorter text") << u"abc"_s << TextRange { 3, 0 };
        QTest::newRow("empty text") << QString() << TextRange { 0, 0 };
    }

    void aNewTextFromOutsideKeepsTheCaret()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, expected);
        ShownPlainEditor shown(u"abcdefgh"_s);
        shown.view().setSelectedRange({ 6, 0 });
        shown.editor.setText(text);
        QCOMPARE(shown.view().text(), text);
        QCOMPARE(shown.view().selectedRange(), expected);
        // A text set from outside is not an edit. If it were reported as one, an owner that passes
        // edits back through setText() would answer its own change.
        QCOMPARE(shown.spy.count(), 0);
        QCOMPARE(shown.editor.text(), text);
    }

    void aReadOnlyEditorOnlySelects()
    {
        ShownPlainEditor shown(u"transcript"_s);
        shown.editor.setEditable(false);
        // Puts the caret after the tenth and last letter, so that Backspace would have something
        // to delete if the editor let it.
        shown.view().setSelectedRange({ 10, 0 });
        QTest::keyClick(shown.editor.textView(), Qt::Key_Backspace);
        QTest::keyClick(shown.editor.textView(), Qt::Key_Return);
        QTest::keyClicks(shown.editor.textView(), u"x"_s);
        QCOMPARE(shown.view().text(), u"transcript"_s);
        QCOMPARE(shown.spy.count(), 0);
        // Also rules out an edit that was made and taken back, which comparing the text alone
        // would miss.
        QVERIFY(!shown.view().canUndo());
    }

    // Tab and Shift+Tab move on to the controls around the transcript and type no tab into it.
    void tabMovesOnAndTypesNoTab_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("reached");
        QTest::newRow("Tab") << Qt::KeyboardModifiers(Qt::NoModifier) << u"after"_s;
        QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"before"_s;
    }

    void tabMovesOnAndTypesNoTab()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, reached);
        EditorBetweenFields around;
        auto *editor = new PlainTextEditView(u"We agreed to ship."_s, {}, &around.window);
        QSignalSpy edits(editor, &PlainTextEditView::textEdited);
        QVERIFY(around.show(*editor, *editor->textView(), 9));

        // The key goes straight to the text view, so it is the editor that has to pass the focus
        // on in the right direction.
        QTest::keyClick(editor->textView(), Qt::Key_Tab, modifiers);

        QCOMPARE(around.focused(), reached);
        QCOMPARE(editor->textView()->text(), u"We agreed to ship."_s);
        QCOMPARE(edits.count(), 0);
    }

    void heightIsTheTextsPlusTheInsets_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 120;
        QTest::newRow("default") << 420;
        QTest::newRow("wide") << 2000;
    }

    void heightIsTheTextsPlusTheInsets()
    {
        QFETCH(int, width);
        ShownPlainEditor shown(u"The meeting started with a review of the open items, then moved on to the plans for "
                               "the release.\nSecond paragraph."_s);
        QTextDocument *document = shown.view().document();
        // Measuring at another width lays the shown document out again. The old width is put back
        // before the editor is asked, so that its answer cannot lean on the layout made here.
        const qreal shownWidth = document->textWidth();
        document->setTextWidth(width);
        double lines = 0;
        for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
            for (int index = 0; index < block.layout()->lineCount(); ++index) {
                // Each wrapped line counts 1.18 times its laid-out height, and the insets add 16
                // in total. Three lines of 18 would give 63.72 + 16 = 79.72, rounded up to 80 so
                // that the last line is not cut.
                lines += block.layout()->lineAt(index).height() * 1.18;
            }
        }
        document->setTextWidth(shownWidth);
        QCOMPARE(PlainTextEditorRepresentable::sizeThatFits(width, shown.view()),
            QSize(width, static_cast<int>(std::ceil(lines + 16))));
        QCOMPARE(shown.editor.heightForWidth(width), static_cast<int>(std::ceil(lines + 16)));
    }

    void aNewColourRestylesTheShownText()
    {
        ShownPlainEditor shown(u"abc"_s);
        shown.editor.setForegroundColor(ColorResource(u"red"_s, Qt::red, Qt::red));
        QCOMPARE(formatAt(shown.view(), 1).foreground().color(), QColor(Qt::red));
        QCOMPARE(shown.spy.count(), 0);
        shown.view().setSelectedRange({ 3, 0 });
        // Typed after the change, "d" lands at index 3 and must be red as well: the colour has to
        // reach the format for new text, not just the characters already there.
        QTest::keyClicks(shown.editor.textView(), u"d"_s);
        QCOMPARE(formatAt(shown.view(), 3).foreground().color(), QColor(Qt::red));
    }

    void drawsTextAndPlaceholder_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void drawsTextAndPlaceholder()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 32, 40, 32);
        layout->setSpacing(24);
        auto *editor = new PlainTextEditView(
            u"Speaker 1: Thanks for joining. Today we go through the release plan, the open questions from the "
            "customers and who follows up on what.\nSpeaker 2: I can take the announcement and send it to support "
            "first."_s,
            u"Transcript"_s, &screen);
        layout->addWidget(editor);
        auto *empty = new PlainTextEditView({}, u"Add the transcript of this note"_s, &screen);
        layout->addWidget(empty);
        // Takes up the spare height, so both editors stay at the top of the screen at their own
        // height.
        layout->addStretch();
        const QImage image = renderScreen(screen, appearance, u"plain-text-editor"_s);
        QVERIFY(!image.isNull());
        const QColor background = colors.windowBackground;
        // The editor's geometry is used directly as picture coordinates, which holds while one
        // logical pixel is one picture pixel.
        const double share = drawnShare(image, background, editor->geometry());
        QVERIFY2(share > 0.02, qPrintable(u"the editor rendered blank: %1"_s.arg(share)));

        // The placeholder stands 8 below the top, in the secondary label colour.
        const QRect placeholder = empty->geometry();
        QVERIFY2(drawnShare(image, background, placeholder) > 0.005, "the placeholder is missing");
        // Exactly 0.0, so not even a faint edge pixel may fall in the top 8 rows. An inset that is
        // too small fails here.
        QCOMPARE(drawnShare(image, background, QRect(placeholder.topLeft(), QSize(placeholder.width(), 8))), 0.0);
        // Holds the pixel whose lightness is farthest from the background, in either direction. In
        // the dark appearance that is the lightest one, despite the name. Starting from the
        // background itself makes the first difference 0.
        QColor darkest = background;
        for (int y = placeholder.top(); y < placeholder.top() + 30; ++y) {
            for (int x = placeholder.left(); x < placeholder.left() + 200; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (qAbs(pixel.lightness() - background.lightness())
                    > qAbs(darkest.lightness() - background.lightness())) {
                    darkest = pixel;
                }
            }
        }
        const QColor secondary = colors.secondaryLabel;
        // The secondary colour may be translucent, so it is blended with the background by its
        // alpha. Black at alpha 0.5 over white, for instance, would give 127.
        const int expected = static_cast<int>(
            secondary.lightness() * secondary.alphaF() + background.lightness() * (1 - secondary.alphaF()));
        // Thin, smoothed strokes may not reach the full colour in any pixel, hence a tolerance
        // instead of an exact match.
        QVERIFY2(qAbs(darkest.lightness() - expected) < 24,
            qPrintable(u"placeholder drawn at lightness %1, not %2"_s.arg(darkest.lightness()).arg(expected)));

        // Typing the first character hides the placeholder.
        empty->textView()->setFocus();
        QTest::keyClicks(empty->textView(), u"x"_s);
        QCOMPARE(empty->text(), u"x"_s);
    }
};

// The classes with Q_OBJECT are defined in this source file, so their generated moc code has to be
// included here, after the definitions.
KESTRELUNE_TEST_CLASS(PlainTextEditViewTest)
#include "PlainTextEditViewTest.moc"
