#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrelune {

// When each word of a text starts to fade in and how long it fades, in seconds.
struct WordTimings {
    QList<double> delays;
    QList<double> durations;
    double total = 0;

    bool operator==(const WordTimings &) const = default;

    // Word i starts at max(0, i × perWordDelay + wordDelays[i]) and fades for
    // max(0.01, perWordFadeDuration + wordFadeDurations[i]); missing extras count as 0.
    [[nodiscard]] static WordTimings compute(int wordCount, double perWordDelay, double perWordFadeDuration,
        const QList<double> &wordDelays = {}, const QList<double> &wordFadeDurations = {});
    // How opaque word `index` is at `progress` seconds into the reveal, 0 to 1; a word outside the
    // lists starts at 0 and fades over 0.2 s.
    [[nodiscard]] double opacity(int index, double progress) const;
};

// The text split at Unicode white space, empty pieces dropped.
[[nodiscard]] QStringList revealWordsOf(const QString &text);
// One entry per user-perceived character: the index of its word; white space belongs to the word
// before it, leading white space to word 0.
[[nodiscard]] QList<int> buildWordIndexByCharacter(const QString &text);

} // namespace kestrelune
