// Keystroke to the first screen of search results on the corpus of the recordings-search bench:
// the search model from the edit until it publishes its first page (ranked from light rows, the
// page decoded, snippets and highlights built), with the typing pause taken out, next to raw FTS5
// selecting and ranking a page of 20 with snippets on the same file in the same run; then the whole
// screen as the user types into it, from the edit until the rows of the new results have been laid
// out and painted, with the longest the main thread went without handling an event from the edit
// until every row of the results had its place (the keystroke's stall). Prints median and 95th percentile of each and
// how far the model's searches raise the peak resident size. Goal: the first screen painted within 16 ms of the pause.
// Runs on any display, offscreen included.
// Usage: bench_search_first_screen [note counts...]   (default: 10000 100000)
#include "SearchCorpus.h"

#include "notes/MacSearchViewModel.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"
#include "ui/notes/MacSearchView.h"

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::bench;

namespace {

constexpr int runsPerQuery = 21;

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures figuresOf(std::vector<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double fraction) {
        return milliseconds.at(std::min(milliseconds.size() - 1, std::size_t(fraction * double(milliseconds.size()))));
    };
    return { at(0.5), at(0.95) };
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size since the last reset, in MB; the reset makes it the peak of what follows.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

double memoryMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

// One search of a fresh model, as a screen opened and typed into would run it.
double modelSearch(const std::shared_ptr<RecordingsDBRepository> &database, const QString &query, qsizetype *shown)
{
    MacSearchViewModel model(database, nullptr);
    QEventLoop loop;
    QObject::connect(&model, &MacSearchViewModel::hasSearchedChanged, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    model.updateSearchText(query);
    loop.exec();
    *shown = model.processedSearchResults().size();
    return millisecondsSince(start) - double(MacSearchViewModel::typingPause.count());
}

double rawSearch(SqliteConnection &connection, const QString &query, qsizetype *shown)
{
    const auto start = std::chrono::steady_clock::now();
    SqliteStatement select
        = connection.prepare(QStringLiteral("SELECT recordings.id, recordings.title, "
                                            "snippet(recordings_fts, 1, '[', ']', '...', 24) FROM recordings_fts "
                                            "JOIN recordings ON recordings.rowid = recordings_fts.rowid "
                                            "WHERE recordings_fts MATCH ? ORDER BY rank LIMIT 20"));
    select.bind(1, QLatin1Char('"') + query + QStringLiteral("\"*"));
    qsizetype rows = 0;
    while (select.step()) {
        rows += select.text(2).isEmpty() ? 0 : 1;
    }
    *shown = rows;
    return millisecondsSince(start);
}

struct Keystroke {
    double firstScreen = 0;
    double longestStall = 0;
};

// The window around the screen, telling when it has painted: an update request lays out what waits to
// be laid out and paints all that changed, as the application's window does.
class Window : public QWidget {
public:
    std::function<void()> painted;

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::UpdateRequest && painted) {
            painted();
        }
        return handled;
    }
};

bool everyRowPlaced(const MacSearchView &view)
{
    const QList<MacSearchResultRow *> rows = view.rows();
    return std::all_of(rows.cbegin(), rows.cend(), [](const MacSearchResultRow *row) { return row->isVisible(); });
}

// One edit of the screen's field, as typing it: the rows of the previous query stay on screen until
// the window has painted the new ones. The stall is watched on until every row of the results has its
// place in the column.
Keystroke screenSearch(Window &window, MacSearchView &view, const QString &query)
{
    QEventLoop loop;
    bool arrived = false;
    std::optional<std::chrono::steady_clock::time_point> painted;
    QTimer placed;
    placed.setInterval(0);
    QObject::connect(&placed, &QTimer::timeout, &loop, [&] {
        if (everyRowPlaced(view)) {
            loop.quit();
        }
    });
    const QMetaObject::Connection results = QObject::connect(
        &view.viewModel(), &MacSearchViewModel::resultsChanged, &loop, [&arrived] { arrived = true; });
    window.painted = [&] {
        if (arrived && !painted) {
            painted = std::chrono::steady_clock::now();
            placed.start();
        }
    };
    // A timer due every millisecond is late by as long as the main thread was held.
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    auto lastTurn = std::chrono::steady_clock::now();
    double longest = 0;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastTurn).count());
        lastTurn = now;
    });
    watchdog.start();
    const auto start = std::chrono::steady_clock::now();
    view.header()->input()->field()->setText(query);
    loop.exec();
    QObject::disconnect(results);
    window.painted = nullptr;
    // The last rows' layout, and the stall that ends with it.
    QCoreApplication::sendPostedEvents();
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastTurn).count());
    return { std::chrono::duration<double, std::milli>(*painted - start).count()
            - double(MacSearchViewModel::typingPause.count()),
        longest };
}

// Typing into one screen, each query after another's results, so every keystroke replaces rows.
void measureScreen(
    const std::shared_ptr<RecordingsDBRepository> &database, const QStringList &labels, const QStringList &queries)
{
    Window window;
    auto *view = new MacSearchView([](const Recording &) {}, [](const QString &) {}, database, nullptr, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.resize(960, 720);
    window.show();
    QCoreApplication::processEvents();
    std::vector<std::vector<double>> firstScreen(queries.size());
    std::vector<std::vector<double>> stalls(queries.size());
    std::vector<qsizetype> shown(queries.size());
    for (int run = 0; run < runsPerQuery; ++run) {
        for (qsizetype index = 0; index < queries.size(); ++index) {
            const Keystroke keystroke = screenSearch(window, *view, queries.at(index));
            firstScreen[index].push_back(keystroke.firstScreen);
            stalls[index].push_back(keystroke.longestStall);
            shown[index] = view->rows().size();
        }
    }
    for (qsizetype index = 0; index < queries.size(); ++index) {
        const Figures screen = figuresOf(firstScreen[index]);
        const Figures stall = figuresOf(stalls[index]);
        std::printf("%-12s %-10s screen: first screen painted median %8.2f ms p95 %8.2f ms (%lld rows) | longest "
                    "stall median %8.2f ms p95 %8.2f ms\n",
            qPrintable(labels.at(index)), qPrintable(QLatin1Char('"') + queries.at(index) + QLatin1Char('"')),
            screen.median, screen.p95, static_cast<long long>(shown[index]), stall.median, stall.p95);
    }
}

void measure(const std::shared_ptr<RecordingsDBRepository> &database, SqliteConnection &raw, const QString &label,
    const QString &query)
{
    std::vector<double> model;
    std::vector<double> fts;
    qsizetype modelShown = 0;
    qsizetype rawShown = 0;
    resetPeakMemory();
    const double baseline = memoryMB("VmRSS:");
    for (int run = 0; run < runsPerQuery; ++run) {
        model.push_back(modelSearch(database, query, &modelShown));
        fts.push_back(rawSearch(raw, query, &rawShown));
    }
    // Above what the process held before: the corpus it generated stays mapped.
    const double peak = memoryMB("VmHWM:") - baseline;
    const Figures ours = figuresOf(model);
    const Figures theirs = figuresOf(fts);
    std::printf("%-12s %-10s model median %8.2f ms p95 %8.2f ms (%lld shown) | raw FTS5 median %8.2f ms p95 %8.2f "
                "ms (%lld) | ratio %.2f | peak RSS +%.1f MB\n",
        qPrintable(label), qPrintable(QLatin1Char('"') + query + QLatin1Char('"')), ours.median, ours.p95,
        static_cast<long long>(modelShown), theirs.median, theirs.p95, static_cast<long long>(rawShown),
        ours.median / std::max(theirs.median, 0.001), peak);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    std::vector<int> counts;
    for (int argument = 1; argument < argc; ++argument) {
        counts.push_back(std::atoi(argv[argument]));
    }
    if (counts.empty()) {
        counts = { 10'000, 100'000 };
    }
    const QStringList vocabulary = makeVocabulary();
    const QString common = vocabulary.at(0);
    const QString rare = vocabulary.at(39'999);
    const QString prefix = vocabulary.at(1'999).left(4);

    for (const int count : counts) {
        Database database;
        std::printf("\n%d notes\n", count);
        {
            QList<RecordingDetail> corpus = makeCorpus(count, vocabulary, 2);
            QCoro::waitFor(database.repository->saveRecordings(corpus));
        }
        const std::shared_ptr<RecordingsDBRepository> repository(
            database.repository.get(), [](RecordingsDBRepository *) {});
        SqliteConnection raw(database.folder.filePath(QStringLiteral("Kestrelune/KestreluneDB.sqlite")));
        measure(repository, raw, QStringLiteral("rare word"), rare);
        measure(repository, raw, QStringLiteral("common word"), common);
        measure(repository, raw, QStringLiteral("prefix"), prefix);
        measureScreen(repository,
            { QStringLiteral("rare word"), QStringLiteral("common word"), QStringLiteral("prefix") },
            { rare, common, prefix });
    }
    return 0;
}
