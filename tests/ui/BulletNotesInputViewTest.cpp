#include "ui/BulletNotesInputView.h"
#include "EditorBetweenFields.h"
#include "TextRangeTesting.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/BulletNotesFormatter.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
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

BulletNotesInputView::Options notesOptions(const QString &placeholder = u"Write notes"_s)
{
    BulletNotesInputView::Options options;
    options.placeholder = placeholder;
    options.fontSize = 14;
    options.verticalInset = 4;
    return options;
}

// An editor shown in a window with the focus, its caret placed.
struct ShownNotesEditor {
    explicit ShownNotesEditor(const QString &text, std::optional<TextRange> selection = std::nullopt,
        BulletNotesInputView::Options options = notesOptions())
        : editor(text, std::move(options))
        , spy(&editor, &BulletNotesInputView::textEdited)
    {
        editor.resize(420, 240);
        editor.show();
        editor.activateWindow();
        if (QTest::qWaitForWindowExposed(&editor)) {
            editor.textView()->setFocus();
        }
        if (selection) {
            editor.textView()->setSelectedRange(*selection);
        }
    }

    [[nodiscard]] BulletNotesNSTextView &view() const { return *editor.textView(); }
    [[nodiscard]] TextRange selection() const { return editor.textView()->selectedRange(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(editor.textView(), key, modifiers);
    }

    BulletNotesInputView editor;
    QSignalSpy spy;
};

bool isHiddenAt(const BulletNotesNSTextView &view, int position)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color().alpha() == 0;
}

} // namespace

class BulletNotesInputViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typingIntoAnEmptyEditorStartsAnItem()
    {
        ShownNotesEditor shown({});
        shown.key(Qt::Key_Return);
        QCOMPARE(shown.view().text(), QString());
        QCOMPARE(shown.spy.count(), 0);
        QVERIFY(!shown.view().canUndo());

        QTest::keyClicks(shown.editor.textView(), u" "_s);
        QCOMPARE(shown.view().text(), QString());
        QCOMPARE(shown.editor.text(), QString());

        QTest::keyClicks(shown.editor.textView(), u"x"_s);
        QCOMPARE(shown.view().text(), u"- x"_s);
        QCOMPARE(shown.editor.text(), u"- x"_s);
        QCOMPARE(shown.selection(), (TextRange { 3, 0 }));
        QVERIFY(isHiddenAt(shown.view(), 0));
        QVERIFY(!isHiddenAt(shown.view(), 2));
        QCOMPARE(shown.spy.count(), 1);
        QCOMPARE(shown.spy.last().first().toString(), u"- x"_s);
    }

    void pastingSplitsTheTextIntoItems()
    {
        ShownNotesEditor empty({});
        QApplication::clipboard()->setText(u"a\r\nb"_s);
        empty.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(empty.editor.text(), u"- a\n- b"_s);
        QCOMPARE(empty.selection(), (TextRange { 7, 0 }));

        ShownNotesEditor items(u"- one"_s, TextRange { 5, 0 });
        QApplication::clipboard()->setText(u"\n• two\n\tthree"_s);
        items.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(items.editor.text(), u"- one\n- two\n- three"_s);
        QCOMPARE(items.selection(), (TextRange { 19, 0 }));

        // Copying takes the items with their markers, as the notes are stored.
        items.key(Qt::Key_A, Qt::ControlModifier);
        items.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), u"- one\n- two\n- three"_s);
    }

    void theBindingIsKeptNormalized_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("other bullets and a tab") << u"  • a\n\tb"_s << u"- a\n- b"_s;
        QTest::newRow("plain text") << u"hello"_s << u"- hello"_s;
        QTest::newRow("only line breaks") << u"\n\n"_s << QString();
        QTest::newRow("windows line breaks") << u"a\r\nb"_s << u"- a\n- b"_s;
    }

    void theBindingIsKeptNormalized()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        ShownNotesEditor made(text);
        QCOMPARE(made.editor.text(), expected);
        QCOMPARE(made.view().text(), expected);

        // Set from outside, the text is shown normalised and written back once.
        ShownNotesEditor shown(u"- before"_s);
        shown.editor.setText(text);
        QCOMPARE(shown.view().text(), expected);
        QCOMPARE(shown.editor.text(), expected);
        QCOMPARE(shown.spy.count(), text == expected ? 0 : 1);
        // The echo leaves the view alone.
        shown.editor.setText(expected);
        QCOMPARE(shown.spy.count(), text == expected ? 0 : 1);
    }

    void returnStartsANewItem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        QTest::newRow("end of an item") << u"- abc"_s << 5 << u"- abc\n- "_s << 8;
        QTest::newRow("middle of an item") << u"- abcd"_s << 4 << u"- ab\n- cd"_s << 7;
        QTest::newRow("on a blank item") << u"- a\n- "_s << 6 << u"- a\n- \n- "_s << 9;
        QTest::newRow("blank items between stay") << u"- a\n- \n- b"_s << 3 << u"- a\n- \n- \n- b"_s << 6;
    }

    void returnStartsANewItem()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        ShownNotesEditor shown(text, TextRange { caret, 0 });
        shown.key(Qt::Key_Return);
        QCOMPARE(shown.view().text(), expected);
        QCOMPARE(shown.editor.text(), expected);
        QCOMPARE(shown.selection(), (TextRange { expectedCaret, 0 }));
        shown.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(shown.view().text(), text);
        QCOMPARE(shown.editor.text(), text);
    }

    void clearingEverythingLeavesTheEmptyText()
    {
        ShownNotesEditor shown(u"- a\n- b"_s, TextRange { 7, 0 }, notesOptions(u"Type your notes"_s));
        shown.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(shown.selection(), (TextRange { 0, 7 }));
        shown.key(Qt::Key_Return);
        QCOMPARE(shown.view().text(), QString());
        QCOMPARE(shown.editor.text(), QString());
        QCOMPARE(shown.selection(), (TextRange { 0, 0 }));

        shown.editor.setText(u"- a\n- b"_s);
        shown.key(Qt::Key_A, Qt::ControlModifier);
        shown.key(Qt::Key_Delete);
        QCOMPARE(shown.editor.text(), QString());
    }

    void backspaceJoinsAndRemovesItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        QTest::newRow("start of the first item") << u"- a\n- b"_s << TextRange { 2, 0 } << u"- a\n- b"_s << 2;
        QTest::newRow("start of the second item") << u"- a\n- b"_s << TextRange { 6, 0 } << u"- a b"_s << 3;
        QTest::newRow("blank second item") << u"- a\n- "_s << TextRange { 6, 0 } << u"- a"_s << 3;
        QTest::newRow("last item of one space") << u"- a\n-  "_s << TextRange { 7, 0 } << u"- a"_s << 3;
        QTest::newRow("item into a blank first item") << u"- \n- b"_s << TextRange { 5, 0 } << u"- b"_s << 2;
        QTest::newRow("a character") << u"- ab"_s << TextRange { 4, 0 } << u"- a"_s << 3;
        QTest::newRow("the last character") << u"- a"_s << TextRange { 3, 0 } << QString() << 0;
        // The caret stays on its line although the items before it are blank.
        QTest::newRow("selection after blank items") << u"- \n- bc"_s << TextRange { 5, 1 } << u"- \n- c"_s << 5;
    }

    void backspaceJoinsAndRemovesItems()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        ShownNotesEditor shown(text, selection);
        shown.key(Qt::Key_Backspace);
        QCOMPARE(shown.view().text(), expected);
        QCOMPARE(shown.editor.text(), expected);
        QCOMPARE(shown.selection(), (TextRange { expectedCaret, 0 }));
        if (expected != text) {
            shown.key(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(shown.view().text(), text);
            shown.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(shown.editor.text(), expected);
        } else {
            QVERIFY(!shown.view().canUndo());
        }
    }

    void theCaretNeverStopsInAMarker()
    {
        ShownNotesEditor shown(u"- a\n- b\n- \n- c"_s);
        // Made with the caret at the end.
        QCOMPARE(shown.selection(), (TextRange { 14, 0 }));
        shown.view().setSelectedRange({ 0, 0 });
        QCOMPARE(shown.selection(), (TextRange { 2, 0 }));
        shown.view().setSelectedRange({ 5, 0 });
        QCOMPARE(shown.selection(), (TextRange { 6, 0 }));
        shown.key(Qt::Key_Left);
        QCOMPARE(shown.selection(), (TextRange { 3, 0 }));
        shown.key(Qt::Key_Right);
        QCOMPARE(shown.selection(), (TextRange { 6, 0 }));
        // Left from an item after a blank one stops after the blank item's marker.
        shown.view().setSelectedRange({ 13, 0 });
        shown.key(Qt::Key_Left);
        QCOMPARE(shown.selection(), (TextRange { 10, 0 }));
        // A selection ending inside a marker ends before it; one starting in it starts after it.
        shown.view().setSelectedRange({ 1, 4 });
        QCOMPARE(shown.selection(), (TextRange { 2, 2 }));
        shown.view().setSelectedRange({ 4, 1 });
        QCOMPARE(shown.selection(), (TextRange { 6, 0 }));
        QVERIFY(shown.view().selectionOutsideMarkers({ 0, 14 }) == (TextRange { 2, 12 }));
        // Select-all takes the whole text, the first marker included.
        shown.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(shown.selection(), (TextRange { 0, 14 }));

        // A click left of a dot puts the caret after that item's marker.
        BulletNotesNSTextView &view = shown.view();
        QTextCursor secondLine(view.document());
        secondLine.setPosition(4);
        const QRect line = view.cursorRect(secondLine);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, line.center().y()));
        QCOMPARE(view.selectedRange(), (TextRange { 6, 0 }));
    }

    void aReadOnlyEditorOnlySelects()
    {
        BulletNotesInputView::Options options = notesOptions();
        options.isEditable = false;
        ShownNotesEditor shown(u"- a\n- b"_s, TextRange { 6, 0 }, options);
        shown.key(Qt::Key_Backspace);
        shown.key(Qt::Key_Return);
        QTest::keyClicks(shown.editor.textView(), u"x"_s);
        QCOMPARE(shown.view().text(), u"- a\n- b"_s);
        QCOMPARE(shown.spy.count(), 0);
        QVERIFY(!shown.view().canUndo());
        shown.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(shown.selection(), (TextRange { 0, 7 }));
    }

    // A list field takes no tab: Tab and Shift+Tab move on to the controls around it and leave the items
    // as they were.
    void tabMovesOnAndLeavesTheItems_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("reached");
        QTest::newRow("Tab") << Qt::KeyboardModifiers(Qt::NoModifier) << u"after"_s;
        QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"before"_s;
    }

    void tabMovesOnAndLeavesTheItems()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, reached);
        EditorBetweenFields around;
        auto *editor = new BulletNotesInputView(u"- call the garage"_s, notesOptions(), &around.window);
        QSignalSpy edits(editor, &BulletNotesInputView::textEdited);
        QVERIFY(around.show(*editor, *editor->textView(), 8));

        QTest::keyClick(editor->textView(), Qt::Key_Tab, modifiers);

        QCOMPARE(around.focused(), reached);
        QCOMPARE(editor->text(), u"- call the garage"_s);
        QVERIFY(!editor->textView()->text().contains(u'\t'));
        QCOMPARE(edits.count(), 0);
    }

    void autoFocusTakesTheKeyboardOnlyWhenEditable_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::newRow("editable") << true;
        QTest::newRow("read-only") << false;
    }

    void autoFocusTakesTheKeyboardOnlyWhenEditable()
    {
        QFETCH(bool, editable);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QLineEdit(&window);
        layout->addWidget(other);
        BulletNotesInputView::Options options = notesOptions();
        options.autoFocus = true;
        options.isEditable = editable;
        auto *editor = new BulletNotesInputView(u"- a"_s, options, &window);
        layout->addWidget(editor);
        other->setFocus();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (editable) {
            QTRY_VERIFY(editor->textView()->hasFocus());
        } else {
            QCoreApplication::processEvents();
            QVERIFY(!editor->textView()->hasFocus());
        }
    }

    void heightFollowsTheContentWithinItsLimits()
    {
        BulletNotesInputView::Options options = notesOptions();
        options.fontSize = 20;
        options.verticalInset = 0;
        BulletNotesInputView empty({}, options);
        empty.resize(300, 10);
        // An empty editor is never lower than one line of the font.
        QVERIFY(empty.heightForWidth(300) >= static_cast<int>(std::ceil(20 * 1.18)));
        options.minHeight = 90;
        empty.setOptions(options);
        QCOMPARE(empty.heightForWidth(300), 90);
        QCOMPARE(empty.minimumHeight(), 90);

        BulletNotesInputView::Options limited = notesOptions();
        limited.maxHeight = 200;
        QStringList lines;
        for (int index = 0; index < 6; ++index) {
            lines.append(u"- item %1"_s.arg(index));
        }
        BulletNotesInputView notes(lines.join(u'\n'), limited);
        notes.resize(300, notes.heightForWidth(300));
        notes.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notes));
        QVERIFY(notes.heightForWidth(300) < 200);
        QCOMPARE(notes.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        for (int index = 6; index < 40; ++index) {
            lines.append(u"- item %1"_s.arg(index));
        }
        notes.setText(lines.join(u'\n'));
        QCOMPARE(notes.heightForWidth(300), 200);
        QCOMPARE(notes.maximumHeight(), 200);
        notes.resize(300, 200);
        QTRY_COMPARE(notes.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(notes.textView()->verticalScrollBar()->maximum() > 0);

        // Back under the limit, the scroller goes.
        notes.setText(u"- one"_s);
        QCOMPARE(notes.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void valuesDifferingOnlyInColourAreEqual()
    {
        BulletNotesInputView::Options first = notesOptions();
        BulletNotesInputView::Options second = first;
        second.foregroundColor = ColorResource(u"red"_s, Qt::red, Qt::red);
        second.placeholderColor = ColorResource(u"blue"_s, Qt::blue, Qt::blue);
        QVERIFY(first == second);
        second.maxHeight = 10;
        QVERIFY(!(first == second));
    }

    void changedLooksRestyleTheShownText()
    {
        ShownNotesEditor shown(u"- a"_s);
        BulletNotesInputView::Options options = shown.editor.options();
        options.fontSize = 22;
        options.foregroundColor = ColorResource(u"red"_s, Qt::red, Qt::red);
        options.verticalInset = 12;
        shown.editor.setOptions(options);
        QTextCursor cursor(shown.view().document());
        cursor.setPosition(3);
        QCOMPARE(cursor.charFormat().font().pixelSize(), 22);
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::red));
        // None of it is an edit: nothing to undo, nothing written back.
        QCoreApplication::processEvents();
        QVERIFY(!shown.view().canUndo());
        QCOMPARE(shown.spy.count(), 0);
    }

    void drawsDotsPlaceholderAndSelection_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void drawsDotsPlaceholderAndSelection()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 32, 40, 32);
        layout->setSpacing(24);
        BulletNotesInputView::Options options = notesOptions(u"Take notes during the meeting"_s);
        options.maxHeight = 260;
        options.lineSpacing = 8;
        auto *editor = new BulletNotesInputView(
            u"- Dana drafts the announcement for the customers and sends it to support first, before it goes out "
            "on Friday together with the release notes and the updated pricing page\n- Lee checks the release artefacts\n- \n- Follow up on the open questions from the call"_s,
            options, &screen);
        layout->addWidget(editor);
        auto *empty = new BulletNotesInputView({}, options, &screen);
        layout->addWidget(empty);
        layout->addStretch();
        screen.setPalette(paletteFor(appearance));
        screen.resize(960, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.activateWindow();
        editor->textView()->setFocus();
        const QImage image = renderScreen(screen, appearance, u"bullet-notes"_s);
        QVERIFY(!image.isNull());
        const QColor background = colors.windowBackground;
        const double share = drawnShare(image, background, editor->geometry());
        QVERIFY2(share > 0.02, qPrintable(u"the editor rendered blank: %1"_s.arg(share)));

        // A dot stands left of every item, the blank one included; the markers are not drawn.
        BulletNotesNSTextView *view = editor->textView();
        const QPoint origin = view->viewport()->mapTo(&screen, QPoint(0, 0));
        const auto dotAt = [&](int blockNumber) {
            const QTextBlock block = view->document()->findBlockByNumber(blockNumber);
            const QTextLine line = block.layout()->lineAt(0);
            return QPoint(origin.x() + 5,
                static_cast<int>(std::lround(origin.y() + block.layout()->position().y() + line.y() + line.height()
                    - line.height() * 1.18 / 2 + 2)));
        };
        for (int block = 0; block < 4; ++block) {
            const QColor dot = image.pixelColor(dotAt(block));
            QVERIFY2(qAbs(dot.lightness() - background.lightness()) > 80,
                qPrintable(u"no dot on item %1 at %2,%3"_s.arg(block).arg(dotAt(block).x()).arg(dotAt(block).y())));
        }
        const QRect markerArea(origin.x() + 9, dotAt(1).y() - 6, 5, 10);
        QCOMPARE(drawnShare(image, background, markerArea), 0.0);

        // The empty editor shows its dot and placeholder.
        QVERIFY2(drawnShare(image, background, empty->geometry()) > 0.005, "the placeholder is missing");
        const QPoint emptyOrigin = empty->textView()->viewport()->mapTo(&screen, QPoint(0, 0));
        const QTextLine firstLine = empty->textView()->document()->firstBlock().layout()->lineAt(0);
        const QPoint placeholderDot(emptyOrigin.x() + 5,
            static_cast<int>(
                std::lround(emptyOrigin.y() + 4 + firstLine.height() - (firstLine.height() * 1.18) / 2 + 2)));
        QVERIFY2(
            qAbs(image.pixelColor(placeholderDot).lightness() - background.lightness()) > 40, "no placeholder dot");

        // Select-all puts every dot on the selection band, the first one included.
        editor->textView()->selectAllText();
        const QImage selected = renderScreen(screen, appearance, u"bullet-notes-selected"_s);
        const QPoint band(dotAt(0).x() - 3, dotAt(0).y() - 4);
        // The band is the emphasised selection colour only while the editor has the active window's focus.
        const bool emphasized = editor->textView()->hasFocus() && editor->textView()->isActiveWindow();
        QCOMPARE(selected.pixelColor(band).rgb(),
            (emphasized ? colors.selectedTextBackground : colors.unemphasizedSelectedTextBackground).rgb());
        QCOMPARE(selected.pixelColor(dotAt(0)).rgb(), colors.selectedText.rgb());
    }
};

KESTRELUNE_TEST_CLASS(BulletNotesInputViewTest)
#include "BulletNotesInputViewTest.moc"
