// The local recordings database on a synthetic corpus: notes of about 1,500 words drawn from a
// Zipf-distributed vocabulary. Prints the time to save 1,000 details and a whole corpus (each in one
// transaction), and the latency of `searchRecordings` (median and 95th percentile) for a rare word,
// a common word and a prefix, as the repository returns them (rows read and decoded).
// Usage: bench_recordings_search [note counts...]   (default: 10000 100000)
#include "accounts/UserSessionManaging.h"
#include "foundation/AppLogger.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"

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

namespace {

constexpr int vocabularySize = 50'000;
constexpr double zipfExponent = 1.0;
constexpr int wordsPerNote = 1'500;
constexpr qint64 userId = 1;

class SignedInUser : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return userId; }
};

// Distinct pronounceable words; lower ranks get fewer syllables, as frequent words are short.
QStringList makeVocabulary()
{
    static const char *const onsets[]
        = { "b", "d", "f", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z", "br", "st", "tr", "pl" };
    static const char *const vowels[] = { "a", "e", "i", "o", "u" };
    constexpr int syllables = int(std::size(onsets) * std::size(vowels));
    QStringList words;
    words.reserve(vocabularySize);
    for (int rank = 0; rank < vocabularySize; ++rank) {
        QString word;
        int rest = rank;
        do {
            const int syllable = rest % syllables;
            word += QLatin1String(onsets[syllable / int(std::size(vowels))]);
            word += QLatin1String(vowels[syllable % int(std::size(vowels))]);
            rest /= syllables;
        } while (rest > 0);
        words.append(word + QLatin1String("x"));
    }
    return words;
}

class ZipfSampler {
public:
    ZipfSampler()
    {
        m_cumulative.reserve(vocabularySize);
        double sum = 0;
        for (int rank = 1; rank <= vocabularySize; ++rank) {
            sum += 1.0 / std::pow(rank, zipfExponent);
            m_cumulative.push_back(sum);
        }
        for (double &value : m_cumulative) {
            value /= sum;
        }
    }

    int sample(std::mt19937_64 &random) const
    {
        const double point = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        return int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), point) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

QList<RecordingDetail> makeCorpus(int count, const QStringList &vocabulary, std::uint64_t seed)
{
    const ZipfSampler sampler;
    std::mt19937_64 random(seed);
    const QDateTime start = QDateTime(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
    QList<RecordingDetail> details;
    details.reserve(count);
    for (int index = 0; index < count; ++index) {
        QString transcript;
        transcript.reserve(wordsPerNote * 7);
        for (int word = 0; word < wordsPerNote; ++word) {
            if (word > 0) {
                transcript += word % 12 == 0 ? QLatin1String(". ") : QLatin1String(" ");
            }
            transcript += vocabulary.at(sampler.sample(random));
        }
        QStringList title;
        for (int word = 0; word < 5; ++word) {
            title.append(vocabulary.at(sampler.sample(random)));
        }
        RecordingDetail detail;
        detail.id = QStringLiteral("note-%1-%2").arg(seed).arg(index);
        detail.title = title.join(QLatin1Char(' '));
        detail.transcript = transcript;
        detail.duration = 60'000.0 + index;
        detail.created_at = start.addSecs(qint64(index) * 60).toString(Qt::ISODate);
        detail.user_id = userId;
        details.append(std::move(detail));
    }
    return details;
}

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

struct Database {
    QTemporaryDir folder;
    DatabaseManager manager { AppPaths(folder.filePath(QStringLiteral("Kestrelune")), folder.path()) };
    std::unique_ptr<RecordingsDBRepositoryImpl> repository;

    Database()
    {
        manager.initialize();
        AppLogger::Options logOptions;
        logOptions.logsFolder = folder.filePath(QStringLiteral("Logs"));
        repository = std::make_unique<RecordingsDBRepositoryImpl>(
            manager.databaseQueue(), std::make_shared<SignedInUser>(), std::make_shared<AppLogger>(logOptions));
    }
};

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
