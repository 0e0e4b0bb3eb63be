/*
 * Types into the drafts of a note screen's model and checks what is shown, sent and kept when
 * saves succeed, fail, overlap or are refused. A changed draft is kept in the local database and
 * sent after a pause of 900 ms on m_clock; a failed save goes out again after a delay on
 * m_retryClock, so a test can move either clock alone. Title, transcript and notes share a PATCH
 * of the note, while the summary has a POST of its own. Route answers have to be set before the
 * step that triggers a save. Models come and go over the same repository and kept edits, which is
 * how the tests close and reopen a note.
 */
#include "support/RecordingsRepositoryFixture.h"

#include "accounts/AccountEventBus.h"
#include "accounts/UserSessionManaging.h"
#include "foundation/APIClient.h"
#include "notes/MacNotesDetailViewModel.h"
#include "notes/RecordingsListViewModel.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/ManualClock.h"
#include "support/SmallFileSystem.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using SyncState = MacNotesDetailViewModel::SummarySyncState;
using Field = PendingNoteEdit::Field;

// The raw texts hold markup, outer spaces, Windows line ends and star bullets, so the drafts made
// from them differ visibly from what is stored. By default the local id and the service id are the
// same; tests about notes without a service id pass their own.
Recording detailedNote(const QString &id = u"rec-1"_s, std::optional<QString> recordingId = u"rec-1"_s)
{
    Recording recording(id, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC));
    recording.recordingId = std::move(recordingId);
    recording.title = u"Weekly sync"_s;
    recording.transcript = u"<b>Speaker 1:</b> hello<br>there"_s;
    AICreationResponse summary;
    // This id is part of the path a summary is saved to, /api/ai-create/42, and is stored with a
    // kept summary edit.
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

// The note of `detailedNote` as the service sends it.
QJsonObject detailedNoteJSON()
{
    // Built from the local note so that the two cannot drift apart: a reload brings the very texts
    // that the drafts were made from.
    const Recording note = detailedNote();
    QJsonObject json = detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s);
    json.insert(u"title"_s, note.title.value());
    json.insert(u"transcript"_s, note.transcript.value());
    json.insert(u"creations"_s, QJsonArray { note.creations->first().toJSON() });
    json.insert(u"attachments"_s, QJsonArray { note.attachments->first().toJSON() });
    // Spelled out because the tag in detailedNote sets a name only, while the service's form also
    // has an id, a pin flag and a date.
    json.insert(u"tags"_s,
        QJsonArray { QJsonObject { { u"id"_s, 1 }, { u"name"_s, u"work"_s }, { u"is_pinned"_s, 0 },
            { u"created_at"_s, u"2024-06-01T09:00:00Z"_s } } });
    return json;
}

// The screen's draft of `field`.
QString draftOf(const MacNotesDetailViewModel &model, Field field)
{
    // There is no default case, so a compiler can warn here once Field gains a value. The empty
    // text after the switch only serves values outside the enumeration.
    switch (field) {
    case Field::title:
        return model.titleDraft();
    case Field::transcript:
        return model.transcriptDraft();
    case Field::note:
        return model.notesDraft();
    case Field::summary:
        return model.summaryDraft();
    }
    return {};
}

// Goes through the model's setters as typing does, so a call marks the field as changed and starts
// its pause.
void typeDraft(MacNotesDetailViewModel &model, Field field, const QString &text)
{
    switch (field) {
    case Field::title:
        model.setTitleDraft(text);
        break;
    case Field::transcript:
        model.setTranscriptDraft(text);
        break;
    case Field::note:
        model.setNotesDraft(text);
        break;
    case Field::summary:
        model.setSummaryDraft(text);
        break;
    }
}

// Whoever the test signs in; nobody between two accounts.
class SwitchingUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return userId; }

    // Account 7 is signed in from the start. An empty value means that nobody is, which is how
    // signOut leaves it.
    std::optional<qint64> userId = 7;
};

} // namespace

// Makes Field known to Qt's meta-type system, through which data columns and QFETCH pass their
// values. The macro specialises a template of Qt's, so it has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(PendingNoteEdit::Field)

// Drafts and autosave against the real repository over the loopback REST service, timed on a clock the
// test moves.
class MacNotesDetailViewModelTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<MacNotesDetailViewModel> m_model;

    // Takes the repository, sessions and kept edits as they are at the time of the call. A model
    // made earlier keeps the old ones, so a test that replaces them has to drop its model and make
    // a new one.
    [[nodiscard]] std::unique_ptr<MacNotesDetailViewModel> makeModel(const Recording &recording)
    {
        MacNotesDetailViewModel::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.pendingNoteEdits = m_pendingNoteEdits;
        dependencies.clock = m_clock;
        return std::make_unique<MacNotesDetailViewModel>(recording, std::move(dependencies));
    }

    // Reads the database and not the running PendingNoteEdits, so it shows what would still be
    // there after the app quits.
    [[nodiscard]] QList<PendingNoteEdit> keptEdits() { return waitForTask(m_db->fetchPendingNoteEdits(std::nullopt)); }

    // Takes a function and not one fixed answer, so a test can give each request its own, for
    // example by counting them. The handlers copy the function because they run long after this
    // call has returned.
    void answerSavesWith(const std::function<HttpResponse()> &answer)
    {
        m_api->route("PATCH", u"/api/recordings/rec-1"_s).respondWith([answer](const RecordedRequest &) {
            return answer();
        });
        m_api->route("POST", u"/api/ai-create/42"_s).respondWith([answer](const RecordedRequest &) {
            return answer();
        });
    }

    // The service takes the saves again; an update answers with the note holding what was sent.
    void answerSaves()
    {
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        // Starts from the bare note and copies over a title or transcript that was sent. After a
        // PATCH of only a title, the answer has that title and the bare transcript. A sent note
        // text is not put into the answer.
        m_api->route("PATCH", u"/api/recordings/rec-1"_s).respondWith([](const RecordedRequest &request) {
            QJsonObject note = detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s);
            const QJsonObject sent = request.jsonBody().object();
            for (const QString &key : { u"title"_s, u"transcript"_s }) {
                if (sent.contains(key)) {
                    note.insert(key, sent.value(key));
                }
            }
            return jsonBody(QJsonDocument(note).toJson());
        });
    }

    // Two accounts take turns on this computer: A (7), whose one note the service holds, and B (8),
    // who has none. The kept edits and the account listener follow whoever is signed in.
    std::shared_ptr<SwitchingUser> m_accounts;
    std::unique_ptr<RecordingsAccountListener> m_accountListener;

    void shareTheComputer()
    {
        // The model holds the kept edits that are replaced below, so it has to go first.
        m_model.reset();
        m_accounts = std::make_shared<SwitchingUser>();
        // A second repository over the same database queue, but with m_accounts as its user, so
        // its queries follow whoever is signed in. m_db keeps its own user, which lets keptEdits
        // go on reading A's edits while B is here.
        const auto database
            = std::make_shared<RecordingsDBRepositoryImpl>(m_databaseManager->databaseQueue(), m_accounts, m_logger);
        m_pendingNoteEdits = makePendingNoteEdits(m_repository, database, m_accounts);
        m_accountListener = std::make_unique<RecordingsAccountListener>(
            RecordingsAccountListener::Dependencies { m_accountEvents, database, m_repository, m_logger });
        // The handler shares ownership of the accounts and asks for the user at each request, so
        // the same route serves A's note, B's empty list and the time between them.
        m_api->route("GET", u"/api/recordings/all"_s).respondWith([accounts = m_accounts](const RecordedRequest &) {
            return jsonBody(QJsonDocument(notesOf(*accounts)).toJson());
        });
    }

    [[nodiscard]] static QJsonArray notesOf(const SwitchingUser &accounts)
    {
        // With nobody signed in the comparison with 7 fails too, so the list is empty then as
        // well.
        return accounts.userId == 7 ? QJsonArray { detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s) } : QJsonArray {};
    }

    // What the app does as an account signs in: the kept edits go, the notes are listed and copied.
    void signIn(qint64 id)
    {
        // The user is set before anything else, because the page, the database queries and the
        // listing below depend on who is signed in.
        m_accounts->userId = id;
        m_pages.insert(1, page(notesOf(*m_accounts), false, 1));
        m_accountEvents->signedInUserConfirmed.send(SignedInUserConfirmedEvent { id });
        // Not waited for here. A test that expects a kept edit to go out has to await its request
        // itself.
        m_pendingNoteEdits->sendKeptEdits();
        loadFirstPage();
        waitForTask(repository().syncLocalDatabaseIfNeeded(true));
    }

    void signOut()
    {
        // The user is cleared before the event goes out, so whoever handles it already finds
        // nobody signed in.
        m_accounts->userId.reset();
        m_accountEvents->signedOut.send(SignedOutEvent {});
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because the routes and the model below use its parts.
        setUpFixture();
        m_clock = std::make_shared<ManualClock>();
        // By default the saves succeed. The PATCH route answers with the same bare note whatever
        // was sent; tests that need the sent text back switch to answerSaves.
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        m_api->route("GET", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        m_api->route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        m_model = makeModel(detailedNote());
    }

    void cleanup()
    {
        // The listener was given the fixture's event bus and repository, so it goes before they
        // are torn down.
        m_accountListener.reset();
        m_model.reset();
        tearDownFixture();
    }

    void seedsTheDraftsFromTheNote()
    {
        // Each draft is a cleaned form: the summary loses its outer spaces, the transcript its
        // bold tags with the break turned into a line end, and star bullets become dashes with
        // their indent kept.
        QCOMPARE(m_model->titleDraft(), u"Weekly sync"_s);
        QCOMPARE(m_model->summaryDraft(), u"Old summary"_s);
        QCOMPARE(m_model->transcriptDraft(), u"Speaker 1: hello\nthere"_s);
        QCOMPARE(m_model->notesDraft(), u"- first\n  - second\nplain"_s);
        QCOMPARE(m_model->summarySyncState(), SyncState::idle);
        QCOMPARE(m_model->recordingSyncState(), SyncState::idle);
        // Longer than the pause of 900 ms: filling the drafts is not an edit and must not cause a
        // save.
        m_clock->advance(1s);
        QVERIFY(m_api->requests().isEmpty());
    }

    void aSummarySavesOncePerPause()
    {
        m_model->setSummaryDraft(u"New"_s);
        QCOMPARE(m_model->summarySyncState(), SyncState::unsaved);
        m_clock->advance(899ms);
        // Typing again starts the pause over. The first text would have gone at 900 ms; the
        // second, typed at 899 ms, is due at 1799 ms, so nothing has been sent at 1798 ms and the
        // last step of 1 ms sends it.
        m_model->setSummaryDraft(u"New summary"_s);
        m_clock->advance(899ms);
        QVERIFY(requests("POST", u"/api/ai-create/42"_s).isEmpty());
        m_clock->advance(1ms);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("POST", u"/api/ai-create/42"_s);
        QCOMPARE(sent.size(), 1);
        // A summary save carries the note's tags and title as well, not just the text. The later
        // tests on renamed notes depend on this.
        QCOMPARE(sent.first().jsonBody().object(),
            (QJsonObject { { u"recording_id"_s, u"rec-1"_s }, { u"content"_s, u"New summary"_s },
                { u"tags"_s, QJsonArray { u"work"_s } }, { u"title"_s, u"Weekly sync"_s } }));
        // After the save the note is fetched once, while the unchanged title, transcript and notes
        // cause no PATCH.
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
        // The blank draft is replaced by the last title the note had.
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).first().jsonBody().object().value(u"title"_s).toString(),
            u"Weekly sync"_s);
        // A blank title alone is no change to send.
        QVERIFY(requests("PATCH", u"/api/recordings/rec-1"_s).isEmpty());
        // The blank draft still differs from the note's title, so the state says unsaved although
        // no save is due for it.
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
    }

    void titleAndNotesOfOnePauseGoInOnePatch()
    {
        m_model->setTitleDraft(u"Release plan"_s);
        m_clock->advance(500ms);
        // Typed at 500 ms, this restarts the pause that the title began, so both fields leave
        // together at 1400 ms. Emptied notes are a real change and go out as an empty string,
        // unlike a blank title.
        m_model->setNotesDraft(QString());
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        QCOMPARE(sent.size(), 1);
        // The whole body is compared, so an unchanged transcript must not be in it.
        QCOMPARE(sent.first().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s }, { u"note"_s, QString() } }));
        QVERIFY(m_model->lastRecordingUpdatedAt());
    }

    void anEditUndoneWithinThePauseSendsNothing()
    {
        m_model->setTranscriptDraft(u"changed"_s);
        QCOMPARE(m_model->recordingSyncState(), SyncState::unsaved);
        m_model->setTranscriptDraft(u"Speaker 1: hello\nthere"_s);
        // Back at the saved text, the state turns to updated at once, without a request.
        QCOMPARE(m_model->recordingSyncState(), SyncState::updated);
        m_clock->advance(2s);
        // The clocks move at once but requests travel in real time. This wait gives a wrongly sent
        // one the chance to show up before the check.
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
        // Only the notes are typed now, and the retry clock stands still, so the second PATCH
        // comes from this edit.
        m_model->setNotesDraft(u"more"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        QCOMPARE(sent.size(), 2);
        // The title is in the body too: after the failure it still counts as changed, so the next
        // save takes both fields.
        QCOMPARE(sent.last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s }, { u"note"_s, u"more"_s } }));
    }

    // Closing the screen within the pause used to drop the last edits.
    void pendingDraftsAreSavedWhenTheModelGoesAway()
    {
        m_model->setTitleDraft(u"Release plan"_s);
        m_model->setSummaryDraft(u"Closing summary"_s);
        // Only 300 of the 900 ms have passed, so both pauses are still running when the model is
        // destroyed.
        m_clock->advance(300ms);
        m_model.reset();
        // The saves go out although their model is gone, so they cannot depend on it staying
        // alive.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 1);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).first().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Release plan"_s } }));
        QTRY_COMPARE(requests("POST", u"/api/ai-create/42"_s).size(), 1);
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).first().jsonBody().object().value(u"content"_s),
            QJsonValue(u"Closing summary"_s));
        // Moves past the time the old pause would have ended, to show that it does not send the
        // title a second time.
        m_clock->advance(2s);
        QTest::qWait(50);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 1);
    }

    void aFailedSaveIsKeptAndSentAgainOnItsOwn_data()
    {
        // The two columns cross the save path with the kind of failure: an error answer, or a
        // connection that ends without one.
        QTest::addColumn<bool>("summary");
        QTest::addColumn<bool>("resetsConnection");
        QTest::newRow("transcript, answered 500") << false << false;
        QTest::newRow("transcript, connection reset") << false << true;
        QTest::newRow("summary, answered 500") << true << false;
        QTest::newRow("summary, connection reset") << true << true;
    }

    // A failed save used to leave the text on screen only: never sent again, gone at the next opening.
    void aFailedSaveIsKeptAndSentAgainOnItsOwn()
    {
        QFETCH(bool, summary);
        QFETCH(bool, resetsConnection);
        answerSavesWith(
            [resetsConnection] { return resetsConnection ? HttpResponse::dropConnection() : HttpResponse::of(500); });
        const QByteArray method = summary ? "POST" : "PATCH";
        const QString path = summary ? u"/api/ai-create/42"_s : u"/api/recordings/rec-1"_s;
        const auto state = [&] { return summary ? m_model->summarySyncState() : m_model->recordingSyncState(); };
        const QString text = u"Words typed once"_s;
        if (summary) {
            m_model->setSummaryDraft(text);
        } else {
            m_model->setTranscriptDraft(text);
        }
        // Kept on this machine before any save is tried.
        const PendingNoteEdit kept { u"rec-1"_s, summary ? Field::summary : Field::transcript, text,
            summary ? std::optional<qint64>(42) : std::nullopt };
        QTRY_COMPARE(keptEdits(), QList<PendingNoteEdit> { kept });
        m_clock->advance(900ms);
        QTRY_COMPARE(state(), SyncState::failed);
        QCOMPARE(keptEdits(), QList<PendingNoteEdit> { kept });
        QTRY_VERIFY(logText().contains(u"Failed to save a note edit"_s));
        // What the user typed must not end up in the log, even when saving it fails.
        QVERIFY(!logText().contains(text));
        QVERIFY(m_pendingNoteEdits->isRetryScheduled());

        answerSaves();
        // Counted just before the retry, so the check below asks for exactly one request more,
        // whatever the failed save took.
        const qsizetype tried = requests(method, path).size();
        // Only the retry clock moves. The screen's own pause is over and nothing new was typed, so
        // the next request can only be the retry.
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(state(), SyncState::updated);
        QCOMPARE(requests(method, path).size(), tried + 1);
        const QJsonObject body = requests(method, path).last().jsonBody().object();
        QCOMPARE(body.value(summary ? u"content"_s : u"transcript"_s).toString(), text);
        // The kept copy is removed only once the service has taken the text, while the draft on
        // screen stays as typed.
        QTRY_VERIFY(keptEdits().isEmpty());
        QCOMPARE(summary ? m_model->summaryDraft() : m_model->transcriptDraft(), text);
    }

    void aReopenedNoteShowsItsKeptEdits()
    {
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setTitleDraft(u"Kept title"_s);
        m_model->setSummaryDraft(u"Kept summary"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::failed);
        m_model.reset();

        // Opened again from the list, which still holds the note as the service does.
        m_api->route("GET", u"/api/recordings/rec-1"_s).respond(jsonBody(QJsonDocument(detailedNoteJSON()).toJson()));
        m_model = makeModel(detailedNote());
        // Awaited because the kept edits are read from the database and laid over the drafts after
        // the model has been made. The transcript had no edit, so it stays as the service has it.
        QTRY_COMPARE(m_model->titleDraft(), u"Kept title"_s);
        QCOMPARE(m_model->summaryDraft(), u"Kept summary"_s);
        QCOMPARE(m_model->transcriptDraft(), u"Speaker 1: hello\nthere"_s);
        // Sent again at once on opening, and refused again.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::failed);

        // Try again, once the service answers.
        answerSaves();
        // Sends at once: neither clock is moved between this call and the updated states.
        m_model->retryFailedSaves();
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Kept title"_s } }));
        const QJsonObject summary = requests("POST", u"/api/ai-create/42"_s).last().jsonBody().object();
        QCOMPARE(summary.value(u"content"_s).toString(), u"Kept summary"_s);
        // The summary goes with the kept title and not with the service's older one, otherwise it
        // would undo the rename.
        QCOMPARE(summary.value(u"title"_s).toString(), u"Kept title"_s);
        QTRY_VERIFY(keptEdits().isEmpty());
    }

    void aNoteOpenedWithAKeptEditSendsItOnce_data()
    {
        QTest::addColumn<bool>("fromSession");
        QTest::newRow("the note's newer version arrives") << false;
        QTest::newRow("its unfinished recording's transcript moves on") << true;
    }

    // Opening a note with a kept title sent it at once and again 0.9 s later, when the note's full
    // version came in and changed another field, outside the pause of the retries.
    void aNoteOpenedWithAKeptEditSendsItOnce()
    {
        QFETCH(bool, fromSession);
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setTitleDraft(u"Kept title"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        m_model.reset();

        m_model = makeModel(detailedNote());
        // The first request was the edit before closing, the second comes from opening the note
        // with its kept title.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        if (fromSession) {
            ActiveRecordingSession session;
            session.localId = u"rec-1"_s;
            // Either branch changes the transcript and not the title, so a field the user did not
            // touch moves while the kept title is still unsent.
            session.transcript = u"live words"_s;
            m_sessions->insertSession(u"rec-1"_s, session);
        } else {
            Recording newer = detailedNote();
            newer.transcript = u"the service's transcript"_s;
            repository().upsertRecording(newer);
        }
        QCOMPARE(m_model->titleDraft(), u"Kept title"_s);
        QCOMPARE(m_model->recordingSyncState(), SyncState::failed);
        // A full pause passes. Had the changed transcript counted as an edit, its save would start
        // here and the state would leave failed.
        m_clock->advance(900ms);
        QCOMPARE(m_model->recordingSyncState(), SyncState::failed);

        // The retry after its pause is the next save; one that went before it would have taken the turn first.
        answerSaves();
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        // The edit, the opening and the retry make 3. A save set off by the changed transcript
        // would make it 4.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent.last().jsonBody().object(), (QJsonObject { { u"title"_s, u"Kept title"_s } }));
        QTRY_VERIFY(keptEdits().isEmpty());
    }

    void theNewestTextIsTheOneSentAgain()
    {
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setNotesDraft(u"first"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        m_model->setNotesDraft(u"second"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        // There is one kept edit for a note's field: the second text has replaced the first and
        // not joined it.
        QCOMPARE(keptEdits(), (QList<PendingNoteEdit> { { u"rec-1"_s, Field::note, u"second"_s, std::nullopt } }));

        answerSaves();
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        // Two failed saves and one retry. The first text is not sent again once a newer one is
        // kept.
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 3);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"note"_s, u"second"_s } }));
        QTRY_VERIFY(keptEdits().isEmpty());
    }

    // A retry under way and a newer edit: the newer one goes second, so the service ends with it.
    void aNewerEditWaitsForTheRetryInFlight()
    {
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setNotesDraft(u"first"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        // The gate holds the answer back until the test opens it, so the retry stays on its way as
        // long as needed.
        const auto gate = std::make_shared<AnswerGate>();
        m_api->route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson()).heldBy(gate));
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        m_model->setNotesDraft(u"second"_s);
        m_clock->advance(900ms);
        // The state already says updating, although the request for the second text has not left:
        // it waits behind the retry.
        QCOMPARE(m_model->recordingSyncState(), SyncState::updating);
        // Real time in which a request that did not wait would reach the service and raise the
        // count to 3.
        QTest::qWait(50);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        gate->open();
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1"_s);
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent.at(1).jsonBody().object().value(u"note"_s).toString(), u"first"_s);
        QCOMPARE(sent.at(2).jsonBody().object().value(u"note"_s).toString(), u"second"_s);
        QTRY_VERIFY(keptEdits().isEmpty());
    }

    // Quitting keeps the edits: the next launch sends them before any note is opened.
    void theNextLaunchSendsTheKeptEdits()
    {
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setTranscriptDraft(u"Kept transcript"_s);
        m_model->setSummaryDraft(u"Kept summary"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::failed);
        m_model.reset();

        // The model went first, as it holds the kept edits of the run that ends here. The service
        // stays the same, so its requests from before are still counted below.
        relaunch();
        answerSaves();
        m_pendingNoteEdits->sendKeptEdits();
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        // One failed save and one sent by the new run make 2, with no note opened. The body holds
        // the kept field only.
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"transcript"_s, u"Kept transcript"_s } }));
        QTRY_COMPARE(requests("POST", u"/api/ai-create/42"_s).size(), 2);
        // The title and tags the service holds now go along with the summary.
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).last().jsonBody().object(),
            (QJsonObject { { u"recording_id"_s, u"rec-1"_s }, { u"content"_s, u"Kept summary"_s },
                { u"tags"_s, QJsonArray {} }, { u"title"_s, u"Note rec-1"_s } }));
        QTRY_VERIFY(keptEdits().isEmpty());
    }

    void aResentSummaryCarriesTheTitleTheServiceHolds_data()
    {
        QTest::addColumn<QString>("resent");
        QTest::newRow("after the pause") << u"pause"_s;
        QTest::newRow("note opened again") << u"reopened"_s;
        QTest::newRow("next launch") << u"launch"_s;
    }

    // A kept summary used to go out again with the title this computer had listed before, so the service
    // undid a rename made on another device meanwhile.
    void aResentSummaryCarriesTheTitleTheServiceHolds()
    {
        QFETCH(QString, resent);
        // Lists the note under its old title, Weekly sync, so the newer one can only come from
        // asking the service.
        repository().upsertRecording(detailedNote());
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(500));
        m_model->setSummaryDraft(u"Kept summary"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::failed);

        // The rename and the new tag are set up after the first save has failed, as if another
        // device had made them meanwhile.
        QJsonObject renamed = detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s);
        renamed.insert(u"title"_s, u"Renamed elsewhere"_s);
        renamed.insert(u"tags"_s,
            QJsonArray { QJsonObject { { u"id"_s, 3 }, { u"name"_s, u"moved"_s }, { u"is_pinned"_s, 0 },
                { u"created_at"_s, u"2024-06-01T09:00:00Z"_s } } });
        m_api->route("GET", u"/api/recordings/rec-1"_s).respond(jsonBody(QJsonDocument(renamed).toJson()));
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        if (resent == u"pause"_s) {
            m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        } else if (resent == u"reopened"_s) {
            // The new model is made while the old one still exists, as when a screen swaps its
            // note. The note is sure to be listed, since it was put there at the start.
            m_model = makeModel(*repository().listedRecording(u"rec-1"_s));
        } else {
            m_model.reset();
            relaunch();
            // The new run would not know the note. Listing it with its old title shows that the
            // stale copy is not what gets sent.
            repository().upsertRecording(detailedNote());
            m_pendingNoteEdits->sendKeptEdits();
        }
        QTRY_COMPARE(requests("POST", u"/api/ai-create/42"_s).size(), 2);
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).last().jsonBody().object(),
            (QJsonObject { { u"recording_id"_s, u"rec-1"_s }, { u"content"_s, u"Kept summary"_s },
                { u"tags"_s, QJsonArray { u"moved"_s } }, { u"title"_s, u"Renamed elsewhere"_s } }));
        QTRY_VERIFY(keptEdits().isEmpty());
        // The next launch opens no note, so there is no model to ask. Where there is one, its
        // untouched title draft follows the rename.
        if (m_model) {
            QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
            QCOMPARE(m_model->titleDraft(), u"Renamed elsewhere"_s);
        }
    }

    // A title changed here and not sent yet is the one that goes along.
    void aResentSummaryCarriesTheTitleChangedHere()
    {
        repository().upsertRecording(detailedNote());
        answerSavesWith([] { return HttpResponse::of(500); });
        m_model->setTitleDraft(u"Renamed here"_s);
        m_model->setSummaryDraft(u"Kept summary"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::failed);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        // Only the summary's route recovers. The PATCH is still answered with 500, so the title
        // stays unsent and can reach the service only along with the summary.
        m_api->route("POST", u"/api/ai-create/42"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        m_model->retryFailedSaves();
        QTRY_COMPARE(m_model->summarySyncState(), SyncState::updated);
        QCOMPARE(requests("POST", u"/api/ai-create/42"_s).last().jsonBody().object().value(u"title"_s),
            QJsonValue(u"Renamed here"_s));
    }

    // With the data folder read-only the line used to say the edit was kept on this computer while
    // nothing held it: it was never sent again, and the note opened again showed the old title.
    void anEditTheDatabaseRefusesIsHeldWhileTheAppRuns()
    {
        if (::geteuid() != 0) {
            QSKIP("the failing disk is a file system mounted as root");
        }
        FailingDisk disk(u"32M"_s);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        m_model.reset();
        relaunch(disk.filePath(u"data/Kestrelune"_s));
        // The app starts and the note opens while the disk can still be written to; turning it
        // read-only afterwards makes only the keeping of the edit fail.
        m_model = makeModel(detailedNote());
        QVERIFY(disk.turnReadOnly());
        answerSavesWith([] { return HttpResponse::dropConnection(); });

        m_model->setTitleDraft(u"Renamed here"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        // Tells apart an edit that is kept on disk from one held in memory alone, which would be
        // lost if the app quit now.
        QTRY_VERIFY(m_model->holdsUnstoredEdits());
        QVERIFY(logText().contains(u"Failed to keep a note edit on this computer"_s));

        // The database never took the title, so the new model can only get it from the
        // PendingNoteEdits of this run.
        m_model = makeModel(detailedNote());
        QTRY_COMPARE(m_model->titleDraft(), u"Renamed here"_s);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QVERIFY(m_model->holdsUnstoredEdits());

        answerSaves();
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Renamed here"_s } }));
        // Once the service has the title, nothing is left that exists in memory alone.
        QTRY_VERIFY(!m_model->holdsUnstoredEdits());
    }

    // Home's row used to show the title and transcript from before an edit while it was kept, and after it
    // had been sent, until the next launch.
    void theListShowsTheNewestTextOfAnEditedNote()
    {
        m_pages.insert(1, page({ detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s) }, false, 1));
        loadFirstPage();
        RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        // Asks the list anew at each call, so later checks see its present row and not a copy from
        // the start.
        const auto row = [&home] { return home.recordings().at(0); };
        QCOMPARE(row().title, std::optional(u"Note rec-1"_s));
        m_model = makeModel(row());
        answerSavesWith([] { return HttpResponse::of(500); });

        m_model->setTitleDraft(u"Renamed here"_s);
        m_model->setTranscriptDraft(u"Typed here"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QCOMPARE(row().title, std::optional(u"Renamed here"_s));
        QCOMPARE(row().transcript, std::optional(u"Typed here"_s));
        m_model.reset();

        // Listed again from the service, which does not have the edit yet.
        loadFirstPage();
        // The page brought the older title again, and the kept edit is laid over it.
        QCOMPARE(row().title, std::optional(u"Renamed here"_s));

        answerSaves();
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_VERIFY(keptEdits().isEmpty());
        // By now no kept edit covers the row, so the new texts must have become part of the listed
        // note itself.
        QCOMPARE(row().title, std::optional(u"Renamed here"_s));
        QCOMPARE(row().transcript, std::optional(u"Typed here"_s));
    }

    void aKeptEditOutlivesAnotherAccountsVisit_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("service stopped") << true;
        QTest::newRow("service answers 500") << false;
    }

    // A's kept title lives through A signing out, B signing in and out and A signing in again: it then
    // goes out, and until the service has it the note says it is not saved and saves once when opened.
    void aKeptEditOutlivesAnotherAccountsVisit()
    {
        QFETCH(bool, stopped);
        shareTheComputer();
        const auto patches = [this] { return requests("PATCH", u"/api/recordings/rec-1"_s); };

        signIn(7);
        answerSavesWith([stopped] { return stopped ? HttpResponse::dropConnection() : HttpResponse::of(500); });
        // signIn has waited for the first page, so the note is listed and can be dereferenced.
        m_model = makeModel(*repository().listedRecording(u"rec-1"_s));
        m_model->setTitleDraft(u"Renamed by A"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        m_model.reset();
        // Read as user 7 whoever is signed in.
        const QList<PendingNoteEdit> keptByA { { u"rec-1"_s, Field::title, u"Renamed by A"_s, std::nullopt } };
        QTRY_COMPARE(keptEdits(), keptByA);

        signOut();
        signIn(8);
        QCOMPARE(keptEdits(), keptByA);
        signOut();
        QCOMPARE(keptEdits(), keptByA);
        // Still the one save from before: neither signing out nor B's visit sends A's title.
        QCOMPARE(patches().size(), 1);

        signIn(7);
        // Signing in sends the kept edit at once, without a move of the retry clock.
        QTRY_COMPARE(patches().size(), 2);
        QCOMPARE(patches().last().jsonBody().object(), (QJsonObject { { u"title"_s, u"Renamed by A"_s } }));
        QTRY_VERIFY(m_pendingNoteEdits->isRetryScheduled());
        QCOMPARE(keptEdits(), keptByA);
        const RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        QCOMPARE(home.recordings().at(0).title, std::optional(u"Renamed by A"_s));

        m_model = makeModel(home.recordings().at(0));
        // Opening the note sends its kept title once more. The pause moved below must not add
        // another request.
        QTRY_COMPARE(patches().size(), 3);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QCOMPARE(m_model->titleDraft(), u"Renamed by A"_s);
        m_clock->advance(900ms);
        QCOMPARE(m_model->recordingSyncState(), SyncState::failed);
        QCOMPARE(keptEdits(), keptByA);

        answerSaves();
        // Several saves have failed in a row by now, so the test moves the longest delay and does
        // not rely on how far the delay has grown.
        m_retryClock->advance(PendingNoteEdits::longestRetryDelay);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        QTRY_VERIFY(keptEdits().isEmpty());
        // The edit, the sign-in, the opening and the last retry: 4 saves for one rename.
        QCOMPARE(patches().size(), 4);
        QCOMPARE(patches().last().jsonBody().object(), (QJsonObject { { u"title"_s, u"Renamed by A"_s } }));
        QCOMPARE(home.recordings().at(0).title, std::optional(u"Renamed by A"_s));
    }

    void aKeptTitleClearedOnItsNoteStaysUntilTheServiceHasIt_data()
    {
        // The texts are typed one after the other. The first row ends with the kept title again,
        // the second leaves a blank.
        QTest::addColumn<QStringList>("typed");
        QTest::newRow("cleared, then typed again") << QStringList { QString(), u"Renamed by A"_s };
        QTest::newRow("cleared and left") << QStringList { u" "_s };
    }

    // Clearing a kept title on its note, after another account's visit and while the service was
    // stopped again, dropped the kept edit: nothing was sent, nothing said so, and Home went back to
    // the title the service still had. Typed again, it is still the one edit to send.
    void aKeptTitleClearedOnItsNoteStaysUntilTheServiceHasIt()
    {
        QFETCH(QStringList, typed);
        shareTheComputer();
        const auto patches = [this] { return requests("PATCH", u"/api/recordings/rec-1"_s); };
        const QList<PendingNoteEdit> keptByA { { u"rec-1"_s, Field::title, u"Renamed by A"_s, std::nullopt } };

        // Renamed while the service is stopped; it is back, but A signs out before the retry.
        signIn(7);
        answerSavesWith([] { return HttpResponse::dropConnection(); });
        m_model = makeModel(*repository().listedRecording(u"rec-1"_s));
        m_model->setTitleDraft(u"Renamed by A"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        m_model.reset();
        QTRY_COMPARE(keptEdits(), keptByA);
        signOut();
        signIn(8);
        signOut();

        // Stopped again as A signs in: the note opens from Home with the kept title.
        signIn(7);
        QTRY_COMPARE(patches().size(), 2);
        QTRY_VERIFY(m_pendingNoteEdits->isRetryScheduled());
        const RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        QCOMPARE(home.recordings().at(0).title, std::optional(u"Renamed by A"_s));
        m_model = makeModel(home.recordings().at(0));
        QTRY_COMPARE(m_model->recordingSyncState(), SyncState::failed);
        QCOMPARE(m_model->titleDraft(), u"Renamed by A"_s);
        // The clock stands still between the texts, so they fall into one pause and only the last
        // is left when it ends.
        for (const QString &text : std::as_const(typed)) {
            m_model->setTitleDraft(text);
        }
        m_clock->advance(900ms);
        // Still not saved: a save of the title typed again has been refused by the stopped service.
        QTRY_VERIFY(
            m_model->recordingSyncState() == SyncState::failed || m_model->recordingSyncState() == SyncState::unsaved);
        // The rows may have sent different numbers of requests up to here, so the final check
        // counts from this point.
        const qsizetype sent = patches().size();

        answerSaves();
        m_retryClock->advance(PendingNoteEdits::longestRetryDelay);
        // One request ends it in both rows. For the blank draft it must still carry the kept
        // title, because a blank is neither sent nor allowed to drop the kept edit.
        QTRY_COMPARE(patches().size(), sent + 1);
        QTRY_VERIFY(keptEdits().isEmpty());
        QCOMPARE(patches().last().jsonBody().object(), (QJsonObject { { u"title"_s, u"Renamed by A"_s } }));
        QCOMPARE(home.recordings().at(0).title, std::optional(u"Renamed by A"_s));
        // A draft left blank still differs from the note's title, so the updated state is asked
        // for only where the title was typed again.
        if (!typed.last().trimmed().isEmpty()) {
            QTRY_COMPARE(m_model->recordingSyncState(), SyncState::updated);
        }
    }

    // After a quit with a kept title the next launch sent it, and a first page asked for before the
    // service had it and answered after put the older title back on Home and on the note for the rest
    // of the run.
    void aPageAskedForBeforeAKeptEditWentOutKeepsTheNewerText()
    {
        m_model.reset();
        // As a quit left it, written by the launch before.
        waitForTask(
            m_db->savePendingNoteEdit(PendingNoteEdit { u"rec-1"_s, Field::title, u"Kept title"_s, std::nullopt }));
        relaunch();
        // The page carries the older title, Note rec-1, which must not win over the kept one.
        m_pages.insert(1, page({ detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s) }, false, 1));
        answerSaves();
        // Holds the page's answer, so the test decides that it comes after the kept edit has gone
        // out.
        m_pageGate = std::make_shared<AnswerGate>();
        repository().setPaginationState(PaginationState {});
        // The task starts running at once and stops at the held answer. It is awaited further
        // down, after the gate has opened.
        QCoro::Task<void> loading = repository().loadRecordings();
        QTRY_COMPARE(requests("GET", u"/api/recordings"_s).size(), 1);

        m_pendingNoteEdits->sendKeptEdits();
        // From here on no kept edit protects the title. The late page has to be recognised as
        // older than the save.
        QTRY_VERIFY(keptEdits().isEmpty());
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Kept title"_s } }));
        m_pageGate->open();
        waitForTask(std::move(loading));
        const RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        QCOMPARE(home.recordings().size(), 1);
        QCOMPARE(home.recordings().at(0).title, std::optional(u"Kept title"_s));
        // Checked in the database as well as in the list, because an older title stored there
        // would come back at the next launch.
        QCOMPARE(waitForTask(m_db->fetchRecording(u"rec-1"_s))->title, std::optional(u"Kept title"_s));
        m_model = makeModel(home.recordings().at(0));
        QCOMPARE(m_model->titleDraft(), u"Kept title"_s);
        // The note opens with nothing left to save, as the title is already the note's own.
        QCOMPARE(m_model->recordingSyncState(), SyncState::idle);
    }

    void aNoteGoneFromTheServiceStillShowsTheWordsItRefused_data()
    {
        QTest::addColumn<Field>("field");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("title") << Field::title << false;
        QTest::newRow("transcript") << Field::transcript << false;
        QTest::newRow("notes") << Field::note << false;
        QTest::newRow("summary") << Field::summary << false;
        QTest::newRow("title, then signed out") << Field::title << true;
    }

    // Words refused because the note had been deleted elsewhere used to go with the kept edit: the note
    // opened afterwards showed the service's old text under "Copy them if you need them". The note itself
    // leaves Home, which listed it under the words the service never took.
    void aNoteGoneFromTheServiceStillShowsTheWordsItRefused()
    {
        QFETCH(Field, field);
        QFETCH(bool, signsOut);
        m_pages.insert(1, page({ detailedNoteJSON() }, false, 1));
        loadFirstPage();
        RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        // A copy taken before the note leaves Home, so it can be opened again later as from a
        // screen that is out of date.
        const Recording listed = home.recordings().at(0);
        // Read before typing. This is the text the note falls back to once the refused words are
        // forgotten.
        const QString old = draftOf(*m_model, field);
        const QString text = u"Words to copy"_s;
        const auto saves = [this] {
            return requests("PATCH", u"/api/recordings/rec-1"_s).size()
                + requests("POST", u"/api/ai-create/42"_s).size();
        };

        answerSavesWith([] { return HttpResponse::of(500); });
        typeDraft(*m_model, field, text);
        m_clock->advance(900ms);
        QTRY_COMPARE(
            field == Field::summary ? m_model->summarySyncState() : m_model->recordingSyncState(), SyncState::failed);
        // The first failure was a 500, after which the edit is kept and tried again. The move of
        // the retry clock below relies on this.
        QVERIFY(m_pendingNoteEdits->isRetryScheduled());
        m_model.reset();

        const HttpResponse notFound
            = HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json");
        answerSavesWith([notFound] { return notFound; });
        // The note itself answers 404 too, so a fetch agrees with the refused save that it is
        // gone.
        m_api->route("GET", u"/api/recordings/rec-1"_s).respond(notFound);
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_VERIFY(m_pendingNoteEdits->isGoneFromService(u"rec-1"_s));
        // A 404 ends the retries: the kept edit leaves the database, while the words stay with the
        // running app so that the note can show them.
        QTRY_VERIFY(keptEdits().isEmpty());
        if (signsOut) {
            // The repository forgets the signed-out user's notes as the app's account listener has it do.
            m_accountEvents->signedOut.send(SignedOutEvent {});
            // Called by hand because this test sets up no account listener.
            repository().clearAll();
        }
        // Signing out also forgets the refused words, so the note shows its old text and no longer
        // counts as gone.
        const QString shown = signsOut ? old : text;
        QTRY_VERIFY(home.recordings().isEmpty());

        // Counted after the refusal, so any later request shows up as a difference.
        const qsizetype sent = saves();
        // Opened again as Home listed it, from a screen that still shows it.
        m_model = makeModel(listed);
        QTRY_COMPARE(draftOf(*m_model, field), shown);
        QCOMPARE(m_model->isGoneFromService(), !signsOut);
        // Never sent again: not on opening, nor at the next round, nor after the longest pause.
        m_clock->advance(900ms);
        m_pendingNoteEdits->sendKeptEdits();
        m_retryClock->advance(PendingNoteEdits::longestRetryDelay);
        // Requests arrive in real time, so this waits for a wrongly sent one after the three steps
        // that could have set it off.
        QTest::qWait(50);
        QCOMPARE(saves(), sent);
        QCOMPARE(draftOf(*m_model, field), shown);
        QVERIFY(keptEdits().isEmpty());
        if (signsOut) {
            return;
        }

        // A newer edit of the field goes out as any edit; refused in turn, it is the text the note shows.
        typeDraft(*m_model, field, u"Newer words"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(
            field == Field::summary ? m_model->summarySyncState() : m_model->recordingSyncState(), SyncState::failed);
        // Being gone from the service does not block new typing: the newer words are tried exactly
        // once, then refused and dropped from the database like the first.
        QCOMPARE(saves(), sent + 1);
        QTRY_VERIFY(keptEdits().isEmpty());
        // Made from the service's old text, so the words it shows can only be the last refused
        // ones.
        m_model = makeModel(detailedNote());
        QTRY_COMPARE(draftOf(*m_model, field), u"Newer words"_s);
    }

    // Words typed while the save the service refuses is on its way are newer than the words it refused.
    // They used to lose to them once written here: the note opened before their own save was refused in
    // turn showed the older words. Home no longer lists the note.
    void theWordsTypedWhileTheRefusedSaveWasOnItsWayAreTheOnesKept()
    {
        m_pages.insert(1, page({ detailedNoteJSON() }, false, 1));
        loadFirstPage();
        RecordingsListViewModel home(std::nullopt, m_repository, m_clock);
        // One gate for each save, so the test can look at the time between the first refusal and
        // the second.
        const auto firstAnswer = std::make_shared<AnswerGate>();
        const auto secondAnswer = std::make_shared<AnswerGate>();
        // Shared because the handler works on copies of what it captures; a plain number could not
        // be counted up there.
        const auto saves = std::make_shared<int>(0);
        const HttpResponse notFound
            = HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json");
        answerSavesWith([=] { return notFound.heldBy(++*saves == 1 ? firstAnswer : secondAnswer); });
        m_api->route("GET", u"/api/recordings/rec-1"_s).respond(notFound);
        m_model->setTitleDraft(u"First words"_s);
        m_clock->advance(900ms);
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 1);
        m_model->setTitleDraft(u"Second words"_s);
        // The clock has not moved since the second words were typed, so they are kept on disk
        // before their own pause is over.
        QTRY_VERIFY(
            keptEdits().contains(PendingNoteEdit { u"rec-1"_s, Field::title, u"Second words"_s, std::nullopt }));
        // Closing the screen sends the newer words after the first save.
        m_model.reset();

        firstAnswer->open();
        QTRY_VERIFY(m_pendingNoteEdits->isGoneFromService(u"rec-1"_s));
        m_model = makeModel(detailedNote());
        // The refusal concerns the first words. If it replaced the newer kept edit as well, First
        // words would show here.
        QTRY_COMPARE(m_model->titleDraft(), u"Second words"_s);
        QTRY_VERIFY(home.recordings().isEmpty());

        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).size(), 2);
        // The spy has to listen before the gate opens, or the signal could pass unseen. The note
        // already counts as gone, so that mark cannot tell when the second refusal has been
        // handled.
        QSignalSpy refusedAgain(m_pendingNoteEdits.get(), &PendingNoteEdits::noteStateChanged);
        secondAnswer->open();
        QTRY_VERIFY(!refusedAgain.isEmpty());
        QVERIFY(keptEdits().isEmpty());
        // Opened once more after the second refusal, when the kept edit is gone and the words come
        // from the refused ones.
        m_model.reset();
        m_model = makeModel(detailedNote());
        QTRY_COMPARE(m_model->titleDraft(), u"Second words"_s);
        QVERIFY(home.recordings().isEmpty());
    }

    void newerVersionsKeepUnsavedEdits()
    {
        // The clock is not moved, so this edit is still waiting for its pause when the newer
        // version comes in.
        m_model->setTranscriptDraft(u"my edit"_s);
        Recording newer = detailedNote();
        newer.title = u"Service title"_s;
        newer.transcript = u"service transcript"_s;
        repository().upsertRecording(newer);
        // Decided field by field: the untouched title follows the newer version, the edited
        // transcript does not.
        QCOMPARE(m_model->titleDraft(), u"Service title"_s);
        QCOMPARE(m_model->transcriptDraft(), u"my edit"_s);
        QCOMPARE(m_model->currentRecording().title, std::optional(u"Service title"_s));
    }

    // Two notes still without a service id are different notes.
    void twoAbsentServiceIdsNeverMatch()
    {
        // Two empty optionals compare equal in C++, so matching on the service id alone would take
        // these two notes for one.
        m_model = makeModel(detailedNote(u"local-a"_s, std::nullopt));
        Recording other = detailedNote(u"local-b"_s, std::nullopt);
        other.title = u"Another note"_s;
        repository().upsertRecording(other);
        QCOMPARE(m_model->titleDraft(), u"Weekly sync"_s);
        // The same local id is enough to match while the service id is absent, so this version
        // does reach the draft.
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
        // The session's text replaces the note's transcript in the draft, without its outer
        // spaces.
        QCOMPARE(m_model->transcriptDraft(), u"live words"_s);
        QVERIFY(m_model->isShowingSessionTranscript());
        // A session whose processing is complete no longer leads: the draft goes back to the
        // note's own transcript, although the session still holds its text.
        session.processCompleted = true;
        m_sessions->insertSession(u"rec-1"_s, session);
        QCOMPARE(m_model->transcriptDraft(), u"Speaker 1: hello\nthere"_s);
        QVERIFY(!m_model->isShowingSessionTranscript());
    }
};

KESTRELUNE_TEST_CLASS(MacNotesDetailViewModelTest)
#include "MacNotesDetailViewModelTest.moc"
