// The transcript a question in the meeting panel carries: at every question the whole live transcript
// of the recording is built afresh as text. A two-hour meeting of four speakers holds 3,000 turns of
// about 2.4 s each, the last one still partial. Timed: one build of the text from the turns, as the
// recording controller does it (visible turns, then the text with time and speaker prefixes).
// Goal: under 5 ms.
#include "Samples.h"
#include "recordingsession/LiveTranscript.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::bench;

namespace {

constexpr int segmentCount = 3000;
constexpr int rounds = 200;
constexpr qint64 turnMs = 2400;

const QStringList phrases {
    QStringLiteral("so the next thing on the agenda is the budget for the second quarter"),
    QStringLiteral("I think we should move the launch by a week to give marketing more time"),
    QStringLiteral("can you share the numbers from last month before Thursday"),
    QStringLiteral("agreed, and let us make sure the release notes are written by then"),
};

QList<TranscriptionSegment> meeting()
{
    QList<TranscriptionSegment> segments;
    segments.reserve(segmentCount);
    for (int index = 0; index < segmentCount; ++index) {
        TranscriptionSegment segment;
        segment.id = QUuid::createUuid();
        segment.speakerNumber = index % 4 + 1;
        segment.startTimeMs = index * turnMs;
        segment.endTimeMs = index * turnMs + turnMs - 100;
        segment.content = phrases.at(index % phrases.size());
        if (index == segmentCount - 1) {
            segment.content.clear();
            segment.partial = phrases.at(0);
            segment.endTimeMs.reset();
        }
        segments.append(segment);
    }
    return segments;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QList<TranscriptionSegment> segments = meeting();
    std::vector<double> samples;
    samples.reserve(rounds);
    qsizetype length = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QString text = transcriptText(visibleSegments(segments), 2);
        samples.push_back(millisecondsSince(start));
        length = text.size();
    }
    const Figures figures = figuresOf(samples);
    std::printf("meeting question transcript: %d segments, %lld characters\n", segmentCount, qlonglong(length));
    std::printf("  build per question: median %.3f ms, p95 %.3f ms, worst %.3f ms (goal < 5 ms)\n", figures.median,
        figures.p95, figures.worst);
    return bench::passesGoal(figures.median < 5.0) ? 0 : 1;
}
