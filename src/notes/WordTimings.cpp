#include "notes/WordTimings.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace kestrelune {

WordTimings WordTimings::compute(int wordCount, double perWordDelay, double perWordFadeDuration,
    const QList<double> &wordDelays, const QList<double> &wordFadeDurations)
{
    WordTimings timings;
    for (int i = 0; i < wordCount; ++i) {
        const double extraDelay = i < wordDelays.size() ? wordDelays.at(i) : 0.0;
        const double extraFade = i < wordFadeDurations.size() ? wordFadeDurations.at(i) : 0.0;
        timings.delays.append(std::max(0.0, i * perWordDelay + extraDelay));
        timings.durations.append(std::max(0.01, perWordFadeDuration + extraFade));
        timings.total = std::max(timings.total, timings.delays.constLast() + timings.durations.constLast());
    }
    return timings;
}

double WordTimings::opacity(int index, double progress) const
{
    const double delay = index >= 0 && index < delays.size() ? delays.at(index) : 0.0;
    const double duration = index >= 0 && index < durations.size() ? std::max(durations.at(index), 0.01) : 0.2;
    const double t = (progress - delay) / duration;
    return t <= 0 ? 0.0 : std::min(t, 1.0);
}

QStringList revealWordsOf(const QString &text)
{
    QStringList words;
    QString current;
    for (const QChar character : text) {
        if (character.isSpace()) {
            if (!current.isEmpty()) {
                words.append(current);
                current.clear();
            }
        } else {
            current.append(character);
        }
    }
    if (!current.isEmpty()) {
        words.append(current);
    }
    return words;
}

QList<int> buildWordIndexByCharacter(const QString &text)
{
    QList<int> indexes;
    int word = -1;
    bool insideWord = false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (graphemes.toNextBoundary() >= 0) {
        const qsizetype end = graphemes.position();
        if (text.at(start).isSpace()) {
            indexes.append(std::max(word, 0));
            insideWord = false;
        } else {
            if (!insideWord) {
                ++word;
            }
            indexes.append(word);
            insideWord = true;
        }
        start = end;
    }
    return indexes;
}

} // namespace kestrelune
