#include "support/RecordingsRepositoryFixture.h"

#include "foundation/APIClient.h"
#include "notes/MacNotesDetailViewModel.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using SyncState = MacNotesDetailViewModel::SummarySyncState;

Recording detailedNote(const QString &id = u"rec-1"_s, std::optional<QString> recordingId = u"rec-1"_s)
{
    Recording recording(id, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC));
    recording.recordingId = std::move(recordingId);
    recording.title = u"Weekly sync"_s;
    recording.transcript = u"<b>Speaker 1:</b> hello<br>there"_s;
    AICreationResponse summary;
    summary.id = 42;
    summary.type = u"team-summary"_s;
    summary.content.data = CreationData { u"  Old summary "_s };
    recording.creations = QList<AICreationResponse> { summary };
    Tag tag;
    tag.name = u"work"_s;
    recording.tags = QList<Tag> { tag };
    AttachmentAPI notes;
    notes.type = AttachmentType::added_note;
    notes.description = u"* first\r\n  *\tsecond\r\nplain"_s;
    recording.attachments = QList<AttachmentAPI> { notes };
    return recording;
}

} // namespace

// Drafts and autosave against the real repository over the loopback REST service, timed on a clock the
// test moves.
class MacNotesDetailViewModelTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<MacNotesDetailViewModel> m_model;

    [[nodiscard]] std::unique_ptr<MacNotesDetailViewModel> makeModel(const Recording &recording)
    {
        MacNotesDetailViewModel::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"b"_s; });
        dependencies.clock = m_clock;
        return std::make_unique<MacNotesDetailViewModel>(recording, std::move(dependencies));
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        m_clock = std::make_shared<ManualClock>();
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        m_api->route("GET", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        m_api->route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        m_model = makeModel(detailedNote());
    }

    void cleanup()
    {
        m_model.reset();
        tearDownFixture();
    }

    void seedsTheDraftsFromTheNote()
    {
        QCOMPARE(m_model->titleDraft(), u"Weekly sync"_s);
        QCOMPARE(m_model->summaryDraft(), u"Old summary"_s);
        QCOMPARE(m_model->transcriptDraft(), u"Speaker 1: hello\nthere"_s);
        QCOMPARE(m_model->notesDraft(), u"- first\n  - second\nplain"_s);
        QCOMPARE(m_model->summarySyncState(), SyncState::idle);
        QCOMPARE(m_model->recordingSyncState(), SyncState::idle);
        m_clock->advance(1s);
        QVERIFY(m_api->requests().isEmpty());
    }

    void aSummarySavesOncePerPause()
    {
        m_model->setSummaryDraft(u"New"_s);
        QCOMPARE(m_model->summarySyncState(), SyncState::unsaved);
        m_clock->advance(899ms);
        m_model->setSummaryDraft(u"New summary"_s);
        m_clock->advance(899ms);
        QVERIFY(requests("POST", u"/api/ai-create/42"_s).isEmpty());
        m_clock->advance(1ms);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("POST", u"/api/ai-create/42"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().jsonBody().object(),
            (QJsonObject { { u"recording_id"_s, u"rec-1"_s }, { u"content"_s, u"New summary"_s },
                { u"tags"_s, QJsonArray { u"work"_s } }, { u"title"_s, u"Weekly sync"_s } }));
        QCOMPARE(requests("GET", u"/api/recordings/rec-1"_s).size(), 1);
        QVERIFY(m_model->lastSummaryUpdatedAt());
        QVERIFY(requests("PATCH", u"/api/recordings/rec-1"_s).isEmpty());
    }

    // The service would take a blank title as the note's new title.
    void aSummarySaveNeverSendsABlankTitle()
    {
        m_model->setTitleDraft(u"  "_s);
        m_model->setSummaryDraft(u"New summary"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).first().jsonBody().object().value(u"title"_s).toString(),
            u"Weekly sync"_s);
        // A blank title alone is no change to send.
        QVERIFY(requests("PATCH", u"/api/recordings/rec-1"_s).isEmpty());
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
    }

    void titleAndNotesOfOnePauseGoInOnePatch()
    {
        m_model->setTitleDraft(u"Release plan"_s);
        m_clock->advance(500ms);
        m_model->setNotesDraft(QString());
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s }, { u"note"_s, QString() } }));
        QVERIFY(m_model->lastRecordingUpdatedAt());
    }

    void anEditUndoneWithinThePauseSendsNothing()
    {
        m_model->setTranscriptDraft(u"changed"_s);
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
        m_model->setTranscriptDraft(u"Speaker 1: hello\nthere"_s);
        QCOMPARE(m_model->recordingSyncState(), SyncState::updated);
        m_clock->advance(2s);
        QTest::qWait(50);
        QVERIFY(m_api->requests().isEmpty());
    }

    void aFailedSaveShowsFailedAndTheNextEditRetries()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1"_s).respond(HttpResponse::of(500));
        m_model->setTitleDraft(u"Release plan"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        m_api->route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        m_model->setNotesDraft(u"more"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s }, { u"note"_s, u"more"_s } }));
    }

    // Closing the screen within the pause used to drop the last edits.
    void pendingDraftsAreSavedWhenTheModelGoesAway()
    {
        m_model->setTitleDraft(u"Release plan"_s);
        m_model->setSummaryDraft(u"Closing summary"_s);
        m_clock->advance(300ms);
        m_model.reset();
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 1);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).first().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s } }));
        QTRY_COMPARE(requests("POST", u"/api/ai-create/42"_s).size(), 1);
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).first().jsonBody().object().value(u"content"_s),
            QJsonValue(u"Closing summary"_s));
        m_clock->advance(2s);
        QTest::qWait(50);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 1);
    }

    void newerVersionsKeepUnsavedEdits()
    {
        m_model->setTranscriptDraft(u"my edit"_s);
        Recording newer = detailedNote();
        newer.title = u"Service title"_s;
        newer.transcript = u"service transcript"_s;
        repository().upsertRecording(newer);
        QCOMPARE(m_model->titleDraft(), u"Service title"_s);
        QCOMPARE(m_model->transcriptDraft(), u"my edit"_s);
        QCOMPARE(m_model->currentRecording().title, std::optional(u"Service title"_s));
    }

    // Two notes still without a service id are different notes.
    void twoAbsentServiceIdsNeverMatch()
    {
        m_model = makeModel(detailedNote(u"local-a"_s, std::nullopt));
        Recording other = detailedNote(u"local-b"_s, std::nullopt);
        other.title = u"Another note"_s;
        repository().upsertRecording(other);
        QCOMPARE(m_model->titleDraft(), u"Weekly sync"_s);
        Recording same = detailedNote(u"local-a"_s, std::nullopt);
        same.title = u"Renamed"_s;
        repository().upsertRecording(same);
        QCOMPARE(m_model->titleDraft(), u"Renamed"_s);
    }

    void theTranscriptFollowsAnUnfinishedRecording()
    {
        ActiveRecordingSession session;
        session.localId = u"rec-1"_s;
        session.transcript = u" live words "_s;
        m_sessions->insertSession(u"rec-1"_s, session);
        QCOMPARE(m_model->transcriptDraft(), u"live words"_s);
        QVERIFY(m_model->isShowingSessionTranscript());
        session.processCompleted = true;
        m_sessions->insertSession(u"rec-1"_s, session);
        QCOMPARE(m_model->transcriptDraft(), u"Speaker 1: hello\nthere"_s);
        QVERIFY(!m_model->isShowingSessionTranscript());
    }
};

KESTRELUNE_TEST_CLASS(MacNotesDetailViewModelTest)
#include "MacNotesDetailViewModelTest.moc"
