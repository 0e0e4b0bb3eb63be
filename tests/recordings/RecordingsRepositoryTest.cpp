#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "RecoveryTestSupport.h"
#include "foundation/APIClient.h"
#include "foundation/APIError.h"
#include "foundation/AppLogger.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "support/FakeHttpService.h"
#include "support/FakeRealtimeDatabase.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

class SilentSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &) override { }
};

class SignedInUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return 7; }
};

QJsonObject detailJSON(
    const QString &id, const QString &recordedAt, std::optional<int> status = 15, bool deleted = false)
{
    QJsonObject object { { u"id"_s, id }, { u"duration"_s, 61500.7 }, { u"created_at"_s, recordedAt },
        { u"recorded_at"_s, recordedAt }, { u"title"_s, u"Note "_s + id } };
    if (status) {
        object.insert(u"status"_s, QString::number(*status));
    }
    if (deleted) {
        object.insert(u"deleted_at"_s, u"2024-05-02T00:00:00Z"_s);
    }
    return object;
}

QByteArray page(const QJsonArray &data, bool hasNext, std::optional<int> currentPage)
{
    QJsonObject object { { u"data"_s, data } };
    if (hasNext) {
        object.insert(u"links"_s, QJsonObject { { u"next"_s, u"https://example.invalid/next"_s } });
    } else {
        object.insert(u"links"_s, QJsonObject {});
    }
    if (currentPage) {
        object.insert(u"meta"_s, QJsonObject { { u"current_page"_s, *currentPage } });
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QStringList idsOf(const QList<Recording> &recordings)
{
    QStringList ids;
    for (const Recording &recording : recordings) {
        ids.append(recording.id);
    }
    return ids;
}

HttpResponse jsonBody(const QByteArray &body)
{
    return HttpResponse::of(200, body, "application/json");
}

} // namespace

// The repository against the loopback REST service, a real database file, real recovery folders
// and the real recording service.
class RecordingsRepositoryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpService> m_api;
    std::unique_ptr<FakeRealtimeDatabase> m_realtime;
    std::unique_ptr<DatabaseManager> m_databaseManager;
    std::shared_ptr<RecordingsDBRepository> m_db;
    std::shared_ptr<RecordingRecoveryStore> m_recovery;
    std::shared_ptr<ActiveRecordingSessionStore> m_sessions;
    std::shared_ptr<RecordingService> m_service;
    std::shared_ptr<AppLogger> m_logger;
    std::unique_ptr<RecordingsRepository> m_repository;
    QDateTime m_now;
    // Pages served by GET /api/recordings, by page number.
    QMap<int, QByteArray> m_pages;

    RecordingsRepository &repository() { return *m_repository; }

    [[nodiscard]] QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : m_api->requests()) {
            if (request.method == method && request.path == path) {
                found.append(request);
            }
        }
        return found;
    }

    void loadFirstPage()
    {
        repository().setPaginationState(PaginationState {});
        waitForTask(repository().loadRecordings());
    }

    [[nodiscard]] int storedRows() { return waitForTask(m_db->countRecordings()); }

    QString logText() const
    {
        m_logger->flush();
        QString text;
        for (const QFileInfo &file : QDir(m_dir->filePath(u"Logs"_s)).entryInfoList(QDir::Files)) {
            QFile log(file.absoluteFilePath());
            if (log.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(log.readAll());
            }
        }
        return text;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_api = std::make_unique<FakeHttpService>();
        m_realtime = std::make_unique<FakeRealtimeDatabase>();
        m_pages.clear();
        m_api->route("GET", u"/api/recordings"_s).respondWith([this](const RecordedRequest &request) {
            const int number = request.query.queryItemValue(u"page"_s).toInt();
            return m_pages.contains(number) ? jsonBody(m_pages.value(number)) : HttpResponse::of(500);
        });

        m_databaseManager = std::make_unique<DatabaseManager>(
            AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
        m_databaseManager->initialize();
        m_db = std::make_shared<RecordingsDBRepositoryImpl>(
            m_databaseManager->databaseQueue(), std::make_shared<SignedInUser>());
        m_recovery = std::make_shared<RecordingRecoveryStore>(m_dir->filePath(u"RecordingRecovery"_s),
            std::make_shared<FakeAudioMixer>(), [] { return std::optional<qint64>(7); });
        m_sessions = std::make_shared<ActiveRecordingSessionStore>();
        AppLogger::Options options;
        options.logsFolder = m_dir->filePath(u"Logs"_s);
        options.subsystem = u"test.kestrelune"_s;
        options.systemLog = std::make_shared<SilentSystemLog>();
        m_logger = std::make_shared<AppLogger>(std::move(options));

        const auto apiClient = std::make_shared<APIClient>(m_api->baseUrl().toString() + u"/api"_s,
            HTTPSession::create(SessionConfiguration::standard()),
            [] { return std::optional<QString>(u"bearer-secret"_s); });
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = m_realtime->url();
        RecordingService::Dependencies serviceDependencies;
        serviceDependencies.apiClient = apiClient;
        serviceDependencies.firebaseManager
            = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
        serviceDependencies.recordingRecoveryStore = m_recovery;
        serviceDependencies.activeRecordingSessionStore = m_sessions;
        serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
        serviceDependencies.appLogger = m_logger;
        serviceDependencies.sleeper = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        m_service = std::make_shared<RecordingService>(std::move(serviceDependencies));
        m_service->setProcessingStatusHandler([](FirebaseRecordingStatus, const QString &, RecordType) {});

        m_now = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
        RecordingsRepository::Dependencies dependencies;
        dependencies.apiClient = apiClient;
        dependencies.recordingService = m_service;
        dependencies.dbRepository = m_db;
        dependencies.recordingRecoveryStore = m_recovery;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.appLogger = m_logger;
        dependencies.clock = [this] { return m_now; };
        m_repository = std::make_unique<RecordingsRepository>(std::move(dependencies));
    }

    void cleanup()
    {
        m_repository.reset();
        m_service.reset();
        m_db.reset();
        m_databaseManager.reset();
        m_realtime.reset();
        m_api.reset();
    }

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
            repository().submitRecording(std::nullopt, 1, false, std::nullopt, u"  typed  "_s, std::nullopt, 4000));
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
        waitForTask(repository().submitRecording(std::nullopt, 1, false, std::nullopt, std::nullopt, std::nullopt, 0));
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
        QTRY_COMPARE_WITH_TIMEOUT(firstPageLoads(), 2, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!repository().paginationState().isLoadingMore, 2000);

        publish(FirebaseRecordingStatus::transcriptGenerated);
        publish(FirebaseRecordingStatus::transcriptFormatted);
        QVERIFY(!repository().paginationState().isLoadingMore);
        QVERIFY(m_sessions->session(u"r1"_s)->hasFormattedTranscript);

        publish(FirebaseRecordingStatus::titleGenerated);
        QVERIFY(repository().paginationState().isLoadingMore);
        QTRY_VERIFY_WITH_TIMEOUT(!repository().paginationState().isLoadingMore, 2000);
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
        QTRY_COMPARE_WITH_TIMEOUT(storedRows(), 1, 2000);
    }

    void reconciliationMovesEveryTableToTheServiceId()
    {
        waitForTask(repository().submitRecording(std::nullopt, 1, false, std::nullopt, std::nullopt, std::nullopt, 0));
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

    void handOffOfANewRecordingFilesItUnderTheServiceId()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        m_api->route("GET", u"/api/recordings/signed-url"_s)
            .respond(jsonBody(QJsonDocument(
                QJsonObject { { u"message"_s, u"ok"_s }, { u"url"_s, m_api->url(u"/storage/put"_s).toString() },
                    { u"upload_id"_s, u"upload-1"_s } })
                                  .toJson()));
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);
        QJsonObject created { { u"id"_s, u"svc-new"_s }, { u"recording_id"_s, u"svc"_s },
            { u"created_at"_s, u"2024-05-01T10:00:00Z"_s }, { u"updated_at"_s, u"2024-05-01T10:00:00Z"_s },
            { u"recorded_at"_s, u"2024-05-01T10:00:00Z"_s }, { u"transcript"_s, QString() }, { u"duration"_s, 0 },
            { u"tags"_s, QJsonArray() }, { u"attachments"_s, QJsonArray() }, { u"recording_type"_s, 1 },
            { u"user_id"_s, 7 }, { u"user_name"_s, u"Ada"_s }, { u"publication_ids"_s, QJsonArray() },
            { u"has_chat_thread"_s, false }, { u"firebase_token"_s, u"token"_s } };
        m_api->route("POST", u"/api/recordings/new"_s)
            .respond(jsonBody(
                QJsonDocument(QJsonObject { { u"message"_s, u"Created"_s }, { u"recording"_s, created } }).toJson()));
        m_api->route("PATCH", u"/api/recordings/svc-new"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"svc-new"_s, u"2024-05-01T10:00:00Z"_s)).toJson()));

        waitForTask(repository().submitRecording(std::nullopt, 1, false, audio, std::nullopt, u"Hello"_s, 1000));
        const QString localId = repository().recordings().at(0).id;
        ActiveRecordingSession session;
        session.localId = localId;
        m_sessions->insertSession(localId, session);

        RecordingUploadHandOff handOff;
        handOff.localId = localId;
        handOff.audioURL = audio;
        handOff.durationMs = 1000;
        handOff.fallbackTranscript = u"Hello"_s;
        handOff.recoveryFolderURL = QUrl::fromLocalFile(QFileInfo(audio.toLocalFile()).absolutePath());
        std::optional<RecordingUploadOutcome> outcome;
        QStringList idsAtCompletion;
        waitForTask(repository().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) {
            idsAtCompletion = idsOf(repository().recordings());
            outcome = result;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QVERIFY(!outcome->error);
        QCOMPARE(outcome->serviceId, std::optional<QString>(u"svc-new"_s));
        QCOMPARE(idsAtCompletion, QStringList { u"svc-new"_s });
        const auto moved = m_sessions->session(u"svc-new"_s);
        QVERIFY(moved);
        QVERIFY(moved->uploadCompleted);
        QCOMPARE(moved->summaryStage, std::optional(ActiveRecordingSummaryStage::transcribing));
    }

    void handOffToAnExistingRecordingKeepsTheIdAndFailureMarksTheEntry()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        m_pages.insert(1, page({ detailJSON(u"blank"_s, u"2024-05-01T10:00:00Z"_s, 3) }, false, 1));
        loadFirstPage();
        ActiveRecordingSession session;
        session.localId = u"blank"_s;
        session.isExistingRecording = true;
        m_sessions->insertSession(u"blank"_s, session);

        m_api->route("POST", u"/api/recordings/blank/upload-audio"_s)
            .respond(jsonBody(
                QJsonDocument(QJsonObject { { u"url"_s, m_api->url(u"/storage/put"_s).toString() } }).toJson()));
        m_api->route("POST", u"/api/recordings/blank/complete/"_s, PathMatch::Prefix)
            .respond(jsonBody(QJsonDocument(QJsonObject {}).toJson()));
        m_api->route("PUT", u"/storage/"_s, PathMatch::Prefix);

        RecordingUploadHandOff handOff;
        handOff.localId = u"blank"_s;
        handOff.audioURL = audio;
        handOff.durationMs = 1000;
        handOff.isExistingRecording = true;
        std::optional<RecordingUploadOutcome> outcome;
        waitForTask(
            repository().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QCOMPARE(outcome->serviceId, std::optional<QString>(u"blank"_s));
        QCOMPARE(idsOf(repository().recordings()), QStringList { u"blank"_s });
        QCOMPARE(
            m_sessions->session(u"blank"_s)->summaryStage, std::optional(ActiveRecordingSummaryStage::finalizingNotes));

        m_api->route("POST", u"/api/recordings/blank/upload-audio"_s).respond(HttpResponse::of(500));
        const QUrl second = m_recovery->createRecordingDirectory();
        writeFile(second.toLocalFile(), "m4a audio bytes");
        handOff.audioURL = second;
        outcome.reset();
        waitForTask(
            repository().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QVERIFY(outcome->error);
        QCOMPARE(repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::uploadedFailed));
        QVERIFY(logText().contains(u"Recording upload failed"_s));
    }

    void handOffWithoutAudioReportsOnlyToTheCompletion()
    {
        RecordingUploadHandOff handOff;
        handOff.localId = u"local"_s;
        std::optional<RecordingUploadOutcome> outcome;
        waitForTask(
            repository().uploadNewRecording(handOff, [&](const RecordingUploadOutcome &result) { outcome = result; }));
        QVERIFY(!outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 1000);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const RecordingsRepositoryError &error) {
            QCOMPARE(error.errorDescription(), u"Audio file not found for upload."_s);
            QCOMPARE(error.code(), -1);
        }
    }

    void localNotesBecomeOneAddedNoteAttachment()
    {
        waitForTask(repository().submitRecording(u"svc"_s, 1, true, std::nullopt, std::nullopt, std::nullopt, 0));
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

    void retryFindsTheFolderOfARecordingWithoutServiceId()
    {
        const QUrl audio = m_recovery->createRecordingDirectory();
        writeFile(audio.toLocalFile(), "m4a audio bytes");
        waitForTask(repository().submitRecording(std::nullopt, 1, false, audio, std::nullopt, std::nullopt, 1000));
        const QString localId = repository().recordings().at(0).id;
        repository().updateRecordingStatus(localId, FirebaseRecordingStatus::uploadedFailed);
        m_api->route("GET", u"/api/recordings/signed-url"_s).respond(HttpResponse::of(422));

        waitForTask(repository().retryUpload(localId));
        // The folder was found (no recording id in it), so a new-recording upload was attempted.
        QTRY_VERIFY_WITH_TIMEOUT(!requests("GET", u"/api/recordings/signed-url"_s).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            repository().recordings().at(0).status, std::optional(FirebaseRecordingStatus::uploadedFailed), 5000);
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
