// Keystroke-to-repaint latency of the markdown editor holding a 50 KB summary: each character typed
// in the middle of the summary goes through the editor (normalise, restyle, write back, relayout) and
// the window shown around it repaints, as one timed step. Typing happens in a bullet item and in a
// plain line. Usage: bench_markdown_editor_keystroke [kilobytes]   (default 50)
#include "ui/MarkdownEditorFormatter.h"
#include "ui/MarkownEditView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kestrelune;
using Clock = std::chrono::steady_clock;

namespace {

// The characters stay in the line, so by the last sample it is 400 characters longer than at the
// start, and the figures cover that growth.
constexpr int keystrokes = 400;

// Meeting-summary markdown with headings, paragraphs with bold spans and nested bullets.
QString summaryOfSize(qsizetype bytes)
{
    // The lines beginning "The team" and "* Lee" double as landmarks: main searches for them to
    // choose where to type, so rewording them here means changing that search too.
    const QString section
        = QStringLiteral("## Topic %1\n"
                         "The team agreed to **ship the beta on Friday** and to keep the release notes short.\n"
                         "* Dana drafts the announcement for the customers\n"
                         "    * and sends it to **support** first\n"
                         "* Lee checks the release artefacts and the smoke tests\n"
                         "* Follow up on the open questions from the call\n\n");
    QString summary;
    // Whole sections are added until the UTF-8 size reaches the request, so the result may
    // overshoot by part of a section. The size is taken in UTF-8 because QString counts UTF-16
    // units. A request of 0 gives an empty summary.
    for (int index = 0; summary.toUtf8().size() < bytes; ++index) {
        summary += section.arg(index);
    }
    return summary;
}

// Takes a copy because it sorts. The index is cut down to a whole number: with 400 values, a share
// of 0.9 gives 0.9 × 399 = 359.1, so element 359, and 1.0 gives the largest. The list must not be
// empty, as size() - 1 would wrap around.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// The key code is the same for every character; the text of the event carries the one to insert.
// sendEvent returns after the event has been handled, so the editor's direct work falls inside the
// caller's timing and the events can live on the stack.
void type(QWidget *target, QChar character)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &release);
}

// Types into the line and returns each keystroke's time until the window has repainted, in ms.
std::vector<double> typeInto(QScrollArea &window, MarkownEditView &editor, int blockNumber)
{
    MarkownNSTextView *view = editor.textView();
    const QTextBlock block = view->document()->findBlockByNumber(blockNumber);
    // A block's length includes its paragraph separator, so one less puts the caret after the last
    // visible character: a block at position 100 with 20 characters has length 21, and the caret
    // goes to 120.
    view->setSelectedRange({ block.position() + block.length() - 1, 0 });
    // Leaves the line about 200 pixels below the top of the window, since a line outside the
    // visible part would cost next to nothing to repaint. The scroll bar limits a negative value
    // to its minimum.
    window.verticalScrollBar()->setValue(
        static_cast<int>(view->document()->documentLayout()->blockBoundingRect(block).top()) - 200);
    // Clears the work caused by moving the caret and scrolling, which would otherwise be charged
    // to the first keystroke.
    QApplication::processEvents();
    std::vector<double> milliseconds;
    for (int index = 0; index < keystrokes; ++index) {
        const auto started = Clock::now();
        // Seven letters and then a space, so the text forms words that can wrap: indexes 0 to 6
        // give a to g, 7 gives the space and 8 goes on with i.
        type(view, index % 8 == 7 ? QChar(u' ') : QChar(u'a' + index % 26));
        // Qt posts layout requests and merges paints for later. Delivering the requests now and
        // calling repaint() instead of update() brings both into the measured step, in the order a
        // user would get them: new geometry first, then the pixels.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    return milliseconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const qsizetype kilobytes = argc > 1 ? std::atoi(argv[1]) : 50;
    const QString summary = summaryOfSize(kilobytes * 1024);

    QScrollArea window;
    window.setWidgetResizable(true);
    // The scroll area takes ownership in setWidget, so the editor is deleted together with the
    // window.
    auto *editor = new MarkownEditView(summary, QStringLiteral("Write a summary"));
    window.setWidget(editor);
    window.resize(900, 700);
    window.show();
    QApplication::processEvents();
    editor->textView()->setFocus();

    // The middle line number also serves as the mark for "not found yet". If the middle line is
    // itself a match, the search goes on to the next such line, and if nothing matches, typing
    // happens in the middle line.
    const int middle = editor->textView()->document()->blockCount() / 2;
    int bullet = middle;
    int plain = middle;
    for (QTextBlock block = editor->textView()->document()->findBlockByNumber(middle); block.isValid();
         block = block.next()) {
        // The search reads the editor's document and not the summary string, hence the dash where
        // the template has an asterisk.
        if (block.text().startsWith(QStringLiteral("- Lee"))) {
            bullet = block.blockNumber();
        } else if (block.text().startsWith(QStringLiteral("The team"))) {
            plain = block.blockNumber();
        }
        if (bullet != middle && plain != middle) {
            break;
        }
    }

    std::printf("summary: %lld bytes, %d lines, platform %s\n", static_cast<long long>(summary.toUtf8().size()),
        editor->textView()->document()->blockCount(), qPrintable(QGuiApplication::platformName()));
    // The typed text holds no line breaks, so the plain line's number found above still fits after
    // the bullet item has been typed into.
    for (const auto &[name, block] : { std::pair { "bullet item", bullet }, std::pair { "plain line", plain } }) {
        const std::vector<double> times = typeInto(window, *editor, block);
        std::printf("%-12s %d keystrokes: median %.2f ms, p90 %.2f ms, max %.2f ms\n", name, keystrokes,
            percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0));
    }
    return 0;
}
