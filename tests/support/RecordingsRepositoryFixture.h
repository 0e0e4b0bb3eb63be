#pragma once

#include "support/TaskWaiting.h"

#include "loopback/FakeHttpService.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"
#include "support/RecoveryTestSupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace kestrelune {
class APIClientProtocol;
class AccountEventBus;
class AppLogger;
class DatabaseManager;
class PendingNoteEdits;
class RecordingsDBRepository;
class UserSessionManaging;
} // namespace kestrelune

namespace kestrelune::test {

class FakeRealtimeDatabase;
class ManualClock;

[[nodiscard]] QJsonObject detailJSON(
    const QString &id, const QString &recordedAt, std::optional<int> status = 15, bool deleted = false);
[[nodiscard]] QByteArray page(const QJsonArray &data, bool hasNext, std::optional<int> currentPage);
// The service's answer to the creation of a note of type 1 from an uploaded recording.
[[nodiscard]] QJsonObject createdRecordingJSON(const QString &id, const QString &createdAt);
[[nodiscard]] QStringList idsOf(const QList<Recording> &recordings);
[[nodiscard]] HttpResponse jsonBody(const QByteArray &body);

// The repository and its upload hand-off against the loopback REST service, a real database file,
// real recovery folders and the real recording service. Test classes derive from it next to QObject,
// build it in `init` and take it down in `cleanup`.
class RecordingsRepositoryFixture {
protected:
    RecordingsRepositoryFixture();
    ~RecordingsRepositoryFixture();
    RecordingsRepositoryFixture(const RecordingsRepositoryFixture &) = delete;
    RecordingsRepositoryFixture &operator=(const RecordingsRepositoryFixture &) = delete;

    void setUpFixture();
    void makeRepository(const QString &apiRoot);
    void tearDownFixture();

    RecordingsRepository &repository() { return *m_repository; }
    // The saver of note edits over a repository and a database of the fixture's service, for the
    // signed-in user 7 unless another session is given, its retries timed on `m_retryClock`.
    [[nodiscard]] std::shared_ptr<PendingNoteEdits> makePendingNoteEdits(
        std::shared_ptr<RecordingsRepository> repository, std::shared_ptr<RecordingsDBRepository> database,
        std::shared_ptr<UserSessionManaging> session = nullptr) const;
    // The next launch: the database, the repository and the saver of note edits made anew over the same
    // database file, or over one in the data folder `dataFolder`, once the writes the previous run queued
    // are done; the upload hand-off is gone.
    void relaunch(const std::optional<QString> &dataFolder = std::nullopt);
    RecordingUploadHandoff &handoff() { return *m_handoff; }

    [[nodiscard]] QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    void loadFirstPage();
    [[nodiscard]] int storedRows();
    // The rows every reader of the database file sees: those of the writes that have ended, read over a
    // connection of its own, without waiting for the units queued on the repository's.
    [[nodiscard]] int committedRows() const;
    // From here on every write to the recordings table fails inside SQLite, as a full disk would.
    void refuseDatabaseWrites();
    // Until the hold goes, the database's connection is busy with a write of its own, as during a long
    // write: every unit queued on it waits.
    [[nodiscard]] std::shared_ptr<void> holdDatabaseWrites();
    [[nodiscard]] QString logText() const;
    // From here on the repository (and the hand-off) asks a service at `apiRoot`.
    void pointRepositoryAt(const QString &apiRoot);
    // The API root of a loopback port where nothing listens, so every connection is refused.
    [[nodiscard]] static QString refusedApiRoot();
    // Stores the details in the database as earlier runs would have.
    void storeLocally(const QList<RecordingDetail> &details);
    [[nodiscard]] std::shared_ptr<RecordingsRepository> makeRepository(
        std::shared_ptr<APIClientProtocol> apiClient) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpService> m_api;
    std::unique_ptr<FakeRealtimeDatabase> m_realtime;
    std::unique_ptr<DatabaseManager> m_databaseManager;
    std::shared_ptr<RecordingsDBRepository> m_db;
    std::shared_ptr<RecordingRecoveryStore> m_recovery;
    std::shared_ptr<ActiveRecordingSessionStore> m_sessions;
    std::shared_ptr<RecordingService> m_service;
    std::shared_ptr<AppLogger> m_logger;
    std::shared_ptr<RecordingsRepository> m_repository;
    std::shared_ptr<RecordingUploadHandoff> m_handoff;
    std::shared_ptr<AccountEventBus> m_accountEvents;
    std::shared_ptr<ManualClock> m_retryClock;
    std::shared_ptr<PendingNoteEdits> m_pendingNoteEdits;
    QDateTime m_now;
    // Pages served by GET /api/recordings, by page number.
    QMap<int, QByteArray> m_pages;
    // When set, pages asked for from then on are answered once it opens.
    std::shared_ptr<AnswerGate> m_pageGate;
};

} // namespace kestrelune::test
