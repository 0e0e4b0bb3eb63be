/*
 * Types into the Ask AI composer and checks submitting, growth by lines, pasting, focus and
 * rendering. ShownComposer supplies a shown window with the focus in the text view, a submission
 * counter and a spy on textEdited; tests that need another window, style or focus order build the
 * composer themselves. Text flows two ways, and the tests keep them apart: typing has to emit
 * textEdited with the whole text, while setText from the owner must not. Heights are checked
 * through heightForWidth against the limits of the composer's style.
 */
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/OverlayScrollerScrollView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// Lets the modifiers travel through the test table, which stores its cells as QVariant. It has to
// stand outside any namespace and before the first column or fetch of this type.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// A composer at the top of a window whose layout gives it the height it asks for, with the focus
// and its submissions counted.
struct ShownComposer {
    // The composer is allocated with the window as its parent, so the window deletes it and the
    // reference needs no cleanup. The spy is attached before any text is entered and therefore
    // sees the first edit. If the window is not exposed, the focus step is skipped.
    explicit ShownComposer(bool withSubmit = true)
        : composer(*new AskAIComposerNativeTextView(&window))
        , spy(&composer, &AskAIComposerNativeTextView::textEdited)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&composer);
        layout->addStretch(1);
        composer.setPlaceholder(u"Ask anything"_s);
        // Without this call the composer has no submit action at all, which differs from having
        // one that does nothing.
        if (withSubmit) {
            composer.setOnSubmit([this] { ++submissions; });
        }
        window.resize(360, 240);
        window.show();
        if (QTest::qWaitForWindowExposed(&window)) {
            window.activateWindow();
            composer.textView()->setFocus();
            QTRY_VERIFY(composer.textView()->hasFocus());
        }
    }

    [[nodiscard]] AskAIComposerNSTextView *view() const { return composer.textView(); }

    // Must stay the first field: fields are initialised in declaration order and the composer
    // needs its parent. On destruction the spy goes first and the window, with the composer, last.
    QWidget window;
    AskAIComposerNativeTextView &composer;
    QSignalSpy spy;
    int submissions = 0;
};

QString linesOf(int count)
{
    QStringList lines;
    for (int index = 1; index <= count; ++index) {
        lines.append(u"line %1"_s.arg(index));
    }
    return lines.join(u'\n');
}

} // namespace

class AskAIComposerNativeTextViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Shift alone decides: with it the key breaks the line, even together with Alt or the keypad;
    // without it the key submits. The key is stored as an int and cast back in the test.
    void returnKeysSubmitOrBreakTheLine_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("submits");
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << true;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Shift+keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier) << false;
        QTest::newRow("Shift+Alt+Return")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier) << false;
    }

    // The question mark typed after the key shows where the caret ended up: on the same line after
    // a submission, on a second line after a break. It also shows that submitting leaves the text
    // in place, as clearing it is up to the owner.
    void returnKeysSubmitOrBreakTheLine()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, submits);
        ShownComposer shown;
        QTest::keyClicks(shown.view(), u"What did we decide"_s);
        QTest::keyClick(shown.view(), static_cast<Qt::Key>(key), modifiers);
        QTest::keyClicks(shown.view(), u"?"_s);
        QCOMPARE(shown.submissions, submits ? 1 : 0);
        QCOMPARE(shown.composer.text(), submits ? u"What did we decide?"_s : u"What did we decide\n?"_s);
        // The signal carries the whole text, not just the last change.
        QCOMPARE(shown.spy.last().first().toString(), shown.composer.text());
    }

    // Return is swallowed even with nothing to submit to: no break enters the text, and the caret
    // stays behind the fifth letter with nothing selected.
    void returnWithoutSubmitActionDoesNothing()
    {
        ShownComposer shown(false);
        QTest::keyClicks(shown.view(), u"Hello"_s);
        QTest::keyClick(shown.view(), Qt::Key_Return);
        QCOMPARE(shown.composer.text(), u"Hello"_s);
        QCOMPARE(shown.view()->selectedRange(), (TextRange { 5, 0 }));
    }

    void growsToSixLinesThenScrolls()
    {
        ShownComposer shown;
        const AskAIComposerStyle &style = shown.composer.style();
        // Rounding comes after multiplying. With a line height of 19.2 the limits would be 20 and
        // 116 (115.2 rounded up), not 120.
        QCOMPARE(style.minimumHeight(), static_cast<int>(std::ceil(style.lineHeight())));
        QCOMPARE(style.maximumHeight(), static_cast<int>(std::ceil(6 * style.lineHeight())));
        QCOMPARE(shown.composer.heightForWidth(360), style.minimumHeight());

        int previous = style.minimumHeight();
        // Lines two to six each have to add height without passing the maximum, and no scroll
        // indicators may show yet.
        for (int line = 2; line <= 6; ++line) {
            QTest::keyClick(shown.view(), Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(shown.view(), u"x"_s);
            const int height = shown.composer.heightForWidth(360);
            QVERIFY2(height > previous, qPrintable(u"line %1: %2"_s.arg(line).arg(height)));
            QVERIFY(height <= style.maximumHeight());
            QVERIFY(!shown.composer.scrollView()->showsIndicators());
            previous = height;
        }
        QTest::keyClick(shown.view(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(shown.view(), u"seventh"_s);
        QCOMPARE(shown.composer.heightForWidth(360), style.maximumHeight());
        QVERIFY(shown.composer.scrollView()->showsIndicators());
        // heightForWidth gives the height asked for at once, while the layout applies it in a
        // later pass, hence the retry.
        QTRY_COMPARE(shown.composer.height(), style.maximumHeight());
        // The caret's line stays in sight at the bottom.
        QVERIFY(shown.composer.scrollView()->verticalScrollBar()->value() > 0);

        // Deleting the seventh line makes everything fit again.
        for (int index = 0; index < 8; ++index) {
            // Eight presses: seven for the letters of "seventh" and one for the line break before
            // them.
            QTest::keyClick(shown.view(), Qt::Key_Backspace);
        }
        QVERIFY(!shown.composer.scrollView()->showsIndicators());
        QVERIFY(shown.composer.heightForWidth(360) <= style.maximumHeight());
    }

    // Needs no window, since the height is computed from text, width and style. Ten lines are cut
    // to the four allowed and one line falls back to the minimum; the last check makes sure these
    // limits differ from the default style's.
    void smallerStyleKeepsItsOwnLimits()
    {
        AskAIComposerStyle style;
        style.fontSize = 13;
        style.maxVisibleLines = 4;
        AskAIComposerNativeTextView composer;
        composer.setStyle(style);
        composer.setText(linesOf(10));
        composer.resize(300, 40);
        QCOMPARE(composer.heightForWidth(300), style.maximumHeight());
        composer.setText(u"one"_s);
        QCOMPARE(composer.heightForWidth(300), style.minimumHeight());
        QVERIFY(style.maximumHeight() < AskAIComposerStyle::defaultStyle().maximumHeight());
    }

    void clearingFromOutsideEmptiesWithoutWritingBack()
    {
        ShownComposer shown;
        QTest::keyClicks(shown.view(), u"Summarise my week"_s);
        // Counted after the typing, so the comparisons below isolate what setText does. If it
        // emitted textEdited, an owner that stores each edit and sets it again would be answered
        // by its own change.
        const auto edits = shown.spy.count();
        shown.composer.setText({});
        QCOMPARE(shown.view()->text(), QString());
        QCOMPARE(shown.view()->selectedRange(), (TextRange { 0, 0 }));
        QCOMPARE(shown.spy.count(), edits);
        shown.composer.setText(u"Again"_s);
        // Text set from outside puts the caret at its end, here behind the five letters of
        // "Again".
        QCOMPARE(shown.view()->selectedRange(), (TextRange { 5, 0 }));
        QCOMPARE(shown.spy.count(), edits);
    }

    void pastedStyledTextTakesTheComposerLook()
    {
        ShownComposer shown;
        auto *data = new QMimeData;
        // The clipboard offers the same words styled and plain. The styling is far from the
        // composer's own, so any of it that got through would show in the checks below.
        data->setHtml(u"<b style=\"font-size:30px;color:red\">Bold</b> text"_s);
        data->setText(u"Bold text"_s);
        // The clipboard takes ownership of the data, so it must not be deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keyClick(shown.view(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(shown.composer.text(), u"Bold text"_s);
        QTextCursor cursor(shown.view()->document());
        // A cursor's charFormat() describes the character before it, so position 1 reads the "B",
        // which is bold, red and large in the HTML.
        cursor.setPosition(1);
        QCOMPARE(cursor.charFormat().font().pixelSize(), 16);
        QCOMPARE(cursor.charFormat().font().bold(), false);
        QCOMPARE(cursor.charFormat().foreground().color(), SemanticColors::of(*shown.view()).label);
    }

    // Follows the focus in both directions: the owner asks for it, the user leaves the field, the
    // user clicks into it, and finally the owner sends false.
    void focusFlowsBothWays()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QLineEdit(&window);
        auto *composer = new AskAIComposerNativeTextView(&window);
        layout->addWidget(other);
        layout->addWidget(composer);
        QSignalSpy focused(composer, &AskAIComposerNativeTextView::focusedChanged);
        window.resize(360, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());

        // The request is carried out later, not inside the call, which the next line pins down. A
        // caller must not count on having the focus straight afterwards.
        composer->setFocused(true);
        QVERIFY(!composer->textView()->hasFocus());
        QTRY_VERIFY(composer->textView()->hasFocus());

        // Leaving the field reports false.
        other->setFocus();
        QTRY_VERIFY(!focused.isEmpty());
        QCOMPARE(focused.last().first().toBool(), false);
        QCOMPARE(composer->isFocused(), false);

        QTest::mouseClick(composer->textView()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QTRY_VERIFY(composer->isFocused());
        QCOMPARE(focused.last().first().toBool(), true);
        QVERIFY(composer->textView()->hasFocus());

        // The owner's false takes nothing away.
        composer->setFocused(false);
        // Since focus requests are deferred, an immediate check would pass even if the focus were
        // about to go. The wait gives such a change time to happen.
        QTest::qWait(20);
        QVERIFY(composer->textView()->hasFocus());
    }

    // A request made before the composer is shown has to be kept and carried out on showing. The
    // flag is checked apart from the focus itself, which also depends on the window being
    // activated.
    void asksForFocusOnceWhenFirstShown()
    {
        AskAIComposerNativeTextView composer;
        composer.setFocused(true);
        QVERIFY(!composer.textView()->didRequestInitialFocus);
        composer.resize(300, 40);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.activateWindow();
        QVERIFY(composer.textView()->didRequestInitialFocus);
        QTRY_VERIFY(composer.textView()->hasFocus());
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void renders()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        // Nine lines exceed the default limit of six, so the last picture shows the composer while
        // it scrolls.
        for (const auto &[name, text] : { std::pair { u"empty"_s, QString() },
                 std::pair { u"typed"_s, u"What were the action items from Monday’s planning meeting?"_s },
                 std::pair { u"overflowing"_s, linesOf(9) } }) {
            QWidget host;
            host.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&host);
            layout->setContentsMargins(24, 24, 24, 24);
            auto *composer = new AskAIComposerNativeTextView(&host);
            composer->setPlaceholder(u"Ask anything"_s);
            composer->setText(text);
            layout->addWidget(composer);
            layout->addStretch(1);
            const QImage image = renderScreen(host, appearance, u"askai-composer-"_s + name, QSize(420, 200));
            QVERIFY(!image.isNull());
            // Measured within the composer's own area. Even the placeholder alone has to draw more
            // than 2 %, and a failure reports the state with its share.
            const double share = drawnShare(image, colors.windowBackground, composer->geometry());
            QVERIFY2(share > 0.02, qPrintable(u"%1: %2"_s.arg(name).arg(share)));
        }
    }
};

// The tests depend on keyboard focus and the clipboard, which windows on one display share.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AskAIComposerNativeTextViewTest)

#include "AskAIComposerNativeTextViewTest.moc"
