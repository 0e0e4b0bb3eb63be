// Keystroke to the first screen of search results on the corpus of the recordings-search bench:
// the search model from the edit until it publishes its first page (ranked from light rows, the
// page decoded, snippets and highlights built), with the typing pause taken out, next to raw FTS5
// selecting and ranking a page of 20 with snippets on the same file in the same run. Prints median
// and 95th percentile of each and how far the searches raise the peak resident size.
// Usage: bench_search_first_screen [note counts...]   (default: 10000 100000)
#include "SearchCorpus.h"

#include "notes/MacSearchViewModel.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>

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
    QCoreApplication application(argc, argv);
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
    }
    return 0;
}
