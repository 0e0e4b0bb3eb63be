// The local recordings database on a synthetic corpus: notes of about 1,500 words drawn from a
// Zipf-distributed vocabulary. Prints the time to save 1,000 details and a whole corpus (each in one
// transaction), and the latency of `searchRecordings` (median and 95th percentile) for a rare word,
// a common word and a prefix, as the repository returns them (rows read and decoded).
// Usage: bench_recordings_search [note counts...]   (default: 10000 100000)
#include "SearchCorpus.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::bench;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void saveAndReport(RecordingsDBRepository &repository, const QList<RecordingDetail> &details, const char *what)
{
    const auto start = std::chrono::steady_clock::now();
    QCoro::waitFor(repository.saveRecordings(details));
    std::printf("save %-30s %9.3f s  (%lld details, one transaction)\n", what, secondsSince(start),
        static_cast<long long>(details.size()));
}

// At least 3 and at most 41 runs, and no more than about 20 s per query once 3 runs are done.
void searchAndReport(RecordingsDBRepository &repository, const QString &label, const QString &query)
{
    std::vector<double> milliseconds;
    qsizetype found = 0;
    const auto overall = std::chrono::steady_clock::now();
    while (milliseconds.size() < 41 && (milliseconds.size() < 3 || secondsSince(overall) < 20.0)) {
        const auto start = std::chrono::steady_clock::now();
        found = QCoro::waitFor(repository.searchRecordings(query)).size();
        milliseconds.push_back(secondsSince(start) * 1000.0);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto percentile = [&](double fraction) {
        return milliseconds.at(std::min(milliseconds.size() - 1, std::size_t(fraction * double(milliseconds.size()))));
    };
    std::printf("search %-12s %-10s median %9.2f ms  p95 %9.2f ms  (%lld results, %zu runs)\n", qPrintable(label),
        qPrintable(QLatin1Char('"') + query + QLatin1Char('"')), percentile(0.5), percentile(0.95),
        static_cast<long long>(found), milliseconds.size());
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
    // Rank 1 is in nearly every note and rank 40,000 in about one note in three hundred; the prefix,
    // the first four letters of the word of rank 2,000, stands for a word the user is still typing.
    const QString common = vocabulary.at(0);
    const QString rare = vocabulary.at(39'999);
    const QString prefix = vocabulary.at(1'999).left(4);
    const auto expansions = std::count_if(
        vocabulary.cbegin(), vocabulary.cend(), [&](const QString &word) { return word.startsWith(prefix); });
    std::printf("vocabulary %d words, Zipf exponent %.2f, %d words per note; prefix \"%s\" covers %lld words\n",
        vocabularySize, zipfExponent, wordsPerNote, qPrintable(prefix), static_cast<long long>(expansions));

    {
        Database database;
        saveAndReport(*database.repository, makeCorpus(1'000, vocabulary, 1), "1,000 into an empty database");
    }

    for (const int count : counts) {
        Database database;
        std::printf("\n%d notes\n", count);
        const auto generation = std::chrono::steady_clock::now();
        QList<RecordingDetail> corpus = makeCorpus(count, vocabulary, 2);
        std::printf("generate corpus %24.3f s\n", secondsSince(generation));
        saveAndReport(*database.repository, corpus, "whole corpus");
        corpus.clear();
        corpus.squeeze();

        searchAndReport(*database.repository, QStringLiteral("rare word"), rare);
        searchAndReport(*database.repository, QStringLiteral("prefix"), prefix);
        searchAndReport(*database.repository, QStringLiteral("common word"), common);
    }
    return 0;
}
