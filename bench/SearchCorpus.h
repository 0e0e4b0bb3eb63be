/*
 * Builds repeatable notes in memory and offers a throwaway database to put them in. makeVocabulary
 * lists words by rank, ZipfSampler draws ranks, and makeCorpus turns those ranks into transcripts
 * and titles; saving them through Database's repository is left to the caller. The vocabulary
 * passed in must hold at least vocabularySize words, since the sampler draws from that whole
 * range.
 */
#pragma once

// The synthetic corpus of the search benches: notes of about 1,500 words (or as many as asked) drawn
// from a Zipf-distributed vocabulary, saved into a local database of their own.
#include "accounts/UserSessionManaging.h"
#include "foundation/AppLogger.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace kestrelune::bench {

constexpr int vocabularySize = 50'000;
constexpr double zipfExponent = 1.0;
constexpr int wordsPerNote = 1'500;
constexpr qint64 userId = 1;

// Reports the same user id that makeCorpus writes into its notes, so the notes belong to whoever
// the repository takes as signed in.
class SignedInUser : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return userId; }
};

// Distinct pronounceable words; lower ranks get fewer syllables, as frequent words are short.
inline QStringList makeVocabulary()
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
        // Writes the rank in base 90, lowest digit first, one syllable a digit: rank 90 has the
        // digits 0 and 1, so "ba", "be" and the closing x make "babex". Testing at the end gives
        // rank 0 its one syllable.
        do {
            const int syllable = rest % syllables;
            word += QLatin1String(onsets[syllable / int(std::size(vowels))]);
            word += QLatin1String(vowels[syllable % int(std::size(vowels))]);
            rest /= syllables;
        } while (rest > 0);
        // No onset holds an x, so x only ends a word and no word is the beginning of another.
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
        // Dividing by the sum makes the last entry exactly 1, so the search in sample finds an
        // entry for every point drawn.
        for (double &value : m_cumulative) {
            value /= sum;
        }
    }

    int sample(std::mt19937_64 &random) const
    {
        const double point = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        // Takes the first entry not below the point, counted from 0: the first two are about 0.088
        // and 0.132, so a point of 0.1 gives index 1.
        return int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), point) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

inline QList<RecordingDetail> makeCorpus(
    int count, const QStringList &vocabulary, std::uint64_t seed, int words = wordsPerNote)
{
    const ZipfSampler sampler;
    std::mt19937_64 random(seed);
    const QDateTime start = QDateTime(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
    QList<RecordingDetail> details;
    details.reserve(count);
    for (int index = 0; index < count; ++index) {
        QString transcript;
        transcript.reserve(words * 7);
        for (int word = 0; word < words; ++word) {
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
        // The seed in the id keeps corpora of different seeds from sharing ids in one database.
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

struct Database {
    // Declared first because the manager's paths are built from it, and so destroyed last, after
    // the repository and the manager.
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

} // namespace kestrelune::bench
