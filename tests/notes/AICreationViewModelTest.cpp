/*
 * Drives AI regenerations and the switch of a recording's type from the first request to the final
 * state. A typical test sets the routes, starts a run for summarisedNote(), waits until the
 * realtime database reports a listener, and then sets status numbers on that node until the run
 * ends. The requests received, the log, the progress and the failure signal show what happened.
 * Time comes from a manual clock, so the five minute limit passes without real waiting. init()
 * builds a new model for each test, and cleanup() takes it down before the fixture.
 */
#include "support/RecordingsRepositoryFixture.h"

#include "foundation/APIClient.h"
#include "foundation/AppLogger.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "notes/AICreationViewModel.h"
#include "recordings/CreationService.h"
#include "recordings/FirebaseManager.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Status numbers arrive per recording for a transcript and per creation for a summary. The ids in
// the paths must match summarisedNote(): rec-1 is its service id and 42 its first team summary.
const QString statusNode = u"/processStatuses/recording/rec-1"_s;
const QString creationNode = u"/processStatuses/aicreate/42"_s;

// A note still known locally by its own id, and to the service as "rec-1".
Recording summarisedNote()
{
    Recording recording(u"local-1"_s, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC));
    recording.recordingId = u"rec-1"_s;
    recording.title = u"Weekly sync"_s;
    recording.recording_type = 2;
    AICreationResponse other;
    other.id = 7;
    other.type = u"action-items"_s;
    AICreationResponse summary;
    summary.id = 42;
    summary.type = u"team-summary"_s;
    AICreationResponse second = summary;
    second.id = 43;
    // The order matters: the summary tests expect the first entry of type team-summary, so 42 has
    // to be chosen over 7, which has another type, and over 43, which comes later.
    recording.creations = QList<AICreationResponse> { other, summary, second };
    return recording;
}

} // namespace

// Regenerations against the real creation service and repository, over the loopback REST service and
// realtime database.
class AICreationViewModelTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<FirebaseManager> m_firebase;
    std::unique_ptr<AICreationViewModel> m_model;
    // Holds a copy of the progress for each progressChanged signal, so a text that was replaced
    // before a test could look is still found here.
    QList<AICreationProgress> m_progressSeen;

    // Answers the GET that follows a successful regeneration or type switch. Runs that must fail
    // are checked for the absence of this request.
    void routeRefresh()
    {
        m_api->route("GET", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        m_clock = std::make_shared<ManualClock>();
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = m_realtime->url();
        m_firebase = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
        const auto apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"b"_s; });
        AICreationViewModel::Dependencies dependencies;
        dependencies.creationService = std::make_shared<CreationService>(apiClient, m_firebase);
        dependencies.recordingsRepository = m_repository;
        dependencies.appLogger = m_logger;
        dependencies.clock = m_clock;
        dependencies.statusTimeLimit = 5min;
        m_model = std::make_unique<AICreationViewModel>(std::move(dependencies));
        // Qt Test runs its tests on one object, so the snapshots of the previous test would still
        // be here.
        m_progressSeen.clear();
        connect(m_model.get(), &AICreationViewModel::progressChanged, this,
            [this] { m_progressSeen.append(m_model->progress()); });
    }

    void cleanup()
    {
        // Goes in the reverse order of init(): the model and the FirebaseManager are let go while
        // the fixture they were built on still exists.
        m_model.reset();
        m_firebase.reset();
        tearDownFixture();
    }

    void regeneratesTheTitleUnderTheServiceId()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/title"_s).respond(HttpResponse::of(200));
        routeRefresh();
        // The task runs up to its first wait before the call returns, so the progress can be read
        // here before any answer has arrived.
        auto running = m_model->regenerateTitle(summarisedNote());
        QVERIFY(m_model->isRegeneratingTitle());
        // The progress names the note by its local id, while the requests below carry the service
        // id rec-1.
        QCOMPARE(m_model->regeneratingRecordingId(), std::optional(u"local-1"_s));
        QCOMPARE(m_model->titleRegenerationProgress(), std::optional(u"Regenerating title..."_s));
        waitForTask(std::move(running));
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1/title"_s).size(), 1);
        QVERIFY(requests("PATCH", u"/api/recordings/rec-1/title"_s).first().body.isEmpty());
        QCOMPARE(requests("GET", u"/api/recordings/rec-1"_s).size(), 1);
        QCOMPARE(m_model->progress(), AICreationProgress {});
        const QString log = logText();
        QVERIFY(log.contains(u"Title regeneration refresh completed"_s));
        QVERIFY(log.contains(u"backend_recording_id=rec-1"_s));
    }

    void followsTheTranscriptStatusesUntilFinal()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/continue"_s).respond(HttpResponse::of(200));
        routeRefresh();
        auto running = m_model->regenerateTranscript(summarisedNote());
        QCOMPARE(m_model->transcriptRegenerationProgress(), std::optional(u"Starting transcript regeneration..."_s));
        // Wait for the listener before going on: the body is taken from the first PATCH, which
        // must have arrived by then.
        QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { statusNode });
        const QJsonObject body = requests("PATCH", u"/api/recordings/rec-1/continue"_s).first().jsonBody().object();
        QCOMPARE(body, (QJsonObject { { u"is_transcript_only"_s, true }, { u"model"_s, 1 } }));

        // A second regeneration, of any kind and any note, is refused while this one runs.
        waitForTask(m_model->regenerateTitle(summarisedNote()));
        QVERIFY(requests("PATCH", u"/api/recordings/rec-1/title"_s).isEmpty());

        m_realtime->setValue(statusNode, 6);
        QTRY_COMPARE(m_model->transcriptRegenerationProgress(), std::optional(u"Regenerating transcript..."_s));
        // These two follow each other without a pause, so a poll could miss a text that shows
        // briefly. The recorded snapshots are searched after the run instead.
        m_realtime->setValue(statusNode, 12);
        m_realtime->setValue(statusNode, 7);
        waitForTask(std::move(running));
        QCOMPARE(requests("GET", u"/api/recordings/rec-1"_s).size(), 1);
        QCOMPARE(m_model->progress(), AICreationProgress {});
        QStringList texts;
        for (const AICreationProgress &progress : m_progressSeen) {
            // Snapshots without a transcript text are skipped and repeats are dropped, which
            // leaves the texts in the order they first appeared.
            if (progress.transcriptRegenerationProgress && !texts.contains(*progress.transcriptRegenerationProgress)) {
                texts.append(*progress.transcriptRegenerationProgress);
            }
        }
        QCOMPARE(texts,
            (QStringList {
                u"Starting transcript regeneration..."_s, u"Regenerating transcript..."_s, u"Finalizing..."_s }));
        QCOMPARE(logText().count(u"Transcript regeneration status received"_s), 3);
        QTRY_VERIFY(m_realtime->listenerPaths().isEmpty());
    }

    void aFailureStatusEndsWithoutRefresh()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/continue"_s).respond(HttpResponse::of(200));
        QSignalSpy failed(m_model.get(), &AICreationViewModel::regenerationFailed);
        auto running = m_model->regenerateTranscript(summarisedNote());
        QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { statusNode });
        // 8 ends the run as a failure: no refresh follows, and its text reaches both the signal
        // and the log.
        m_realtime->setValue(statusNode, 8);
        waitForTask(std::move(running));
        QVERIFY(requests("GET", u"/api/recordings/rec-1"_s).isEmpty());
        QCOMPARE(m_model->progress(), AICreationProgress {});
        QCOMPARE(failed, (QList<QVariantList> { { u"Couldn’t regenerate transcript"_s, u"Transcription Failed"_s } }));
        const QString log = logText();
        QVERIFY(log.contains(u"Transcript regeneration failed"_s));
        QVERIFY(log.contains(u"error=Transcription Failed"_s));
    }

    void regeneratesTheFirstTeamSummary()
    {
        m_api->route("POST", u"/api/ai-create/42/regenerate"_s).respond(HttpResponse::of(200));
        routeRefresh();
        QSignalSpy failed(m_model.get(), &AICreationViewModel::regenerationFailed);
        auto running = m_model->regenerateSummary(summarisedNote());
        QVERIFY(m_model->isRegeneratingSummary());
        QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { creationNode });
        m_realtime->setValue(creationNode, 0);
        QTRY_COMPARE(m_model->summaryRegenerationProgress(), std::optional(u"Regenerating summary..."_s));
        // 9 is not a status known for a summary; it is logged as unknown and the run goes on until
        // 1 ends it.
        m_realtime->setValue(creationNode, 9);
        m_realtime->setValue(creationNode, 1);
        waitForTask(std::move(running));
        QCOMPARE(requests("POST", u"/api/ai-create/42/regenerate"_s).size(), 1);
        QCOMPARE(requests("GET", u"/api/recordings/rec-1"_s).size(), 1);
        QCOMPARE(m_model->progress(), AICreationProgress {});
        const QString log = logText();
        QVERIFY(log.contains(u"status=unknown"_s));
        QVERIFY(log.contains(u"Summary regeneration refresh completed"_s));
        QVERIFY(failed.isEmpty());
    }

    void aNoteWithoutSummaryIsLeftAlone()
    {
        Recording recording = summarisedNote();
        // The higher index goes first, since removing index 1 would shift the last entry down: 7,
        // 42, 43 becomes 7, 42 and then 7.
        recording.creations->removeAt(2);
        recording.creations->removeAt(1);
        waitForTask(m_model->regenerateSummary(recording));
        QVERIFY(m_progressSeen.isEmpty());
        QVERIFY(m_api->requests().isEmpty());
    }

    void aStatusThatNeverEndsTimesOut_data()
    {
        QTest::addColumn<bool>("summary");
        QTest::newRow("transcript") << false;
        QTest::newRow("summary") << true;
    }

    // Without a time limit a lost final status would block every regeneration until the app quits.
    void aStatusThatNeverEndsTimesOut()
    {
        QFETCH(bool, summary);
        m_api->route("*", u"/api/"_s, PathMatch::Prefix).respond(HttpResponse::of(200));
        QSignalSpy failed(m_model.get(), &AICreationViewModel::regenerationFailed);
        // Announced once the progress is gone: the note shows what it had again.
        connect(m_model.get(), &AICreationViewModel::regenerationFailed, this,
            [this] { QVERIFY(!m_model->isRegenerating()); });
        auto running
            = summary ? m_model->regenerateSummary(summarisedNote()) : m_model->regenerateTranscript(summarisedNote());
        const QString node = summary ? creationNode : statusNode;
        QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { node });
        // The listener is awaited first, so the limit is already running when the clock moves. At
        // 299,999 ms the run must still be going, and the last millisecond, to 300,000, must end
        // it.
        m_clock->advance(5min - 1ms);
        QVERIFY(m_model->isRegenerating());
        m_clock->advance(1ms);
        waitForTask(std::move(running));
        QCOMPARE(m_model->progress(), AICreationProgress {});
        QTRY_VERIFY(m_realtime->listenerPaths().isEmpty());
        QVERIFY(m_firebase->listeners().isEmpty());
        QVERIFY(requests("GET", u"/api/recordings/rec-1"_s).isEmpty());
        QVERIFY(logText().contains(u"error=The regeneration did not finish in time."_s));
        QCOMPARE(failed,
            (QList<QVariantList> { { summary ? u"Couldn’t regenerate summary"_s : u"Couldn’t regenerate transcript"_s,
                u"The regeneration did not finish in time."_s } }));
        // The next regeneration starts again.
        auto next = m_model->regenerateTitle(summarisedNote());
        QVERIFY(m_model->isRegeneratingTitle());
        waitForTask(std::move(next));
    }

    void aFinishedRegenerationStopsItsTimer()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/continue"_s).respond(HttpResponse::of(200));
        routeRefresh();
        auto running = m_model->regenerateTranscript(summarisedNote());
        QTRY_COMPARE(m_realtime->listenerPaths(), QStringList { statusNode });
        // The one sleep is the time limit. A run that ends by status must cancel it, or it would
        // still be pending after the task is done.
        QCOMPARE(m_clock->pendingSleeps(), 1);
        m_realtime->setValue(statusNode, 15);
        waitForTask(std::move(running));
        QCOMPARE(m_clock->pendingSleeps(), 0);
    }

    void togglesTheTypeUnderTheServiceId()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/toggle-type"_s).respond(HttpResponse::of(200));
        routeRefresh();
        auto toggling = m_model->toggleRecordingType(summarisedNote());
        // Switching the type has a state of its own: isRegenerating() stays false meanwhile.
        QCOMPARE(m_model->togglingRecordingTypeId(), std::optional(u"local-1"_s));
        QVERIFY(!m_model->isRegenerating());
        // A second switch gets an empty result while the first is under way; the single PATCH
        // counted below shows that it sent nothing.
        QVERIFY(!waitForTask(m_model->toggleRecordingType(summarisedNote())));
        const std::optional<Recording> result = waitForTask(std::move(toggling));
        QVERIFY(result);
        // The result is the note as refreshed from the service, so it carries rec-1 as its id and
        // not local-1.
        QCOMPARE(result->id, u"rec-1"_s);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1/toggle-type"_s).size(), 1);
        QVERIFY(!m_model->isTogglingRecordingType());
    }

    void refusesATypeSwitchWithoutId()
    {
        // An id of blanks counts as no id, and recordingId is not set, so the switch stops before
        // any progress or request.
        Recording recording(u"  "_s, QDateTime::currentDateTimeUtc());
        QVERIFY(!waitForTask(m_model->toggleRecordingType(recording)));
        QVERIFY(m_progressSeen.isEmpty());
        QVERIFY(m_api->requests().isEmpty());
    }

    void logMetadataNamesAbsentFieldsNil()
    {
        // With just an id given, the other three fields must appear as the text nil instead of
        // being left out.
        const Recording recording(u"local-9"_s, QDateTime::currentDateTimeUtc());
        const AppLogMetadata metadata = AICreationViewModel::makeLogMetadata(recording);
        QCOMPARE(metadata,
            (AppLogMetadata { { u"recording_id"_s, u"local-9"_s }, { u"backend_recording_id"_s, u"nil"_s },
                { u"title"_s, u"nil"_s }, { u"status"_s, u"nil"_s } }));
    }
};

KESTRELUNE_TEST_CLASS(AICreationViewModelTest)
#include "AICreationViewModelTest.moc"
