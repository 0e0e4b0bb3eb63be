// The notes list with 1,000 notes in every state of a row: time to build the list (rows, previews and
// layout) when the notes arrive, to rebuild it when one note changes, and to lay out and paint the rows
// in view per frame while scrolling through the whole list. Goal: under 16 ms per frame. Runs on any
// display, offscreen included.
#include "InstantAPIClient.h"
#include "NullDatabase.h"
#include "Samples.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsRepository.h"
#include "ui/notes/RecordingListView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using kestrelune::bench::NullDatabase;
using namespace Qt::StringLiterals;

using kestrelune::bench::Figures;
using kestrelune::bench::figuresOf;
using kestrelune::bench::millisecondsSince;

namespace {

constexpr int total = 1000;

// Only notes of status 15 carry one of these, picked by position modulo four. They differ in
// length and in form (plain text, HTML tags, a multi-line Markdown list), so the rows don't all
// get the same preview work.
const QStringList transcripts {
    u"Picked up the groceries and called the garage about the brakes."_s,
    u"<b>Standup</b><br>Design review moved to Thursday; the onboarding copy is final and the illustrations land "
    u"next week. Ana takes the release notes, Ben the migration checklist, and we meet again on Monday to decide "
    u"whether the beta opens to the waiting list or stays with the current testers for another sprint while the "
    u"crash rate on older machines comes down below the goal we set at the start of the quarter."_s,
    u"- buy stamps\n- **call** the dentist\n- renew the parking permit"_s,
    u"Idea: a weekly digest of the notes tagged travel, with the places and dates pulled out."_s,
};

// Statuses by position: mostly processed, some processing, failed or saved without processing.
int statusOf(int i)
{
    // Goes by the last digit of the position, so 1,000 notes give 700 of status 15 and 100 each of
    // 6, 5 and 19, spread evenly through the list. Note 13, for example, gets 6.
    switch (i % 10) {
    case 3:
        return 6;
    case 7:
        return 5;
    case 9:
        return 19;
    default:
        return 15;
    }
}

QByteArray listOf(int count)
{
    QJsonArray data;
    // A fixed date keeps the list the same from run to run. Notes step back seven hours each,
    // newest first, so note 999 falls 6,993 hours earlier, on 15 August 2023 at 09:00 UTC.
    const QDateTime newest(QDate(2024, 6, 1), QTime(18, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const int status = statusOf(i);
        QJsonObject note {
            { u"id"_s, u"rec-%1"_s.arg(i) },
            { u"duration"_s, 30000 + 9000 * (i % 40) },
            { u"created_at"_s, newest.addSecs(-3600LL * 7 * i).toString(Qt::ISODate) },
            { u"title"_s, u"Note %1 about the week's plans"_s.arg(i) },
            { u"status"_s, QString::number(status) },
            { u"is_processed"_s, status != 19 },
            { u"recording_type"_s, i % 5 == 2 ? 3 : 1 },
        };
        // The other statuses leave the key out altogether instead of sending an empty transcript.
        if (status == 15) {
            note.insert(u"transcript"_s, transcripts.at(i % transcripts.size()));
        }
        data.append(note);
    }
    return QJsonDocument(QJsonObject { { u"data"_s, data }, { u"links"_s, QJsonObject {} },
                             { u"meta"_s, QJsonObject { { u"current_page"_s, 1 } } } })
        .toJson(QJsonDocument::Compact);
}

void print(const char *what, const std::vector<double> &samples)
{
    const Figures figures = figuresOf(samples);
    std::printf("%-46s median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%zu)\n", what, figures.median, figures.p95,
        figures.worst, samples.size());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const auto api = std::make_shared<InstantAPIClient>();
    // The service, the repository and the view are all given this one store, as the first two
    // share one API client.
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = api;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));
    RecordingsRepository::Dependencies dependencies;
    dependencies.apiClient = api;
    dependencies.recordingService = service;
    dependencies.dbRepository = std::make_shared<NullDatabase>();
    dependencies.activeRecordingSessionStore = sessions;
    const auto repository = std::make_shared<RecordingsRepository>(std::move(dependencies));
    api->body = listOf(total);

    repository->setPaginationState(PaginationState {});
    // Runs an event loop until the load has finished, so the notes are in the repository before
    // any clock starts and fetching counts in none of the figures.
    QCoro::waitFor(repository->loadRecordings());

    // Building: a list screen made over the loaded notes, laid out and painted once.
    std::vector<double> buildSamples;
    std::unique_ptr<RecordingListView> view;
    for (int round = 0; round < 5; ++round) {
        // Destroys the previous round's view before the clock starts, so tearing it down isn't
        // timed. The fifth view stays alive for the two measurements below.
        view.reset();
        RecordingListView::Dependencies viewDependencies;
        viewDependencies.recordingsRepository = repository;
        viewDependencies.activeRecordingSessionStore = sessions;
        viewDependencies.webAppURL = u"https://app.example"_s;
        const auto start = std::chrono::steady_clock::now();
        view = std::make_unique<RecordingListView>(std::move(viewDependencies), std::nullopt, u"Home"_s);
        view->resize(960, 720);
        view->show();
        // Unlike update(), repaint() paints before it returns, which keeps the painting inside the
        // sample.
        view->viewport()->repaint();
        buildSamples.push_back(millisecondsSince(start));
        // Events still queued from showing the view are handled here, after the sample is taken.
        QApplication::processEvents();
    }
    // With fewer rows the figures below would describe a smaller list, so the run stops here.
    if (view->rows().size() != total) {
        std::fprintf(stderr, "listed %lld of %d notes\n", static_cast<long long>(view->rows().size()), total);
        return 1;
    }

    // One note changes (a status arrives): the list publishes and the view takes it.
    std::vector<double> changeSamples;
    for (int round = 0; round < 60; ++round) {
        // Steps of 13 reach positions 0 to 767 without repeating one, and pass through every last
        // digit, so every status is covered. Round 59 takes 767. A total below 768 would make
        // positions wrap around.
        std::optional<Recording> note = repository->listedRecording(u"rec-%1"_s.arg(round * 13 % total));
        note->title = u"Renamed %1"_s.arg(round);
        // Starts after the lookup and the new title, leaving only the upsert and the repaint in
        // the sample.
        const auto start = std::chrono::steady_clock::now();
        repository->upsertRecording(*note);
        view->viewport()->repaint();
        changeSamples.push_back(millisecondsSince(start));
    }

    // Scrolling from the top to the end, a third of a view height per frame.
    std::vector<double> scrollSamples;
    QScrollBar *bar = view->verticalScrollBar();
    // The step must not come out as 0, so the page step has to be at least 3. The maximum is read
    // again on each pass, so the loop follows a content height that changes on the way. The last
    // frame may stop short of the very end.
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep() / 3) {
        const auto start = std::chrono::steady_clock::now();
        // The scroll bar signals its new value before setValue returns, so what the view does in
        // direct response is timed with the paint.
        bar->setValue(value);
        view->viewport()->repaint();
        scrollSamples.push_back(millisecondsSince(start));
    }

    std::printf("%d notes, %d px of content\n", total, view->contentHeight());
    // The figures are only printed: the exit code doesn't depend on the 16 ms goal.
    print("build the list when the notes arrive", buildSamples);
    print("take one changed note and repaint", changeSamples);
    print("scroll one frame: lay out and paint in view", scrollSamples);
    return 0;
}
