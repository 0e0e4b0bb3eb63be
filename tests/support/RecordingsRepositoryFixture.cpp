/*
 * Builds the object graph the repository tests run against and offers helpers to drive and inspect
 * it. setUpFixture() makes the temporary folder, the fake servers and the database first, because
 * makeRepository() then wires the service, repository, hand-off and note-edit saver on top of
 * them. Clocks and the page route read fixture members at each call, so a test steers them by
 * assigning m_now, m_pages or m_pageGate. relaunch() rebuilds only part of the graph, and
 * tearDownFixture() releases users before the things they use.
 */
#include "support/RecordingsRepositoryFixture.h"

#include "accounts/AccountEventBus.h"
#include "foundation/APIClient.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "model/CreateRecordingResponse.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Drops every record, so log output ends up only in the log folder, where logText() reads it.
class SilentSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &) override { }
};

// The id must stay equal to the 7 handed to the recovery store in setUpFixture(), or the database
// and the recovery folders would belong to different users.
class SignedInUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return 7; }
};

} // namespace

QJsonObject createdRecordingJSON(const QString &id, const QString &createdAt)
{
    // Built through the response model's own toJSON(), so the key names follow the model; one time
    // serves as created, updated and recorded.
    CreateRecordingResponse created;
    created.message = u"Created"_s;
    created.recording.id = id;
    created.recording.created_at = createdAt;
    created.recording.updated_at = createdAt;
    created.recording.recorded_at = createdAt;
    created.recording.recording_type = 1;
    return created.toJSON();
}

QJsonObject detailJSON(const QString &id, const QString &recordedAt, std::optional<int> status, bool deleted)
{
    QJsonObject object { { u"id"_s, id }, { u"duration"_s, 61500.7 }, { u"created_at"_s, recordedAt },
        { u"recorded_at"_s, recordedAt }, { u"title"_s, u"Note "_s + id } };
    // The status travels as a string: 15 becomes "15". Passing nullopt leaves the key out
    // altogether, which differs from sending a null.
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
    // "links" is present on the last page too, only without "next". The .invalid domain is
    // reserved never to resolve, so a client that followed the link instead of asking for the next
    // page number would fail.
    if (hasNext) {
        object.insert(u"links"_s, QJsonObject { { u"next"_s, u"https://example.invalid/next"_s } });
    } else {
        object.insert(u"links"_s, QJsonObject {});
    }
    // Without a page number the whole "meta" object is missing, not just its "current_page".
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

RecordingsRepositoryFixture::RecordingsRepositoryFixture() = default;

// Defined here and not in the header, because destroying the unique_ptr members needs the complete
// types that the header only forward-declares.
RecordingsRepositoryFixture::~RecordingsRepositoryFixture() = default;

QList<RecordedRequest> RecordingsRepositoryFixture::requests(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_api->requests()) {
        // Method and path must match exactly; matches keep the order in which the fake service
        // lists them.
        if (request.method == method && request.path == path) {
            found.append(request);
        }
    }
    return found;
}

void RecordingsRepositoryFixture::loadFirstPage()
{
    // Starting from a fresh pagination state makes this a first-page load whatever was loaded
    // before.
    repository().setPaginationState(PaginationState {});
    waitForTask(repository().loadRecordings());
}

int RecordingsRepositoryFixture::storedRows()
{
    // Asks through m_db, as the application does, whereas committedRows() opens the file itself.
    return waitForTask(m_db->countRecordings());
}

int RecordingsRepositoryFixture::committedRows() const
{
    // The path is that of the fixture's own data folder, even after relaunch() was given another
    // one.
    SqliteConnection reader(
        AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)).databaseFile(),
        SqliteAccess::readOnly);
    SqliteStatement count = reader.prepare(u"SELECT COUNT(*) FROM recordings"_s);
    // COUNT(*) yields one row even for an empty table, so a single step is enough, but it must
    // come before the column is read.
    count.step();
    return int(count.integer(0));
}

void RecordingsRepositoryFixture::refuseDatabaseWrites()
{
    // The triggers are part of the database file's schema, so they outlast relaunch() over the
    // same file. SQLite fires them per row: a DELETE or UPDATE that matches no row still succeeds.
    // Both %1 take the same event, giving for instance refuse_INSERT BEFORE INSERT.
    waitForTask(m_databaseManager->databaseQueue()->write<void>([](SqliteConnection &connection) {
        for (const QString &event : { u"INSERT"_s, u"UPDATE"_s, u"DELETE"_s }) {
            connection.execute(
                u"CREATE TRIGGER refuse_%1 BEFORE %1 ON recordings BEGIN SELECT RAISE(ABORT, 'writes refused'); END"_s
                    .arg(event));
        }
    }));
}

std::shared_ptr<void> RecordingsRepositoryFixture::holdDatabaseWrites()
{
    // Two promises cross between the threads: `started` tells the caller that the write is
    // running, and `release` tells the write to end. Both are shared because the detached task and
    // the returned handle can each outlive this call.
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> holding = started->get_future();
    startDetached(m_databaseManager->databaseQueue()->write<void>(
        [released = release->get_future().share(), started](SqliteConnection &) {
            started->set_value();
            released.wait();
        }));
    // Without this wait the caller could go on before the write had begun, and the hold would not
    // yet be in force.
    holding.wait();
    // The handle owns a null pointer, so it tests as false although it is live; the deleter still
    // runs when the last copy goes, and that ends the write. Let go of it before relaunch(), which
    // waits for the queue on the calling thread.
    return std::shared_ptr<void>(nullptr, [release](void *) { release->set_value(); });
}

QString RecordingsRepositoryFixture::logText() const
{
    // Flushing first brings lines the logger still holds into the files read below.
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

void RecordingsRepositoryFixture::setUpFixture()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_api = std::make_unique<FakeHttpService>();
    m_realtime = std::make_unique<FakeRealtimeDatabase>();
    m_pages.clear();
    m_pageGate.reset();
    // The handler looks up m_pages per request, so pages can be added or replaced after set-up. A
    // request without a page number reads as 0, and a number with no entry gets a 500 at once,
    // without waiting for the gate.
    m_api->route("GET", u"/api/recordings"_s).respondWith([this](const RecordedRequest &request) {
        const int number = request.query.queryItemValue(u"page"_s).toInt();
        return m_pages.contains(number) ? jsonBody(m_pages.value(number)).heldBy(m_pageGate) : HttpResponse::of(500);
    });

    m_databaseManager = std::make_unique<DatabaseManager>(
        AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
    // Must precede the repositories below, which take their queue from this manager.
    m_databaseManager->initialize();
    m_recovery = std::make_shared<RecordingRecoveryStore>(m_dir->filePath(u"RecordingRecovery"_s),
        std::make_shared<FakeAudioMixer>(), [] { return std::optional<qint64>(7); });
    m_sessions = std::make_shared<ActiveRecordingSessionStore>();
    AppLogger::Options options;
    options.logsFolder = m_dir->filePath(u"Logs"_s);
    options.subsystem = u"test.kestrelune"_s;
    options.systemLog = std::make_shared<SilentSystemLog>();
    m_logger = std::make_shared<AppLogger>(std::move(options));
    m_db = std::make_shared<RecordingsDBRepositoryImpl>(
        m_databaseManager->databaseQueue(), std::make_shared<SignedInUser>(), m_logger);
    m_now = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    // Comes last, as it uses the servers' addresses, the database, the stores and the logger made
    // above.
    makeRepository(m_api->apiRoot());
}

void RecordingsRepositoryFixture::pointRepositoryAt(const QString &apiRoot)
{
    // The database, recovery store and sessions stay, so the new repository sees the rows and
    // recordings stored so far.
    m_handoff.reset();
    m_repository.reset();
    m_service.reset();
    makeRepository(apiRoot);
}

QString RecordingsRepositoryFixture::refusedApiRoot()
{
    // A port just given up by a listener of ours: nothing listens there any more.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost)) {
        qFatal("no loopback port could be had");
    }
    // The port has to be read while listening; a closed server reports 0.
    const quint16 port = listener.serverPort();
    listener.close();
    return u"http://127.0.0.1:%1/api"_s.arg(port);
}

void RecordingsRepositoryFixture::storeLocally(const QList<RecordingDetail> &details)
{
    waitForTask(m_db->saveRecordings(details));
}

void RecordingsRepositoryFixture::makeRepository(const QString &apiRoot)
{
    // This client is shared by the recording service and the repository, so both talk to
    // `apiRoot`.
    const auto apiClient = std::make_shared<APIClient>(apiRoot, HTTPSession::create(SessionConfiguration::standard()),
        []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; });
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
    // Returns at once, so whatever pauses the service asks for cost the tests no time.
    serviceDependencies.sleeper = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    m_service = std::make_shared<RecordingService>(std::move(serviceDependencies));
    m_service->setProcessingStatusHandler([](FirebaseRecordingStatus, const QString &, RecordType) {});

    const auto clock = [this] { return m_now; };
    // The argument type selects the other overload, which reads m_service; the service must
    // therefore be assigned before this call.
    m_repository = makeRepository(apiClient);

    RecordingUploadHandoff::Dependencies handoffDependencies;
    handoffDependencies.repository = m_repository;
    handoffDependencies.recordingService = m_service;
    handoffDependencies.recordingRecoveryStore = m_recovery;
    handoffDependencies.activeRecordingSessionStore = m_sessions;
    handoffDependencies.appLogger = m_logger;
    handoffDependencies.clock = clock;
    m_handoff = std::make_shared<RecordingUploadHandoff>(std::move(handoffDependencies));

    m_accountEvents = std::make_shared<AccountEventBus>();
    m_retryClock = std::make_shared<ManualClock>();
    // Made after the event bus and retry clock, whose current pointers it copies. Its own API
    // client still asks m_api, even when `apiRoot` points elsewhere.
    m_pendingNoteEdits = makePendingNoteEdits(m_repository, m_db);
}

// Stores nothing in the fixture, so a test can build a second repository over the same service and
// database.
std::shared_ptr<RecordingsRepository> RecordingsRepositoryFixture::makeRepository(
    std::shared_ptr<APIClientProtocol> apiClient) const
{
    RecordingsRepository::Dependencies dependencies;
    dependencies.apiClient = std::move(apiClient);
    dependencies.recordingService = m_service;
    dependencies.dbRepository = m_db;
    dependencies.activeRecordingSessionStore = m_sessions;
    dependencies.appLogger = m_logger;
    dependencies.clock = [this] { return m_now; };
    return std::make_shared<RecordingsRepository>(std::move(dependencies));
}

void RecordingsRepositoryFixture::relaunch(const std::optional<QString> &dataFolder)
{
    // m_service, m_recovery, m_sessions, the logger and the retry clock carry over. handoff() must
    // not be called afterwards, since nothing here makes a new one.
    m_pendingNoteEdits.reset();
    m_handoff.reset();
    m_repository.reset();
    m_db.reset();
    // The previous run is over, its queued writes done, before the next one opens the file. Whatever of it
    // still awaits an answer holds its connection open, which could otherwise write a kept edit after
    // the next run had read the edits to send.
    m_databaseManager->databaseQueue()->runAndWait<void>([](SqliteConnection &) {});
    m_databaseManager.reset();
    m_databaseManager = std::make_unique<DatabaseManager>(
        AppPaths(dataFolder.value_or(m_dir->filePath(u"data/Kestrelune"_s)), m_dir->filePath(u"config/Kestrelune"_s)));
    m_databaseManager->initialize();
    m_db = std::make_shared<RecordingsDBRepositoryImpl>(
        m_databaseManager->databaseQueue(), std::make_shared<SignedInUser>(), m_logger);
    // The new client asks m_api again, even after pointRepositoryAt(); the kept m_service goes on
    // with the client it was built with.
    m_repository = makeRepository(
        std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; }));
    m_pendingNoteEdits = makePendingNoteEdits(m_repository, m_db);
}

std::shared_ptr<PendingNoteEdits> RecordingsRepositoryFixture::makePendingNoteEdits(
    std::shared_ptr<RecordingsRepository> repository, std::shared_ptr<RecordingsDBRepository> database,
    std::shared_ptr<UserSessionManaging> session) const
{
    PendingNoteEdits::Dependencies dependencies;
    dependencies.recordingsRepository = std::move(repository);
    dependencies.dbRepository = std::move(database);
    dependencies.apiClient
        = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer-secret"_s; });
    // A null session falls back to user 7, the one m_db is built for.
    dependencies.userSessionManager = session ? std::move(session) : std::make_shared<SignedInUser>();
    dependencies.events = m_accountEvents;
    dependencies.appLogger = m_logger;
    dependencies.clock = m_retryClock;
    return std::make_shared<PendingNoteEdits>(std::move(dependencies));
}

void RecordingsRepositoryFixture::tearDownFixture()
{
    // Goes from the outermost user down to the servers. m_dir and m_logger are left, so the folder
    // and its logs last until the next set-up or the fixture's end.
    m_pendingNoteEdits.reset();
    m_handoff.reset();
    m_repository.reset();
    m_service.reset();
    m_db.reset();
    m_databaseManager.reset();
    m_realtime.reset();
    m_api.reset();
}

} // namespace kestrelune::test
