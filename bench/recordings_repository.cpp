// The notes list with 5,000 entries and 10 recordings in flight: time to apply one processing status
// update and to merge a freshly loaded first page (decoded on a worker thread, so the hop there and
// back is included). Goal: under 2 ms each.
#include "InstantAPIClient.h"
#include "NullDatabase.h"
#include "Samples.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using kestrelune::bench::NullDatabase;
using namespace Qt::StringLiterals;

using kestrelune::bench::median;

namespace {

// These sizes nest: inFlight is below firstPageSize, which is below listSize, so a first page
// carries all ten processing notes plus ten finished ones (indexes 10 to 19).
constexpr int listSize = 5000;
constexpr int inFlight = 10;
constexpr int firstPageSize = 20;

// Entries depend only on their index, so pageOf(0, 20) repeats the first 20 entries of pageOf(0,
// 5000) and a later merge meets ids the list already holds.
QByteArray pageOf(int first, int count)
{
    QJsonArray data;
    // A fixed base keeps the data the same on every run. Each note is a minute older than the one
    // before: index 0 is midnight UTC on 1 January 2024, index 4999 is 12:41 on 28 December 2023.
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = first; i < first + count; ++i) {
        // The newest notes are the ones still being processed.
        const bool processing = i < inFlight;
        data.append(QJsonObject {
            { u"id"_s, u"rec-%1"_s.arg(i) },
            { u"duration"_s, 61500 },
            { u"created_at"_s, base.addSecs(-60LL * i).toString(Qt::ISODate) },
            { u"title"_s, u"Note %1"_s.arg(i) },
            { u"transcript"_s, u"A transcript of a few words for note %1."_s.arg(i) },
            { u"status"_s, processing ? u"6"_s : u"15"_s },
        });
    }
    // The next link and page number are the same for any arguments, so even the 5,000-entry body
    // presents itself as page 1 with more to follow.
    return QJsonDocument(QJsonObject { { u"data"_s, data }, { u"links"_s, QJsonObject { { u"next"_s, u"n"_s } } },
                             { u"meta"_s, QJsonObject { { u"current_page"_s, 1 } } } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Service and repository share this client, and its body is swapped between loads to choose
    // what the next one receives.
    const auto api = std::make_shared<InstantAPIClient>();
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = api;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    // The repository is given this same instance, so states sent through it below reach the list
    // being measured.
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));
    RecordingsRepository::Dependencies dependencies;
    dependencies.apiClient = api;
    dependencies.recordingService = service;
    dependencies.dbRepository = std::make_shared<NullDatabase>();
    dependencies.activeRecordingSessionStore = sessions;
    RecordingsRepository repository(std::move(dependencies));
    // Captured by reference, so it is declared before the subscription and outlives it.
    int announcements = 0;
    const Subscription counting
        = repository.recordingsPublisher().subscribe([&announcements](const QList<Recording> &) { ++announcements; });

    // Both bodies are built once, up front, which keeps generating the JSON out of the timings.
    const QByteArray fullList = pageOf(0, listSize);
    const QByteArray firstPage = pageOf(0, firstPageSize);
    // The body must be in place before the load starts. Waiting for the load to finish lets the
    // caller change the body afterwards.
    const auto reloadFullList = [&] {
        api->body = fullList;
        repository.setPaginationState(PaginationState {});
        QCoro::waitFor(repository.loadRecordings());
    };
    reloadFullList();
    std::printf("list of %lld entries\n", static_cast<long long>(repository.recordings().size()));

    // A status update: the ten followed recordings, one of which moves on each time.
    std::vector<double> statusSamples;
    RecordingService::ActiveRecordings states;
    for (int i = 0; i < inFlight; ++i) {
        const QString id = u"rec-%1"_s.arg(i);
        states.insert(id, RecordingState(id, FirebaseRecordingStatus::transcriptGenerationStarted));
    }
    for (int round = 0; round < 200; ++round) {
        const QString moving = u"rec-%1"_s.arg(round % inFlight);
        states.insert(moving,
            RecordingState(moving,
                round % 2 == 0 ? FirebaseRecordingStatus::formatTranscriptStarted
                               : FirebaseRecordingStatus::transcriptFormatted));
        // Loads may announce the list too, so each round compares against the count just before
        // its own send.
        const int before = announcements;
        const auto start = std::chrono::steady_clock::now();
        service->activeRecordings().send(states);
        statusSamples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // No event loop runs between the send and this check, so the single announcement must
        // arrive before send returns; none, or a second one, ends the run with exit code 1.
        if (announcements != before + 1) {
            std::printf("a status update announced the list %d times\n", announcements - before);
            return 1;
        }
    }
    std::printf(
        "%-40s %10.1f us (median of %zu)\n", "apply one status update", median(statusSamples), statusSamples.size());

    // A first page of 20 merged into the full list; the full list is restored outside the timing.
    std::vector<double> mergeSamples;
    for (int round = 0; round < 30; ++round) {
        reloadFullList();
        api->body = firstPage;
        // The reload has left its own pagination behind; resetting it makes the timed load start
        // from the default state as well.
        repository.setPaginationState(PaginationState {});
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(repository.loadRecordings());
        mergeSamples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-40s %10.1f us (median of %zu, page of %d, decoding included)\n", "merge a first page",
        median(mergeSamples), mergeSamples.size(), firstPageSize);
    // The medians are only printed: missing the goal does not change the exit code.
    return 0;
}
