#include "support/StdoutCapture.h"

#include "accounts/AccountEventBus.h"
#include "foundation/APIError.h"
#include "foundation/Cancellation.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordings/RecordingsDBRepository.h"
#include "support/ForwardingRecordingsDatabase.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The real database, whose removal of several notes waits until the gate opens.
class HeldRemovals final : public ForwardingRecordingsDatabase {
public:
    using ForwardingRecordingsDatabase::ForwardingRecordingsDatabase;

    int asked = 0;
    AnswerGate gate;

    QCoro::Task<void> deleteRecordings(QStringList ids) override
    {
        ++asked;
        QCoro::Task<bool> opening = waitForSignal(&gate, &AnswerGate::opened, {});
        co_await std::move(opening);
        QCoro::Task<void> removing = database().deleteRecordings(std::move(ids));
        co_await std::move(removing);
    }
};

} // namespace

// The repository against the loopback REST service, a real database file, real recovery folders
// and the real recording service; entries in flight are placed by the upload hand-off.
class RecordingsRepositoryTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpFixture(); }

    void cleanup() { tearDownFixture(); }

    void pagingFollowsLinksAndMeta_data()
    {
        QTest::addColumn<bool>("hasNext");
        QTest::addColumn<std::optional<int>>("currentPage");
        QTest::addColumn<int>("expectedPage");

        QTest::newRow("next link and meta") << true << std::optional<int>(3) << 3;
        QTest::newRow("next link without meta") << true << std::optional<int>() << 1;
        QTest::newRow("no next link") << false << std::optional<int>(1) << 1;
    }

    void pagingFollowsLinksAndMeta()
    {
        QFETCH(bool, hasNext);
        QFETCH(std::optional<int>, currentPage);
        QFETCH(int, expectedPage);

        m_pages.insert(1, page({ detailJSON(u"a"_s, u"2024-05-01T10:00:00.000Z"_s) }, hasNext, currentPage));
        m_pages.insert(
            expectedPage + 1, page({ detailJSON(u"b"_s, u"2024-04-01T10:00:00Z"_s) }, false, expectedPage + 1));
        waitForTask(repository().loadRecordings(2));

        QCOMPARE(repository().paginationState(), (PaginationState { expectedPage, hasNext, false, 0 }));
        QCOMPARE(repository().currentLoadedRecordingType(), std::optional<int>(2));
        QCOMPARE(requests("GET", u"/api/recordings"_s).at(0).query.queryItemValue(u"type"_s), u"meeting"_s);

        waitForTask(repository().loadMoreRecordings());
        const auto asked = requests("GET", u"/api/recordings"_s);
        if (!hasNext) {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(idsOf(repository().recordings()), QStringList { u"a"_s });
            return;
        }
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).query.queryItemValue(u"page"_s), QString::number(expectedPage + 1));
        QCOMPARE(idsOf(repository().recordings()), (QStringList { u"a"_s, u"b"_s }));
        QCOMPARE(repository().paginationState().hasMorePages, false);
        QCOMPARE(storedRows(), 2);
    }

    void deletedRecordsAreNeverListedAndNextPagesDoNotDuplicate()
    {
        m_pages.insert(1,
            page({ detailJSON(u"a"_s, u"2024-05-03T10:00:00Z"_s),
                     detailJSON(u"gone"_s, u"2024-05-02T10:00:00Z"_s, 15, true),
                     detailJSON(u"b"_s, u"2024-05-01T10:00:00Z"_s) },
                true, 1));
        QJsonObject newerA = detailJSON(u"a"_s, u"2024-05-03T10:00:00Z"_s);
        newerA.insert(u"title"_s, u"Renamed"_s);
        m_pages.insert(2,
            page({ newerA, detailJSON(u"gone2"_s, u"2024-04-02T10:00:00Z"_s, 15, true),
                     detailJSON(u"c"_s, u"2024-04-01T10:00:00Z"_s) },
                false, 2));
        waitForTask(repository().loadRecordings());
        waitForTask(repository().loadMoreRecordings());

        QCOMPARE(idsOf(repository().recordings()), (QStringList { u"a"_s, u"b"_s, u"c"_s }));
        QCOMPARE(repository().recordings().at(0).title, std::optional<QString>(u"Note a"_s));
        QCOMPARE(repository().cachedRecording(u"a"_s)->title, std::optional<QString>(u"Renamed"_s));
        QVERIFY(!repository().cachedRecording(u"gone"_s));
    }

    void firstPageKeepsInFlightEntriesAndDropsSettledOnes()
    {
        m_pages.insert(1,
            page({ detailJSON(u"old"_s, u"2024-05-01T10:00:00Z"_s),
                     detailJSON(u"busy"_s, u"2024-05-02T10:00:00Z"_s, 7) },
                false, 1));
        loadFirstPage();
        waitForTask(
            handoff().submitRecording(std::nullopt, 1, false, std::nullopt, u"  typed  "_s, std::nullopt, 4000));
        const QString localId = repository().recordings().at(0).id;
        QCOMPARE(repository().recordings().at(0).recordingId, std::optional<QString>());

        m_pages.insert(1, page({ detailJSON(u"busy"_s, u"2024-05-02T10:00:00Z"_s, 15) }, false, 1));
        loadFirstPage();
        // The placeholder is newest; "old" was settled and is not on the new page.
        QCOMPARE(idsOf(repository().recordings()), (QStringList { localId, u"busy"_s }));
        QCOMPARE(repository().recordings().at(1).status, std::optional(FirebaseRecordingStatus::processCompleted));
    }

    void failedLoadReportsErrorAndKeepsState()
    {
        m_pages.insert(1, page({ detailJSON(u"a"_s, u"2024-05-01T10:00:00Z"_s) }, true, 1));
        waitForTask(repository().loadRecordings(1));
        m_pages.clear();
        waitForTask(repository().loadMoreRecordings());

        QVERIFY(repository().error());
        QCOMPARE(repository().paginationState(), (PaginationState { 1, true, false, 0 }));
        QCOMPARE(repository().currentLoadedRecordingType(), std::optional<int>(1));
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"a"_s });

        m_pages.insert(2, page({}, false, 2));
        waitForTask(repository().loadMoreRecordings());
        QVERIFY(!repository().error());
    }

    void failedLocalWritesAreLoggedAndTheListStillUpdates_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expectedMessage");

        const QString saveFailed = u"Failed to save a recording locally"_s;
        const QString deleteFailed = u"Failed to delete a recording locally"_s;
        QTest::newRow("page") << u"page"_s << u"Failed to save fetched recordings locally"_s;
        QTest::newRow("refresh") << u"refresh"_s << saveFailed;
        QTest::newRow("fetch") << u"fetch"_s << saveFailed;
        QTest::newRow("update") << u"update"_s << saveFailed;
        QTest::newRow("type toggle") << u"type toggle"_s << saveFailed;
        QTest::newRow("public share") << u"public share"_s << saveFailed;
        QTest::newRow("completed recording") << u"completed recording"_s << saveFailed;
        QTest::newRow("delete") << u"delete"_s << deleteFailed;
        QTest::newRow("discard") << u"discard"_s << deleteFailed;
    }

    void failedLocalWritesAreLoggedAndTheListStillUpdates()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expectedMessage);

        QJsonObject detail = detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s);
        detail.insert(u"title"_s, u"Private title"_s);
        detail.insert(u"transcript"_s, u"Private transcript"_s);
        const QByteArray body = QJsonDocument(detail).toJson();
        m_api->route("GET", u"/api/recordings/svc"_s).respond(jsonBody(body));
        m_api->route("PATCH", u"/api/recordings/svc"_s).respond(jsonBody(body));
        m_api->route("PATCH", u"/api/recordings/svc/toggle-type"_s).respond(jsonBody("{}"));
        m_api->route("PATCH", u"/api/recordings/svc/public"_s)
            .respond(jsonBody(QJsonDocument(QJsonObject { { u"recording"_s, detail } }).toJson()));
        m_api->route("DELETE", u"/api/recordings/svc"_s);
        m_pages.insert(1, page({ detail }, false, 1));
        const bool removes = operation == u"delete"_s || operation == u"discard"_s;
        if (removes) {
            // The row the removal will fail to take away.
            loadFirstPage();
        }
        refuseDatabaseWrites();

        if (operation == u"page"_s) {
            loadFirstPage();
        }
        if (operation == u"refresh"_s) {
            waitForTask(repository().refreshRecording(u"svc"_s));
        } else if (operation == u"fetch"_s) {
            waitForTask(repository().fetchRecording(u"svc"_s));
        } else if (operation == u"update"_s) {
            waitForTask(repository().updateRecording(u"svc"_s, std::nullopt, std::nullopt, u"typed"_s));
        } else if (operation == u"type toggle"_s) {
            waitForTask(repository().toggleRecordingType(u"svc"_s, false));
        } else if (operation == u"public share"_s) {
            waitForTask(repository().togglePublicShare(u"svc"_s, u"public"_s));
        } else if (operation == u"completed recording"_s) {
            RecordingDetail completed;
            completed.id = u"svc"_s;
            completed.created_at = u"2024-05-01T10:00:00Z"_s;
            completed.title = u"Private title"_s;
            completed.transcript = u"Private transcript"_s;
            m_service->latestCompletedRecording().set(completed);
        } else if (operation == u"delete"_s) {
            waitForTask(repository().deleteRecording(u"svc"_s));
        } else if (operation == u"discard"_s) {
            waitForTask(repository().discardRecording(u"svc"_s));
        }

        if (removes) {
            QCOMPARE(requests("DELETE", u"/api/recordings/svc"_s).size(), 1);
            QCOMPARE(repository().recordings().isEmpty(), operation == u"delete"_s);
        } else {
            QCOMPARE(idsOf(repository().recordings()), QStringList { u"svc"_s });
            QCOMPARE(repository().recordings().at(0).title, std::optional<QString>(u"Private title"_s));
        }
        QTRY_VERIFY(logText().contains(expectedMessage));
        QCOMPARE(storedRows(), removes ? 1 : 0);
        const QString log = logText();
        QVERIFY(log.contains(u"writes refused"_s));
        if (operation != u"page"_s) {
            QVERIFY(log.contains(u"recordingId=svc"_s));
        }
        QVERIFY(!log.contains(u"Private"_s));
    }

    void databaseSyncRunsOnceAnHourUnlessForcedAndRetriesAfterFailure()
    {
        int calls = 0;
        bool fail = true;
        m_api->route("GET", u"/api/recordings/all"_s).respondWith([&](const RecordedRequest &) {
            ++calls;
            if (fail) {
                return HttpResponse::of(500);
            }
            return jsonBody(QJsonDocument(QJsonArray { detailJSON(u"x"_s, u"2024-05-01T10:00:00Z"_s),
                                              detailJSON(u"y"_s, u"2024-05-02T10:00:00Z"_s) })
                                .toJson());
        });

        QVERIFY(failureOf<APIError>(repository().syncLocalDatabaseIfNeeded(false)));
        QCOMPARE(repository().lastDatabaseSyncAt(), std::optional<QDateTime>());
        fail = false;
        waitForTask(repository().syncLocalDatabaseIfNeeded(false));
        QCOMPARE(calls, 2);
        QCOMPARE(storedRows(), 2);
        QCOMPARE(repository().lastDatabaseSyncAt(), std::optional(m_now));

        m_now = m_now.addSecs(3599);
        waitForTask(repository().syncLocalDatabaseIfNeeded(false));
        QCOMPARE(calls, 2);
        waitForTask(repository().syncLocalDatabaseIfNeeded(true));
        QCOMPARE(calls, 3);

        m_now = m_now.addSecs(10);
        waitForTask(repository().syncLocalDatabaseIfNeeded(false));
        QCOMPARE(calls, 3);
        // Sign-out forgets the last sync, so the next user is copied at once.
        repository().clearAll();
        waitForTask(repository().syncLocalDatabaseIfNeeded(false));
        QCOMPARE(calls, 4);
    }

    void deletingUsesTheServiceId()
    {
        m_pages.insert(1, page({ detailJSON(u"svc-1"_s, u"2024-05-01T10:00:00Z"_s) }, false, 1));
        loadFirstPage();
        QCOMPARE(storedRows(), 1);
        waitForTask(handoff().submitRecording(std::nullopt, 1, false, std::nullopt, std::nullopt, std::nullopt, 0));
        const QString localId = repository().recordings().at(0).id;
        repository().reconcileRecordingId(localId, u"svc-2"_s);
        repository().setPaginationState(PaginationState { 1, false, false, 5 });
        m_api->route("DELETE", u"/api/recordings/"_s, PathMatch::Prefix);

        StdoutCapture output;
        waitForTask(repository().deleteRecording(u"svc-1"_s));
        QCOMPARE(requests("DELETE", u"/api/recordings/svc-1"_s).size(), 1);
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"svc-2"_s });
        QVERIFY(!repository().cachedRecording(u"svc-1"_s));
        QCOMPARE(storedRows(), 0);
        QCOMPARE(repository().paginationState().totalCount, 4);

        waitForTask(repository().deleteRecording(u"unknown"_s));
        QCOMPARE(requests("DELETE", u"/api/recordings/unknown"_s).size(), 1);
        QVERIFY(output.lines().join(u"\n"_s).contains(
            u"⚠️ Recording not found locally, assuming provided ID is backend ID: unknown"_s));
    }

    void failedDeleteThrowsAndLoadsTheNextPage()
    {
        m_pages.insert(1, page({ detailJSON(u"a"_s, u"2024-05-01T10:00:00Z"_s) }, true, 1));
        m_pages.insert(2, page({ detailJSON(u"b"_s, u"2024-04-01T10:00:00Z"_s) }, false, 2));
        loadFirstPage();
        m_api->route("DELETE", u"/api/recordings/a"_s).respond(HttpResponse::of(500));

        StdoutCapture output;
        QVERIFY(failureOf<APIError>(repository().deleteRecording(u"a"_s)));
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"b"_s });
        QVERIFY(output.lines().join(u"\n"_s).contains(u"❌ Failed to delete recording a: "_s));
        // The service kept the note: the next first page lists it again.
        loadFirstPage();
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"a"_s });
    }

    void milestonesReloadTheFirstPageOncePerStatus()
    {
        m_pages.insert(1, page({ detailJSON(u"r1"_s, u"2024-05-01T10:00:00Z"_s, 6) }, false, 1));
        loadFirstPage();
        ActiveRecordingSession session;
        session.localId = u"r1"_s;
        m_sessions->insertSession(u"r1"_s, session);
        int published = 0;
        const Subscription counting
            = repository().recordingsPublisher().subscribe([&published](const QList<Recording> &) { ++published; });
        published = 0;

        const auto publish = [this](FirebaseRecordingStatus status) {
            RecordingService::ActiveRecordings states;
            states.insert(u"r1"_s, RecordingState(u"r1"_s, status));
            states.insert(u"not-listed"_s, RecordingState(u"not-listed"_s, FirebaseRecordingStatus::titleGenerated));
            m_service->activeRecordings().send(states);
        };
        const auto firstPageLoads = [this] { return requests("GET", u"/api/recordings"_s).size(); };

        publish(FirebaseRecordingStatus::transcriptGenerated);
        // A reload starts its request before the handler returns.
        QVERIFY(repository().paginationState().isLoadingMore);
        QCOMPARE(published, 1);
        QCOMPARE(repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::transcriptGenerated));
        QCOMPARE(m_sessions->session(u"r1"_s)->summaryStage,
            std::optional(ActiveRecordingSummaryStage::identifyingKeyTopics));
        QTRY_COMPARE(firstPageLoads(), 2);
        QTRY_VERIFY(!repository().paginationState().isLoadingMore);

        publish(FirebaseRecordingStatus::transcriptGenerated);
        publish(FirebaseRecordingStatus::transcriptFormatted);
        QVERIFY(!repository().paginationState().isLoadingMore);
        QVERIFY(m_sessions->session(u"r1"_s)->hasFormattedTranscript);

        publish(FirebaseRecordingStatus::titleGenerated);
        QVERIFY(repository().paginationState().isLoadingMore);
        QTRY_VERIFY(!repository().paginationState().isLoadingMore);
        QCOMPARE(firstPageLoads(), 3);
        QVERIFY(m_sessions->session(u"r1"_s)->hasGeneratedTitle);

        publish(FirebaseRecordingStatus::generateTitleFailed);
        QVERIFY(!m_sessions->session(u"r1"_s));
    }

    void completedRecordingIsListedAndSaved()
    {
        ActiveRecordingSession session;
        session.localId = u"done"_s;
        session.recordingType = 2;
        session.uploadCompleted = true;
        m_sessions->insertSession(u"done"_s, session);
        RecordingDetail finished;
        finished.id = u"done"_s;
        finished.created_at = u"2024-05-01T10:00:00Z"_s;
        finished.recording_type = 1;
        m_service->latestCompletedRecording().set(finished);

        QCOMPARE(idsOf(repository().recordings()), QStringList { u"done"_s });
        QCOMPARE(repository().recordings().at(0).recording_type, std::optional<qint64>(2));
        QVERIFY(!m_sessions->session(u"done"_s));
        QTRY_COMPARE(storedRows(), 1);
    }

    void reconciliationMovesEveryTableToTheServiceId()
    {
        waitForTask(handoff().submitRecording(std::nullopt, 1, false, std::nullopt, std::nullopt, std::nullopt, 0));
        const QString localId = repository().recordings().at(0).id;
        ActiveRecordingSession session;
        session.localId = localId;
        m_sessions->insertSession(localId, session);
        QList<RecordingIdReconciliation> announced;
        const Subscription listening
            = repository().recordingIdReconciliations().subscribe([&](const RecordingIdReconciliation &pair) {
                  // Subscribers run after the list, the cache and the session already use the new id.
                  QVERIFY(repository().cachedRecording(u"svc"_s));
                  QVERIFY(m_sessions->session(u"svc"_s));
                  announced.append(pair);
              });

        repository().reconcileRecordingId(u"nobody"_s, u"svc"_s);
        QVERIFY(announced.isEmpty());
        repository().reconcileRecordingId(localId, u"svc"_s);
        QCOMPARE(announced, (QList<RecordingIdReconciliation> { { localId, u"svc"_s } }));
        QCOMPARE(repository().recordings().at(0).id, u"svc"_s);
        QCOMPARE(repository().recordings().at(0).recordingId, std::optional<QString>(u"svc"_s));
        QVERIFY(!repository().cachedRecording(localId));
        QVERIFY(!m_sessions->session(localId));

        // Only `id` is compared when a status is set.
        repository().updateRecordingStatus(u"svc"_s, FirebaseRecordingStatus::uploadedFailed);
        QCOMPARE(
            repository().cachedRecording(u"svc"_s)->status, std::optional(FirebaseRecordingStatus::uploadedFailed));
    }

    void localNotesBecomeOneAddedNoteAttachment()
    {
        waitForTask(handoff().submitRecording(u"svc"_s, 1, true, std::nullopt, std::nullopt, std::nullopt, 0));
        QCOMPARE(repository().recordings().at(0).recording_type, std::optional<qint64>(2));
        QCOMPARE(repository().recordings().at(0).audioURL, RecordingsRepository::placeholderAudioURL());

        repository().updateLocalRecording(
            u"svc"_s, std::nullopt, u"  remember milk \n"_s, std::nullopt, std::nullopt, std::nullopt);
        const auto attachments = repository().recordings().at(0).attachments;
        QVERIFY(attachments);
        QCOMPARE(attachments->size(), 1);
        QCOMPARE(attachments->at(0).description, std::optional<QString>(u"remember milk"_s));
        QCOMPARE(attachments->at(0).id, -m_now.toMSecsSinceEpoch());
        QCOMPARE(attachments->at(0).recording_id, std::optional<QString>(u"svc"_s));
        QCOMPARE(attachments->at(0).created_at, u"2024-06-01T12:00:00Z"_s);

        repository().updateLocalRecording(u"svc"_s, std::nullopt, u" \n "_s, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(repository().recordings().at(0).attachments, std::optional<QList<AttachmentAPI>>());
        QVERIFY(!repository().cachedRecording(u"svc"_s)->attachments);
    }

    void upsertReplacesByEitherIdAndInsertsInDateOrder()
    {
        m_pages.insert(1,
            page({ detailJSON(u"new"_s, u"2024-05-03T10:00:00Z"_s), detailJSON(u"mid"_s, u"2024-05-02T10:00:00Z"_s) },
                false, 1));
        loadFirstPage();

        Recording sameServiceId(u"other-local"_s, QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
        sameServiceId.recordingId = u"mid"_s;
        repository().upsertRecording(sameServiceId);
        QCOMPARE(idsOf(repository().recordings()), (QStringList { u"new"_s, u"other-local"_s }));

        Recording sameDate(u"twin"_s, QDateTime(QDate(2024, 5, 3), QTime(10, 0), Qt::UTC));
        repository().upsertRecording(sameDate);
        Recording oldest(u"oldest"_s, QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC));
        repository().upsertRecording(oldest);
        QCOMPARE(
            idsOf(repository().recordings()), (QStringList { u"twin"_s, u"new"_s, u"other-local"_s, u"oldest"_s }));
    }

    void singleNoteUpdatesGoThroughTheCacheAndTheService()
    {
        m_pages.insert(1, page({ detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s) }, false, 1));
        loadFirstPage();
        const auto cached = waitForTask(repository().refreshRecording(u"svc"_s));
        QCOMPARE(cached->title, std::optional<QString>(u"Note svc"_s));
        QVERIFY(requests("GET", u"/api/recordings/svc"_s).isEmpty());

        QJsonObject renamed = detailJSON(u"svc"_s, u"2024-05-01T10:00:00Z"_s);
        renamed.insert(u"title"_s, u"Renamed"_s);
        m_api->route("PATCH", u"/api/recordings/svc"_s).respond(jsonBody(QJsonDocument(renamed).toJson()));
        const Recording updated
            = waitForTask(repository().updateRecording(u"svc"_s, std::nullopt, std::nullopt, u"typed"_s));
        QCOMPARE(updated.title, std::optional<QString>(u"Renamed"_s));
        QCOMPARE(requests("PATCH", u"/api/recordings/svc"_s).at(0).jsonBody().object(),
            (QJsonObject { { u"note"_s, u"typed"_s } }));
        QCOMPARE(repository().recordings().at(0).title, std::optional<QString>(u"Renamed"_s));
        QCOMPARE(repository().cachedRecording(u"svc"_s)->title, std::optional<QString>(u"Renamed"_s));

        m_api->route("PATCH", u"/api/recordings/svc"_s).respond(HttpResponse::of(500));
        QVERIFY(failureOf<APIError>(repository().updateRecording(u"svc"_s, u"Lost"_s, std::nullopt, std::nullopt)));
        QCOMPARE(repository().recordings().at(0).title, std::optional<QString>(u"Renamed"_s));
    }

    void removeRecordingsCountsIdsNotEntries()
    {
        m_pages.insert(1, page({ detailJSON(u"a"_s, u"2024-05-01T10:00:00Z"_s) }, false, 1));
        loadFirstPage();
        repository().setPaginationState(PaginationState { 1, false, false, 3 });
        repository().removeRecordings(std::nullopt, std::nullopt);
        QCOMPARE(repository().paginationState().totalCount, 3);
        repository().removeRecordings(u"a"_s, u"not-listed"_s);
        QVERIFY(repository().recordings().isEmpty());
        QCOMPARE(repository().paginationState().totalCount, 1);
        repository().removeRecordings(u"x"_s, u"y"_s);
        QCOMPARE(repository().paginationState().totalCount, 0);
    }

    // A page, a copy of every note or one note asked for before a sign-out may come back after it:
    // what the signed-out user's notes were goes neither into the list nor into the local database,
    // and the next user's first copy is not held back by it.
    void anAnswerForTheSignedOutUserChangesNothing_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("first page") << u"/api/recordings"_s;
        QTest::newRow("copy of every note") << u"/api/recordings/all"_s;
        QTest::newRow("one note") << u"/api/recordings/a"_s;
    }

    void anAnswerForTheSignedOutUserChangesNothing()
    {
        QFETCH(QString, asked);
        const QJsonObject note = detailJSON(u"a"_s, u"2024-05-01T10:00:00Z"_s);
        m_pages.insert(1, page({ note }, true, 1));
        m_pageGate = std::make_shared<AnswerGate>();
        m_api->route("GET", u"/api/recordings/all"_s)
            .respond(jsonBody(QJsonDocument(QJsonArray { note }).toJson()).heldBy(m_pageGate));
        m_api->route("GET", u"/api/recordings/a"_s).respond(jsonBody(QJsonDocument(note).toJson()).heldBy(m_pageGate));
        repository().setPaginationState(PaginationState {});
        auto answering = asked.endsWith(u"/all"_s) ? repository().syncLocalDatabaseIfNeeded(false)
            : asked.endsWith(u"/a"_s)              ? repository().fetchRecording(u"a"_s)
                                                   : repository().loadRecordings();
        QTRY_COMPARE(requests("GET", asked).size(), 1);

        repository().clearAll();
        m_pageGate->open();
        waitForTask(std::move(answering));
        QVERIFY(repository().recordings().isEmpty());
        QVERIFY(!repository().cachedRecording(u"a"_s));
        QCOMPARE(repository().paginationState(), PaginationState {});
        QCOMPARE(repository().lastDatabaseSyncAt(), std::nullopt);
        QCOMPARE(storedRows(), 0);
        // The next user's copy starts at once.
        m_api->route("GET", u"/api/recordings/all"_s).respond(jsonBody("[]"));
        waitForTask(repository().syncLocalDatabaseIfNeeded(false));
        QCOMPARE(requests("GET", u"/api/recordings/all"_s).size(), asked.endsWith(u"/all"_s) ? 2 : 1);
    }

    // A page or a copy of every note asked for before a note was deleted (from the list) or discarded
    // (a blank recording left by a crash) comes back after the service deleted it, still holding it:
    // the rest of the answer is listed and kept, the deleted note neither.
    void anAnswerAskedForBeforeADeleteOrDiscardDoesNotBringTheNoteBack_data()
    {
        // The page asked for; 0 for the copy of every note.
        QTest::addColumn<int>("asked");
        // Deleted by the user rather than discarded.
        QTest::addColumn<bool>("deleted");
        QTest::newRow("first page, discarded") << 1 << false;
        QTest::newRow("next page, discarded") << 2 << false;
        QTest::newRow("copy of every note, discarded") << 0 << false;
        QTest::newRow("first page, deleted") << 1 << true;
        QTest::newRow("next page, deleted") << 2 << true;
        QTest::newRow("copy of every note, deleted") << 0 << true;
    }

    void anAnswerAskedForBeforeADeleteOrDiscardDoesNotBringTheNoteBack()
    {
        QFETCH(int, asked);
        QFETCH(bool, deleted);
        const QJsonObject earlier = detailJSON(u"earlier"_s, u"2024-04-01T10:00:00Z"_s);
        const QJsonObject blank = detailJSON(u"blank"_s, u"2024-05-01T10:00:00Z"_s, std::nullopt);
        const QJsonObject kept = detailJSON(u"kept"_s, u"2024-03-01T10:00:00Z"_s);
        if (asked == 2) {
            m_pages.insert(1, page({ earlier }, true, 1));
            loadFirstPage();
            m_pages.insert(2, page({ blank, kept }, false, 2));
        } else {
            m_pages.insert(1, page({ blank, earlier, kept }, false, 1));
            repository().setPaginationState(PaginationState {});
        }
        m_pageGate = std::make_shared<AnswerGate>();
        m_api->route("GET", u"/api/recordings/all"_s)
            .respond(jsonBody(QJsonDocument(QJsonArray { blank, earlier, kept }).toJson()).heldBy(m_pageGate));
        m_api->route("DELETE", u"/api/recordings/blank"_s);
        auto answering = asked == 0 ? repository().syncLocalDatabaseIfNeeded(true)
            : asked == 2            ? repository().loadMoreRecordings()
                                    : repository().loadRecordings();
        const auto requested = [&] {
            if (asked == 0) {
                return !requests("GET", u"/api/recordings/all"_s).isEmpty();
            }
            const QList<RecordedRequest> pages = requests("GET", u"/api/recordings"_s);
            return std::ranges::any_of(pages, [asked](const RecordedRequest &request) {
                return request.query.queryItemValue(u"page"_s).toInt() == asked;
            });
        };
        QTRY_VERIFY(requested());

        if (deleted) {
            StdoutCapture output;
            waitForTask(repository().deleteRecording(u"blank"_s));
        } else {
            repository().removeRecordings(u"blank"_s, u"blank"_s);
            waitForTask(repository().discardRecording(u"blank"_s));
        }
        QCOMPARE(requests("DELETE", u"/api/recordings/blank"_s).size(), 1);
        m_pageGate->open();
        waitForTask(std::move(answering));
        if (asked != 0) {
            QCOMPARE(idsOf(repository().recordings()), (QStringList { u"earlier"_s, u"kept"_s }));
        }
        QVERIFY(!repository().cachedRecording(u"blank"_s));
        QCOMPARE(waitForTask(m_db->fetchRecording(u"blank"_s)), std::nullopt);
        QVERIFY(waitForTask(m_db->fetchRecording(u"kept"_s)));
    }

    // Rows of notes the service no longer has (deleted elsewhere, or brought back here by an answer
    // that came after their delete) would list again at every slow or offline start: the copy of
    // every note removes them. A row stored while the copy was on its way is newer than the copy
    // and stays, and so does a row of another account.
    void theCopyOfEveryNoteRemovesRowsTheServiceNoLongerHas()
    {
        const auto stored = [](const QString &id, std::optional<qint64> userId) {
            RecordingDetail detail;
            detail.id = id;
            detail.title = u"Note "_s + id;
            detail.created_at = u"2024-04-01T10:00:00Z"_s;
            detail.user_id = userId;
            return detail;
        };
        storeLocally({ stored(u"gone"_s, 7), stored(u"gone-unowned"_s, std::nullopt), stored(u"kept"_s, 7),
            stored(u"other-account"_s, 8), stored(u"deleted-there"_s, 7) });
        m_pageGate = std::make_shared<AnswerGate>();
        m_api->route("GET", u"/api/recordings/all"_s)
            .respond(jsonBody(QJsonDocument(QJsonArray { detailJSON(u"kept"_s, u"2024-04-01T10:00:00Z"_s),
                                                detailJSON(u"new"_s, u"2024-05-01T10:00:00Z"_s),
                                                detailJSON(u"deleted-there"_s, u"2024-04-01T10:00:00Z"_s, 15, true) })
                                  .toJson())
                         .heldBy(m_pageGate));
        auto copying = repository().syncLocalDatabaseIfNeeded(true);
        QTRY_COMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);
        // A note finished meanwhile, stored before the copy comes in.
        storeLocally({ stored(u"finished-meanwhile"_s, 7) });

        m_pageGate->open();
        waitForTask(std::move(copying));
        QStringList ids;
        for (const RecordingDetail &detail : waitForTask(m_db->fetchAllRecordings())) {
            ids.append(detail.id);
        }
        ids.sort();
        QCOMPARE(ids, (QStringList { u"finished-meanwhile"_s, u"kept"_s, u"new"_s, u"other-account"_s }));
        QCOMPARE(repository().lastDatabaseSyncAt(), std::optional(m_now));
    }

    // The copy of every note went on with the repository after removing the rows of notes the service no
    // longer has without asking whether the repository was still there: a quit while the rows were being
    // removed ended in a crash. The copy ends there, the rows removed.
    void aQuitWhileTheCopyOfEveryNoteRemovesRowsEndsTheCopy()
    {
        RecordingDetail gone;
        gone.id = u"gone"_s;
        gone.title = u"Note gone"_s;
        gone.created_at = u"2024-04-01T10:00:00Z"_s;
        gone.user_id = 7;
        storeLocally({ gone });
        const auto removals = std::make_shared<HeldRemovals>(m_db);
        m_db = removals;
        pointRepositoryAt(m_api->apiRoot());
        m_api->route("GET", u"/api/recordings/all"_s)
            .respond(jsonBody(QJsonDocument(QJsonArray { detailJSON(u"kept"_s, u"2024-05-01T10:00:00Z"_s) }).toJson()));

        auto copying = repository().syncLocalDatabaseIfNeeded(true);
        QTRY_COMPARE(removals->asked, 1);
        m_pendingNoteEdits.reset();
        m_handoff.reset();
        const QPointer<RecordingsRepository> quitting(m_repository.get());
        m_repository.reset();
        QVERIFY(quitting.isNull());
        removals->gate.open();
        waitForTask(std::move(copying));
        QStringList ids;
        for (const RecordingDetail &detail : waitForTask(m_db->fetchAllRecordings())) {
            ids.append(detail.id);
        }
        QCOMPARE(ids, QStringList { u"kept"_s });
    }

    // A sign-out once the copy of every note has begun to store its notes removes what was stored, and
    // nothing of the signed-out user's notes is written after it.
    void aSignOutWhileTheCopyOfEveryNoteIsStoredLeavesNoneOfItsNotes()
    {
        const RecordingsAccountListener listener({ m_accountEvents, m_db, m_repository, m_logger });
        QJsonArray all;
        for (int index = 0; index < 4000; ++index) {
            all.append(detailJSON(u"served-%1"_s.arg(index), u"2024-04-01T10:00:00Z"_s));
        }
        m_api->route("GET", u"/api/recordings/all"_s).respond(jsonBody(QJsonDocument(all).toJson()));

        auto copying = repository().syncLocalDatabaseIfNeeded(true);
        QTRY_VERIFY_WITH_TIMEOUT(committedRows() > 0, 120000);
        m_accountEvents->signedOut.send(SignedOutEvent {});
        waitForTask(std::move(copying));
        QCOMPARE(storedRows(), 0);
        QCOMPARE(committedRows(), 0);
    }

    // The copy of every note took a kept edit away with the row of a note it no longer found: nothing
    // was sent and nothing said so, and a row read for the wrong account took that account's edit too.
    // The edit's own send learns from the service whether the note is gone.
    void aKeptEditOutlivesTheRowTheCopyOfEveryNoteRemoves()
    {
        RecordingDetail detail;
        detail.id = u"gone"_s;
        detail.title = u"Note gone"_s;
        detail.created_at = u"2024-04-01T10:00:00Z"_s;
        detail.user_id = 7;
        storeLocally({ detail });
        const PendingNoteEdit kept { u"gone"_s, PendingNoteEdit::Field::title, u"Renamed here"_s, std::nullopt };
        waitForTask(m_db->savePendingNoteEdit(kept));
        const auto keptEdits = [this] { return waitForTask(m_db->fetchPendingNoteEdits(std::nullopt)); };
        m_api->route("GET", u"/api/recordings/all"_s).respond(jsonBody("[]"));

        waitForTask(repository().syncLocalDatabaseIfNeeded(true));
        QVERIFY(waitForTask(m_db->fetchAllRecordings()).isEmpty());
        QCOMPARE(keptEdits(), QList { kept });

        m_api->route("PATCH", u"/api/recordings/gone"_s).respond(HttpResponse::of(404));
        m_pendingNoteEdits->sendKeptEdits();
        QTRY_VERIFY(keptEdits().isEmpty());
        QCOMPARE(requests("PATCH", u"/api/recordings/gone"_s).first().jsonBody().object(),
            (QJsonObject { { u"title"_s, u"Renamed here"_s } }));
        QCOMPARE(m_pendingNoteEdits->refusedEdits(u"gone"_s), QList { kept });
        QVERIFY(logText().contains(u"A note edit was refused for a note the service does not have"_s));
    }

    void clearAllEmptiesTheRepository()
    {
        m_pages.insert(1, page({ detailJSON(u"a"_s, u"2024-05-01T10:00:00Z"_s) }, true, 1));
        loadFirstPage();
        ActiveRecordingSession session;
        session.localId = u"a"_s;
        m_sessions->insertSession(u"a"_s, session);
        repository().clearAll();
        QVERIFY(repository().recordings().isEmpty());
        QVERIFY(!repository().cachedRecording(u"a"_s));
        QVERIFY(m_sessions->sessions().isEmpty());
        QCOMPARE(repository().paginationState(), PaginationState {});
    }
};

KESTRELUNE_TEST_CLASS(RecordingsRepositoryTest)
#include "RecordingsRepositoryTest.moc"
