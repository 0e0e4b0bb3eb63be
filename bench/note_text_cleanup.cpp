// Per-call time of the note-text cleanup on a large HTML note, and of the duration formatter.
#include "foundation/DurationFormatter.h"
#include "foundation/NoteTextCleanup.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace kestrelune;

namespace {

QString largeHTMLNote()
{
    const QString block
        = QStringLiteral("<div><b>Action item</b>: follow up with R&amp;D&nbsp;team about the launch<br/>"
                         "## Notes<br>- first point, discussed at length<br />- second point</div><div><br></div>");
    QString note;
    while (note.size() < 100 * 1024) {
        note += block;
    }
    return note;
}

void measure(const char *name, int iterations, const std::function<void()> &call)
{
    call();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        call();
    }
    const auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    std::printf("%-28s %10.3f us/call (%d calls)\n", name, elapsed.count() / iterations, iterations);
}

} // namespace

int main()
{
    const QString note = largeHTMLNote();
    std::printf("HTML note of %lld characters\n", static_cast<long long>(note.size()));
    qsizetype sink = 0;
    measure("plainTextFromHTML", 200, [&] { sink += plainTextFromHTML(note).size(); });
    measure("normalizeHTMLBlocks", 200, [&] { sink += normalizeHTMLBlocks(note).size(); });
    measure("trimHTMLText", 200, [&] { sink += trimHTMLText(note).size(); });
    measure("markdownFromHTML", 200, [&] { sink += markdownFromHTML(note).size(); });

    std::int64_t milliseconds = 0;
    measure("formatMilliseconds", 1'000'000, [&] {
        sink += DurationFormatter::formatMilliseconds(milliseconds).size();
        milliseconds = (milliseconds + 7'919) % 90'000'000;
    });
    double seconds = 0;
    measure("formatSeconds", 1'000'000, [&] {
        sink += DurationFormatter::formatSeconds(seconds).size();
        seconds += 0.37;
    });
    return sink > 0 ? 0 : 1;
}
