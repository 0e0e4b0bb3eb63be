// Decoding the answer of GET /recordings/all for 10,000 and 50,000 notes: the time the decode itself
// takes, the time the client's off-thread route takes from answer to records back on the main
// thread, and the longest the main thread went without handling an event meanwhile (which stays
// near the timer's 1 ms period when the decode is truly off it).
// Usage: bench_recordings_all_decode [note counts...]   (default: 10000 50000)
#include "InstantAPIClient.h"
#include "Samples.h"
#include "model/RecordingDetail.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using namespace Qt::StringLiterals;

using kestrelune::bench::median;

namespace {

constexpr int rounds = 3;

// Notes shaped like the service's: a transcript of about 300 words, a title, two tags, a summary.
QByteArray allNotes(int count)
{
    const QString words = u"we went through the launch plan and agreed on the next steps for the team "_s.repeated(20);
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    QJsonArray notes;
    for (int i = 0; i < count; ++i) {
        const QString created = base.addSecs(-60LL * i).toString(Qt::ISODate);
        notes.append(QJsonObject {
            { u"id"_s, u"rec-%1"_s.arg(i) },
            { u"title"_s, u"Note %1"_s.arg(i) },
            { u"transcript"_s, words },
            { u"duration"_s, 61500.5 },
            { u"status"_s, u"15"_s },
            { u"created_at"_s, created },
            { u"recorded_at"_s, created },
            { u"is_starred"_s, i % 7 == 0 },
            { u"recording_type"_s, 1 + i % 2 },
            { u"is_published"_s, 0 },
            { u"tags"_s,
                QJsonArray {
                    QJsonObject { { u"id"_s, 7 }, { u"name"_s, u"hiring"_s }, { u"is_pinned"_s, 0 },
                        { u"created_at"_s, u"2024-01-01T00:00:00.000000Z"_s } },
                    QJsonObject { { u"id"_s, 9 }, { u"name"_s, u"launch"_s }, { u"is_pinned"_s, 1 },
                        { u"created_at"_s, u"2024-01-02T00:00:00.000000Z"_s } },
                } },
            { u"creations"_s,
                QJsonArray { QJsonObject { { u"id"_s, i }, { u"type"_s, u"summary"_s }, { u"title"_s, u"Summary"_s },
                    { u"content"_s, QJsonObject { { u"data"_s, u"The launch was agreed."_s } } },
                    { u"created_at"_s, created }, { u"updated_at"_s, created },
                    { u"recording_ids"_s, QJsonArray { u"rec-%1"_s.arg(i) } } } } },
        });
    }
    return QJsonDocument(notes).toJson(QJsonDocument::Compact);
}

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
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
        counts = { 10'000, 50'000 };
    }
    InstantAPIClient client;

    for (const int count : counts) {
        client.body = allNotes(count);
        std::printf("%d notes, %.1f MB of JSON\n", count, static_cast<double>(client.body.size()) / (1024 * 1024));

        std::vector<double> inPlace;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const auto notes = decodeJSON<QList<RecordingDetail>>(client.body);
            inPlace.push_back(milliseconds(std::chrono::steady_clock::now() - start));
            if (notes.size() != count) {
                std::printf("decoded %lld notes\n", static_cast<long long>(notes.size()));
                return 1;
            }
        }
        std::printf("  %-48s %9.1f ms (median of %d)\n", "decode on the calling thread", median(inPlace), rounds);

        std::vector<double> offThread;
        std::vector<double> longestGaps;
        for (int round = 0; round < rounds; ++round) {
            // A 1 ms timer on the main thread: the longest wait between two of its ticks is the
            // longest the interface would have been frozen.
            QElapsedTimer sinceTick;
            qint64 longestGap = 0;
            QTimer ticker;
            QObject::connect(
                &ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
            ticker.start(1);
            sinceTick.start();
            const auto start = std::chrono::steady_clock::now();
            const auto notes = QCoro::waitFor(client.fetchAllRecordings());
            offThread.push_back(milliseconds(std::chrono::steady_clock::now() - start));
            longestGaps.push_back(static_cast<double>(std::max(longestGap, sinceTick.elapsed())));
            if (notes.size() != count) {
                std::printf("fetched %lld notes\n", static_cast<long long>(notes.size()));
                return 1;
            }
        }
        std::printf("  %-48s %9.1f ms (median of %d)\n", "fetchAllRecordings, decoded off the main thread",
            median(offThread), rounds);
        std::printf(
            "  %-48s %9.1f ms (median of %d)\n", "longest main-thread stall meanwhile", median(longestGaps), rounds);
    }
    return 0;
}
