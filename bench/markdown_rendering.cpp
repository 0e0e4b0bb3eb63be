// Rendering a 1 MB markdown note into styled text (parse with cmark-gfm and its extensions, then the
// styler's document), next to the cmark-gfm command-line tool turning the same file into HTML in the
// same run, when the tool is on PATH. The rendered view's first layout at a chat-bubble width is
// printed for context. Usage: bench_markdown_rendering [megabytes]   (default 1)
#include "Samples.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/MarkdownDocument.h"
#include "ui/MarkdownStyler.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrelune;
using Clock = std::chrono::steady_clock;

using kestrelune::bench::median;

namespace {

// With an odd number of runs the median is a time that was really measured, not the mean of two.
constexpr int runs = 7;

// Meeting-note markdown with every kind of node the renderer styles, repeated to the size.
QString noteOfSize(qsizetype bytes)
{
    // QString::arg replaces every occurrence of %1, so one number makes the heading, both links,
    // the build name and the code block differ from section to section.
    const QString section = QStringLiteral(
        "## Weekly sync %1\n\n"
        "The team agreed to **ship the beta on Friday** and to keep the *release notes* short. "
        "See [the plan](https://example.com/plan/%1) and <https://example.com/notes/%1> -- \"everything\" "
        "else can wait... The `build-%1` artefacts are ~~late~~ on time.\n"
        "A second line of the same paragraph, with a hard break  \nand a third one.\n\n"
        "- Dana drafts the announcement for the customers\n"
        "- Lee checks the **release** artefacts\n"
        "  - and runs the *smoke tests* again\n"
        "- [x] Book the room\n\n"
        "1. Freeze the branch\n2. Tag the release\n3. Publish the notes\n\n"
        "> Ship small, ship often.\n> The rest can wait until next week.\n\n"
        "| Owner | Task |\n|---|---|\n| Dana | Announcement |\n| Lee | Artefacts |\n\n"
        "```\nmake release VERSION=%1\n```\n\n"
        "---\n\n");
    QString note;
    // Measuring the size means encoding the whole note, so it is done once per 100 sections. The
    // note can therefore overshoot by up to 100 sections. Numbers stay unique: pass 2, batch 5
    // gives section 205.
    for (int index = 0; note.toUtf8().size() < bytes; ++index) {
        for (int batch = 0; batch < 100; ++batch) {
            note += section.arg(index * 100 + batch);
        }
    }
    return note;
}

// Everything the callback does is timed, including the destruction of its locals; work that
// shouldn't count has to be moved outside it by the caller.
std::vector<double> timeRuns(const std::function<void()> &run)
{
    std::vector<double> seconds;
    for (int index = 0; index < runs; ++index) {
        const auto started = Clock::now();
        run();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    }
    return seconds;
}

// The times come in as seconds. The run count printed is the constant and not the vector's size,
// so callers must pass exactly that many values.
void print(const char *name, const std::vector<double> &seconds)
{
    std::printf("%-34s median %8.1f ms  best %8.1f ms  (%d runs)\n", name, median(seconds) * 1e3,
        *std::min_element(seconds.begin(), seconds.end()) * 1e3, runs);
}

// One run of the tool, output to /dev/null; the wall time includes starting the process.
std::optional<double> runTool(const std::string &tool, const std::string &file)
{
    // These strings own the text that argv points into, so they must stay unchanged until the
    // spawn. The options turn on the tables, strikethrough, task lists and smart punctuation that
    // the note contains, to keep the tool's work comparable.
    std::vector<std::string> arguments { tool, "-e", "table", "-e", "strikethrough", "-e", "tasklist", "--smart",
        file };
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    // The argument list has no length of its own; the null pointer marks its end.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the output nowhere, so neither a terminal nor a pipe reader slows the tool down.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto started = Clock::now();
    pid_t child = 0;
    // posix_spawn doesn't search PATH, so the tool must be given as a path. It returns an error
    // number directly, and once it has returned the file actions can be destroyed.
    const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    // Waits for the exit, which ends the timed span, and collects the child so that no zombie is
    // left between runs.
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // A run that was killed by a signal or ended with an error gives no time, as a tool that stops
    // early would look fast.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // Lets the bench run without a display. It has to happen before QApplication is constructed,
    // because that is when Qt picks its platform; a platform the user has set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 1;

    const QString note = noteOfSize(qsizetype(megabytes * 1024 * 1024));
    const QByteArray utf8 = note.toUtf8();
    QTemporaryDir work;
    const QString path = work.path() + QStringLiteral("/note.md");
    QFile file(path);
    // A short write counts as a failure too, since the tool would then convert a smaller note than
    // the library does.
    if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Closing flushes QFile's buffer; the tool opens the file by path and could otherwise read a
    // cut-off note.
    file.close();
    std::printf("markdown note of %.2f MB (%lld characters)\n\n", double(utf8.size()) / 1e6,
        static_cast<long long>(note.size()));

    const MarkdownStyler styler { .baseFontSize = MacMarkdownTextView::baseFontSize };
    // Each measurement adds something to this sum, which is used for the exit code, so the results
    // of the timed work are put to use.
    qsizetype characters = 0;
    // The first rendering warms the font caches, as the application's would long before a big note.
    characters += styler.renderMarkdownDocument(MarkdownDocument(note).root())->characterCount();

    // The temporary document lives until the end of the statement, so its root is still valid when
    // compared, and freeing the tree is part of each parse time.
    const std::vector<double> parsing = timeRuns([&] { characters += MarkdownDocument(note).root() != nullptr; });
    print("parse (cmark-gfm library)", parsing);
    // Keeps the rendered documents alive past the timing, so destroying them isn't counted as
    // rendering. The parsed markdown is still freed inside each run, as in the parse figure above.
    std::vector<std::unique_ptr<QTextDocument>> results;
    const std::vector<double> rendering = timeRuns([&] {
        const MarkdownDocument markdown(note);
        results.push_back(styler.renderMarkdownDocument(markdown.root()));
    });
    for (const auto &result : results) {
        characters += result->characterCount();
    }
    // Frees the documents of all the runs before the tool and the view are measured, so they don't
    // take up memory meanwhile.
    results.clear();
    print("parse + MarkdownStyler", rendering);

    std::optional<std::vector<double>> tool;
    const QString cmark = QStandardPaths::findExecutable(QStringLiteral("cmark-gfm"));
    if (cmark.isEmpty()) {
        std::printf("cmark-gfm is not on PATH: no comparison\n");
    } else {
        std::vector<double> seconds;
        for (int index = 0; index < runs; ++index) {
            if (const std::optional<double> run = runTool(cmark.toStdString(), path.toStdString())) {
                seconds.push_back(*run);
            }
        }
        // The comparison needs every run to have succeeded; with even one missing, the tool's
        // times are dropped and no ratio is printed.
        if (seconds.size() == runs) {
            tool = seconds;
            print("cmark-gfm tool to HTML (process)", seconds);
        } else {
            std::printf("cmark-gfm failed\n");
        }
    }

    // Asking for the size at a width of 600 forces the layout, which a view that is never shown
    // might otherwise put off. Building and destroying the view are both in the time.
    const std::vector<double> view = timeRuns([&] {
        MacMarkdownTextView shown(note, MacMarkdownTextView::labelColor());
        characters += shown.sizeForProposal(600).height();
    });
    print("view: render, recolour, lay out 600", view);

    // Compares medians: 90 ms of rendering against 45 ms for the tool gives 2.00 and "met". The
    // verdict is just printed; missing the goal doesn't change the exit code.
    if (tool) {
        const double ratio = median(rendering) / median(*tool);
        std::printf("\nratio (parse + MarkdownStyler / cmark-gfm tool): %.2f\n", ratio);
        std::printf("goal: within 3x of the tool: %s\n", ratio <= 3 ? "met" : "MISSED");
    }
    return characters > 0 ? 0 : 1;
}
