/*
 * Takes PendingNoteEdits through failing and recovering saves, a connectivity report and changes
 * of account. A test stores an edit with keep(), starts a round with sendKeptEdits() and counts
 * the requests that reach the loopback API. Pauses between tries pass on a manual clock, so two
 * minutes cost no real time. Sending is asynchronous, so a test first waits until a retry is
 * scheduled and only then moves the clock. The edits object and its database share one user
 * source, so changing the user affects both.
 */
#include "recordings/PendingNoteEdits.h"

#include "accounts/AccountEventBus.h"
#include "accounts/UserSessionManaging.h"
#include "foundation/APIClient.h"
#include "foundation/APIError.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/FakeConnectivityMonitor.h"
#include "support/ManualClock.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Field = PendingNoteEdit::Field;

// The id is read anew at each call, so a test can sign in, sign out or switch accounts by
// assigning to the field.
class SwitchingUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return userId; }

    // Every test starts with account 7, and an empty value means nobody is signed in.
    std::optional<qint64> userId = 7;
};

} // namespace

// The kept edits sent again on their own, against the real repository and database over the loopback
// service: when, how often, and for whom.
class PendingNoteEditsTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::shared_ptr<SwitchingUser> m_user;
    std::shared_ptr<FakeConnectivityMonitor> m_connectivity;
    // Works on the fixture's database queue but with m_user as its account source. The code under
    // test and the assertions both use it, so what a fetch returns depends on who is current at
    // that moment.
    std::shared_ptr<RecordingsDBRepository> m_userDatabase;
    std::shared_ptr<PendingNoteEdits> m_edits;

    // Counts all PATCH requests for rec-1 so far, failed ones included. Tests therefore compare it
    // with an earlier count or a running total.
    [[nodiscard]] qsizetype patches() const { return requests("PATCH", u"/api/recordings/rec-1"_s).size(); }

    // A second call replaces the earlier answer, which is how a test lets the service recover
    // halfway through. Success needs a complete recording detail as its body, failure just the
    // status 500.
    void answerPatches(bool succeed)
    {
        m_api->route("PATCH", u"/api/recordings/rec-1"_s)
            .respond(succeed ? jsonBody(QJsonDocument(detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s)).toJson())
                             : HttpResponse::of(500));
    }

    void keepNote(const QString &text)
    {
        // The last member is empty for a note; a summary edit carries its creation id there, such
        // as 42 below.
        m_edits->keep(PendingNoteEdit { u"rec-1"_s, Field::note, text, std::nullopt });
    }

private Q_SLOTS:
    void init()
    {
        // Must come first, because the database queue, logger, API, events and retry clock used
        // below belong to the fixture.
        setUpFixture();
        m_user = std::make_shared<SwitchingUser>();
        m_connectivity = std::make_shared<FakeConnectivityMonitor>(true);
        m_userDatabase
            = std::make_shared<RecordingsDBRepositoryImpl>(m_databaseManager->databaseQueue(), m_user, m_logger);
        PendingNoteEdits::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.dbRepository = m_userDatabase;
        dependencies.apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; });
        dependencies.userSessionManager = m_user;
        dependencies.events = m_accountEvents;
        dependencies.connectivityMonitor = m_connectivity;
        dependencies.appLogger = m_logger;
        // Retry pauses run on this clock, so no retry comes due until a test advances it.
        dependencies.clock = m_retryClock;
        m_edits = std::make_shared<PendingNoteEdits>(std::move(dependencies));
    }

    void cleanup()
    {
        // The edits object uses the database and the fixture's services, so it has to be released
        // before both.
        m_edits.reset();
        m_userDatabase.reset();
        tearDownFixture();
    }

    // Five seconds after the first failure, doubling up to two minutes between tries.
    void retriesBackOffUpToTwoMinutes()
    {
        answerPatches(false);
        keepNote(u"kept"_s);
        m_edits->sendKeptEdits();
        QTRY_COMPARE(patches(), 1);
        // The pause doubles from 5 to 80 seconds. The next step would be 160, so it is held at
        // 120, and the second 120 shows that it stays there.
        for (const std::chrono::milliseconds pause : { 5s, 10s, 20s, 40s, 80s, 120s, 120s }) {
            // The retry is scheduled only once the failed answer has been handled. Advancing the
            // clock sooner would spend the time before the pause had begun.
            QTRY_VERIFY(m_edits->isRetryScheduled());
            const qsizetype before = patches();
            // Stops one millisecond short of the pause, then gives a retry that came too early 20
            // real milliseconds to show itself.
            m_retryClock->advance(pause - 1ms);
            QTest::qWait(20);
            QCOMPARE(patches(), before);
            m_retryClock->advance(1ms);
            QTRY_COMPARE(patches(), before + 1);
        }
        // Once through, the next failure waits the first pause again.
        answerPatches(true);
        // The last failure in the loop left one more retry waiting at the longest pause, and that
        // retry is the one that succeeds.
        QTRY_VERIFY(m_edits->isRetryScheduled());
        m_retryClock->advance(120s);
        // A successful save removes the stored edit, so the queue is empty, and the pause for
        // rec-1 falls back to the first one.
        QTRY_COMPARE(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).size(), 0);
        QTRY_COMPARE(m_edits->nextRetryDelay(u"rec-1"_s), PendingNoteEdits::firstRetryDelay);
        QVERIFY(!m_edits->isRetryScheduled());
    }

    void aNoteGoneFromTheServiceEndsItsKeptEdit_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("summary");
        QTest::newRow("notes, deleted elsewhere") << 404 << false;
        // A refusal with 403 ends the edit just as 404 does, since trying again would not help in
        // either case.
        QTest::newRow("notes, not the user's") << 403 << false;
        QTest::newRow("summary, deleted elsewhere") << 404 << true;
    }

    // A kept edit of a note deleted on another device used to go out again at every round, launch and
    // sign-in, for ever.
    void aNoteGoneFromTheServiceEndsItsKeptEdit()
    {
        QFETCH(int, status);
        QFETCH(bool, summary);
        const HttpResponse notFound
            = HttpResponse::of(status, R"({"message":"Recording not found."})", "application/json");
        // All three routes give the same refusal, so the result does not depend on which of them
        // the edit is sent to or checked with.
        for (const auto &[method, path] : { std::pair<QByteArray, QString> { "PATCH", u"/api/recordings/rec-1"_s },
                 { "GET", u"/api/recordings/rec-1"_s }, { "POST", u"/api/ai-create/42"_s } }) {
            m_api->route(method, path).respond(notFound);
        }
        if (summary) {
            // The creation id 42 matches the ai-create path routed above.
            m_edits->keep(PendingNoteEdit { u"rec-1"_s, Field::summary, u"kept summary"_s, 42 });
        } else {
            keepNote(u"kept"_s);
        }
        // Connected before the round starts, so the signal cannot be missed.
        QSignalSpy told(m_edits.get(), &PendingNoteEdits::noteStateChanged);
        m_edits->sendKeptEdits();
        QTRY_VERIFY(m_edits->isGoneFromService(u"rec-1"_s));
        QCOMPARE(told.first().first().toString(), u"rec-1"_s);
        QTRY_VERIFY(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).isEmpty());
        QVERIFY(!m_edits->isRetryScheduled());
        // The mark belongs to one recording and must not spread to others.
        QVERIFY(!m_edits->isGoneFromService(u"rec-2"_s));

        // Nothing is left to send: not at the next round, nor after the longest pause.
        const qsizetype sent = m_api->requests().size();
        m_edits->sendKeptEdits();
        m_retryClock->advance(PendingNoteEdits::longestRetryDelay);
        // That nothing is sent cannot be polled for, so the test allows a short fixed time before
        // it counts again.
        QTest::qWait(50);
        QCOMPARE(m_api->requests().size(), sent);
    }

    // A note that kept failing used to hold every other note's retry at the longest pause: a live note's
    // failed save waited two minutes instead of five seconds.
    void aFailingNoteDelaysNoOtherNotesRetry()
    {
        answerPatches(false);
        keepNote(u"kept"_s);
        m_edits->sendKeptEdits();
        QTRY_COMPARE(patches(), 1);
        // Five failed retries take rec-1 from the first pause to the limit. With the first try
        // that makes six requests.
        for (const std::chrono::milliseconds pause : { 5s, 10s, 20s, 40s, 80s }) {
            QTRY_VERIFY(m_edits->isRetryScheduled());
            const qsizetype before = patches();
            m_retryClock->advance(pause);
            QTRY_COMPARE(patches(), before + 1);
        }
        QTRY_COMPARE(m_edits->nextRetryDelay(u"rec-1"_s), PendingNoteEdits::longestRetryDelay);

        const auto other = [this] { return requests("PATCH", u"/api/recordings/rec-2"_s).size(); };
        m_api->route("PATCH", u"/api/recordings/rec-2"_s).respond(HttpResponse::of(500));
        m_edits->keep(PendingNoteEdit { u"rec-2"_s, Field::title, u"live"_s, std::nullopt });
        // This direct save fails while the same edit is already kept, which starts a pause for
        // rec-2 of its own.
        QVERIFY(
            failureOf<APIError>(m_edits->saveRecordingFields(u"rec-2"_s, { u"live"_s, std::nullopt, std::nullopt })));
        QCOMPARE(other(), 1);
        m_api->route("PATCH", u"/api/recordings/rec-2"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"rec-2"_s, u"2024-06-01T09:00:00Z"_s)).toJson()));
        // Five seconds are enough for rec-2, while rec-1 still has most of its 120 seconds to
        // wait.
        m_retryClock->advance(PendingNoteEdits::firstRetryDelay);
        QTRY_COMPARE(other(), 2);
        // Only the title was kept, so the retry must leave the other fields out of the body.
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-2"_s).last().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"live"_s } }));
        const QList<PendingNoteEdit> left { { u"rec-1"_s, Field::note, u"kept"_s, std::nullopt } };
        QTRY_COMPARE(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)), left);
        // Still the six requests counted above, so rec-1 was not sent along with rec-2 and its
        // edit stays stored.
        QCOMPARE(patches(), 6);
    }

    void aChangeOfConnectivitySendsAtOnce()
    {
        answerPatches(false);
        keepNote(u"kept"_s);
        m_edits->sendKeptEdits();
        QTRY_VERIFY(m_edits->isRetryScheduled());
        answerPatches(true);
        // The monitor already reported a connection, so the report itself starts the round, not a
        // change of value. The clock never moves here, so the second request cannot be the
        // scheduled retry.
        m_connectivity->setAvailable(true);
        QTRY_COMPARE(patches(), 2);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"note"_s, u"kept"_s } }));
        QTRY_VERIFY(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).isEmpty());
    }

    // One account's edits never go out as another's; they wait for their own account.
    void editsGoOnlyForTheirOwnAccount()
    {
        answerPatches(false);
        keepNote(u"of user 7"_s);
        m_edits->sendKeptEdits();
        QTRY_VERIFY(m_edits->isRetryScheduled());

        // The user is cleared before the event goes out, so whoever handles it already finds
        // nobody signed in.
        m_user->userId.reset();
        m_accountEvents->signedOut.send(SignedOutEvent {});
        // Checked without polling: the sign-out has to cancel the retry while the event is being
        // sent.
        QVERIFY(!m_edits->isRetryScheduled());
        m_user->userId = 8;
        // The service would now accept the edit, so a count that stays at 1 shows that nothing was
        // sent for account 8, neither by the explicit round nor after the longest pause.
        answerPatches(true);
        m_edits->sendKeptEdits();
        m_retryClock->advance(PendingNoteEdits::longestRetryDelay);
        QTest::qWait(50);
        QCOMPARE(patches(), 1);

        // The edit was held back, not deleted: once account 7 returns it goes out with its text
        // unchanged.
        m_user->userId = 7;
        m_edits->sendKeptEdits();
        QTRY_COMPARE(patches(), 2);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1"_s).last().jsonBody().object(),
            (QJsonObject { { u"note"_s, u"of user 7"_s } }));
    }

    // An edit kept while nobody was known cannot be told apart after a sign-out: it goes.
    void aSignOutDropsEditsKeptWhileNobodyWasKnown()
    {
        m_user->userId.reset();
        keepNote(u"whose?"_s);
        m_user->userId = 7;
        // With account 7 current, the edit without an owner is still found, so it was stored and
        // there is something to drop.
        QTRY_COMPARE(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).size(), 1);
        m_user->userId.reset();
        m_accountEvents->signedOut.send(SignedOutEvent {});
        m_user->userId = 8;
        QTRY_VERIFY(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).isEmpty());
        m_user->userId = 7;
        // Looking as account 7 too shows that the edit was deleted, not merely hidden from account
        // 8.
        QVERIFY(waitForTask(m_userDatabase->fetchPendingNoteEdits(std::nullopt)).isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(PendingNoteEditsTest)
#include "PendingNoteEditsTest.moc"
