/*
 * Checks that an idle field stops blinking with its caret still shown, and that a key or a click
 * brings the blink back, for four kinds of editor. Each row puts one editor in an active window,
 * waits until it blinks, then creates the CaretBlinkTimeout and waits for the application's cursor
 * flash time to drop to 0. Two observers back this up: a filter counting timer events under the
 * editor, and a picture of the editor searched for caret pixels. The order matters, as the count
 * says something about stopping only once blinking has been seen.
 */
#include "app/CaretBlinkTimeout.h"
#include "support/TestMain.h"
#include "ui/EditorTextView.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

using namespace kestrelune;

namespace {

// A blink every 200 ms, so that the wait before the caret stops covers a few of them.
constexpr int flashTime = 400;
constexpr std::chrono::milliseconds timeout { 1000 };

using EditorFactory = std::function<QWidget *(QWidget *parent)>;

// Timer events delivered to the editor or to the objects it owns (its caret's timer among them).
class TimerEventCounter final : public QObject {
public:
    explicit TimerEventCounter(QWidget &editor)
        : m_editor(editor)
    {
        // A filter on the application sees events for the editor's inner objects too, which a
        // filter on the editor itself would miss.
        QCoreApplication::instance()->installEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            // The timer may belong to a child object, so the search climbs the parents until it
            // meets the editor or runs out.
            for (QObject *object = watched; object != nullptr; object = object->parent()) {
                if (object == &m_editor) {
                    ++count;
                    break;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget &m_editor;
};

// The empty, frameless editor shows only its caret on its base colour.
bool showsCaret(QWidget &editor)
{
    const QImage image = editor.grab().toImage();
    // Any pixel that differs from the base colour counts as caret, which is why the editors must
    // be empty and have no frame.
    const QRgb base = editor.palette().color(QPalette::Base).rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != base) {
                return true;
            }
        }
    }
    return false;
}

void waitFor(std::chrono::milliseconds span)
{
    // The wait keeps the event loop running, so a caret that still blinks gets its ticks. For a
    // span of 400 ms it ends after 400 ms and gives up at 2000 ms.
    QElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed.elapsed() >= span.count(), 5 * span.count());
}

} // namespace

// QTest stores column values as QVariant, so the function type must be known to the meta-type
// system.
Q_DECLARE_METATYPE(EditorFactory)

// A field that keeps the keys stops blinking after a while without input and goes on showing its
// caret; the next key press or click starts the blink again.
class CaretBlinkTimeoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The flash time belongs to the whole application. It is set before an editor exists, and the
    // test later expects this same value back.
    void initTestCase() { QGuiApplication::styleHints()->setCursorFlashTime(flashTime); }

    void theBlinkStopsWhenIdleAndResumesOnInput_data()
    {
        QTest::addColumn<EditorFactory>("makeEditor");
        QTest::addColumn<bool>("byClick");
        const QList<std::pair<const char *, EditorFactory>> editors {
            { "line",
                [](QWidget *parent) -> QWidget * {
                    auto *field = new QLineEdit(parent);
                    field->setFrame(false);
                    return field;
                } },
            { "plain text",
                [](QWidget *parent) -> QWidget * {
                    auto *field = new QPlainTextEdit(parent);
                    field->setFrameShape(QFrame::NoFrame);
                    return field;
                } },
            { "rich text",
                [](QWidget *parent) -> QWidget * {
                    auto *field = new QTextEdit(parent);
                    field->setFrameShape(QFrame::NoFrame);
                    return field;
                } },
            { "note editor",
                [](QWidget *parent) -> QWidget * {
                    auto *field = new EditorTextView(parent);
                    field->setFrameShape(QFrame::NoFrame);
                    return field;
                } },
        };
        // Four editors with two kinds of input give eight rows.
        for (const auto &[name, factory] : editors) {
            QTest::addRow("%s, key", name) << factory << false;
            QTest::addRow("%s, click", name) << factory << true;
        }
    }

    void theBlinkStopsWhenIdleAndResumesOnInput()
    {
        QFETCH(EditorFactory, makeEditor);
        QFETCH(bool, byClick);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QWidget *editor = makeEditor(&window);
        layout->addWidget(editor);
        window.resize(300, 120);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());

        TimerEventCounter blinks(*editor);
        // Two ticks prove that this editor blinks at all; without them a later count of 0 would
        // mean nothing.
        QTRY_VERIFY(blinks.count >= 2);

        const CaretBlinkTimeout blinkTimeout(timeout);

        QTRY_COMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        QVERIFY(editor->hasFocus());
        // Timer events still pending from before the stop are delivered here, so that they don't
        // count after the reset.
        QCoreApplication::processEvents();
        blinks.count = 0;
        QVERIFY(showsCaret(*editor));
        // Longer than a blink: a caret still blinking would have ticked and hidden itself once.
        waitFor(std::chrono::milliseconds(flashTime));
        QCOMPARE(blinks.count, 0);
        QVERIFY(showsCaret(*editor));

        if (byClick) {
            auto *scrollArea = qobject_cast<QAbstractScrollArea *>(editor);
            // A scroll area takes clicks on its viewport. The line edit is no scroll area, so the
            // cast gives null and the editor itself is clicked.
            QTest::mouseClick(scrollArea != nullptr ? scrollArea->viewport() : editor, Qt::LeftButton);
        } else {
            // End is input that leaves the empty text empty.
            QTest::keyClick(editor, Qt::Key_End);
        }
        // Compared without waiting: the flash time must be back once the input has been handled.
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        QTRY_VERIFY(blinks.count >= 2);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(CaretBlinkTimeoutTest)
#include "CaretBlinkTimeoutTest.moc"
