// Keystroke-to-repaint latency of the bullet notes editor holding 2,000 lines of meeting notes: each
// key typed in the middle of the notes goes through the editor (normalise, carry the caret, restyle,
// write back, relayout) and the window around it repaints, as one timed step. Typing, Return and
// Backspace that joins two items are timed apart.
// Usage: bench_bullet_notes_keystroke [lines]   (default 2000)
#include "ui/BulletNotesInputView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kestrelune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int keystrokes = 400;

QString notesOfLines(int count)
{
    const QStringList items {
        QStringLiteral("- Dana drafts the announcement for the customers"),
        QStringLiteral("- Lee checks the release artefacts and the smoke tests before Friday"),
        QStringLiteral("- "),
        QStringLiteral("- Follow up on the open questions from the call, %1"),
        QStringLiteral("- Budget review moved to next week"),
    };
    QStringList lines;
    lines.reserve(count);
    for (int index = 0; index < count; ++index) {
        const QString &item = items[index % items.size()];
        lines.append(item.contains(QStringLiteral("%1")) ? item.arg(index) : item);
    }
    return lines.join(QLatin1Char('\n'));
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void press(QWidget *target, int key, const QString &text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

// Runs the step as many times, each until the window has repainted; the times in ms.
std::vector<double> timed(QWidget &window, const std::function<void(int)> &step)
{
    std::vector<double> milliseconds;
    for (int index = 0; index < keystrokes; ++index) {
        const auto started = Clock::now();
        step(index);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    return milliseconds;
}

void report(const char *name, const std::vector<double> &times)
{
    std::printf("%-10s %d keys: median %.2f ms, p90 %.2f ms, max %.2f ms\n", name, keystrokes, percentile(times, 0.5),
        percentile(times, 0.9), percentile(times, 1.0));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int lineCount = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    BulletNotesInputView::Options options;
    options.placeholder = QStringLiteral("Take notes");
    options.fontSize = 14;
    options.maxHeight = 640;
    options.verticalInset = 8;
    BulletNotesInputView editor(notesOfLines(lineCount), options);
    editor.resize(720, 640);
    editor.show();
    QApplication::processEvents();
    BulletNotesNSTextView *view = editor.textView();
    view->setFocus();

    const QTextBlock middle = view->document()->findBlockByNumber(lineCount / 2 + 1);
    view->setSelectedRange({ middle.position() + middle.length() - 1, 0 });
    QApplication::processEvents();

    std::printf("notes: %d lines, %lld characters, platform %s\n", view->document()->blockCount(),
        static_cast<long long>(view->text().size()), qPrintable(QGuiApplication::platformName()));
    report("typing", timed(editor, [view](int index) {
        const QChar character = index % 8 == 7 ? QChar(u' ') : QChar(u'a' + index % 26);
        press(view, Qt::Key_A, QString(character));
    }));
    // Return splits the item after its first word, Backspace at the new item's start joins it again.
    report("return", timed(editor, [view](int) {
        const int lineStart = view->textCursor().block().position();
        view->setSelectedRange({ lineStart + 5, 0 });
        press(view, Qt::Key_Return, QStringLiteral("\r"));
    }));
    report("backspace", timed(editor, [view](int) {
        view->setSelectedRange({ view->textCursor().block().position(), 0 });
        press(view, Qt::Key_Backspace);
    }));
    return 0;
}
