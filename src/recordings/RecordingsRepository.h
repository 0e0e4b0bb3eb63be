#pragma once

#include "foundation/EventStream.h"
#include "foundation/Publisher.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelune {

class APIClientProtocol;
class ActiveRecordingSessionStore;
class AppLogger;
class RecordingService;
class RecordingsDBRepository;
struct PaginatedRecordingsResponse;

// The repository's own failures, in the domain "RecordingsRepository".
class RecordingsRepositoryError : public Error {
public:
    enum class Kind {
        // "Audio file not found for upload." (code -1)
        audioFileNotFound,
        // "Active recording session not found." (code -1)
        activeSessionNotFound,
    };
    explicit RecordingsRepositoryError(Kind kind);
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] static QString domain() { return QStringLiteral("RecordingsRepository"); }
    [[nodiscard]] int code() const;
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
};

struct PaginationState {
    int currentPage = 0;
    bool hasMorePages = true;
    bool isLoadingMore = false;
    int totalCount = 0;

    bool operator==(const PaginationState &) const = default;
};

// Notes this computer holds, read from the local database into the list where no first page from
// the service stands: offline, or while the service is slow. A first page from the service replaces them.
struct LocalListing {
    // The type filter of the read: nothing for every type.
    std::optional<int> type;
    // Rows read so far; the next read starts after them.
    int rowsRead = 0;
    bool hasMore = false;

    bool operator==(const LocalListing &) const = default;
};

// The copy of every note has stored the service's notes in the local database and removed those the
// service no longer has.
struct LocalDatabaseSynced { };

struct RecordingIdReconciliation {
    QString oldId;
    QString newId;

    bool operator==(const RecordingIdReconciliation &) const = default;
};

// "[hh:mm:ss] Speaker n: text"; the speaker is 1 when its text is not a decimal integer.
[[nodiscard]] QString formatTranscriptSegmentLine(const RecordingTranscriptSegment &segment);
// Hours are not limited to two digits; anything under one second gives 00:00:00.
[[nodiscard]] QString formatDurationClock(qint64 milliseconds);
// An absent or unreadable code, or one outside the known cases, counts as processed.
[[nodiscard]] FirebaseRecordingStatus recordingStatusFromText(const std::optional<QString> &text);

// The signed-in user's notes as the list screens show them: the pages loaded from the service, merged
// with the recordings still in flight, a cache by id, the processing follow-up of every uploaded
// recording and the hourly copy of all notes into the local database. Lookups by id go through
// indexes kept in step with the list. An entry's `id` is its `localId` for the upload hand-off and
// the in-flight sessions: a new recording's own id until the service id replaces it. Main thread only.
class RecordingsRepository : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<APIClientProtocol> apiClient;
        std::shared_ptr<RecordingService> recordingService;
        std::shared_ptr<RecordingsDBRepository> dbRepository;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // Optional: failed local saves are logged when present.
        std::shared_ptr<AppLogger> appLogger;
        // The current time; the system clock when absent.
        std::function<QDateTime()> clock;
    };

    static constexpr std::chrono::seconds databaseSyncInterval { 3600 };
    // Notes read from the local database at a time: a screenful, as many as a page from the service.
    static constexpr int localPageSize = 20;

    explicit RecordingsRepository(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingsRepository() override;

    [[nodiscard]] QList<Recording> recordings() const { return m_recordingsPublisher.value(); }
    [[nodiscard]] Publisher<QList<Recording>> &recordingsPublisher() { return m_recordingsPublisher; }
    [[nodiscard]] std::exception_ptr error() const { return m_error.value(); }
    [[nodiscard]] Publisher<std::exception_ptr> &errorPublisher() { return m_error; }
    [[nodiscard]] PaginationState paginationState() const { return m_paginationState.value(); }
    [[nodiscard]] Publisher<PaginationState> &paginationStatePublisher() { return m_paginationState; }
    // Callers reset it before asking for a fresh first page.
    void setPaginationState(const PaginationState &state) { m_paginationState.set(state); }
    [[nodiscard]] std::optional<int> currentLoadedRecordingType() const { return m_currentLoadedRecordingType; }
    // Whether the list holds a first page from the service (of `currentLoadedRecordingType`).
    [[nodiscard]] bool listsServicePage() const { return m_listsServicePage; }
    // Set while the list holds notes read from the local database instead of a first page.
    [[nodiscard]] std::optional<LocalListing> localListing() const { return m_localListing.value(); }
    [[nodiscard]] Publisher<std::optional<LocalListing>> &localListingPublisher() { return m_localListing; }
    [[nodiscard]] std::optional<Recording> cachedRecording(const QString &id) const;
    // The first list entry whose id, or else service id, is `id`.
    [[nodiscard]] std::optional<Recording> listedRecording(const QString &id) const;
    [[nodiscard]] EventStream<RecordingIdReconciliation> &recordingIdReconciliations()
    {
        return m_recordingIdReconciliations;
    }
    // Notes the service answered it no longer has (or not for this user), by service id: their entries
    // and local copies are gone.
    [[nodiscard]] EventStream<QString> &notesGoneFromService() { return m_notesGoneFromService; }
    // Notes the user deleted here, once they leave the list: each by its entry's id, then by its service
    // id when that differs.
    [[nodiscard]] EventStream<QString> &notesDeleted() { return m_notesDeleted; }
    // A search of the local database finds the copied notes from then on.
    [[nodiscard]] EventStream<LocalDatabaseSynced> &localDatabaseSynced() { return m_localDatabaseSynced; }
    // Whether the service answered so of the note since the sign-in, and has not given the note since.
    [[nodiscard]] bool isGoneFromService(const QString &id) const { return m_goneIds.contains(id); }
    [[nodiscard]] std::optional<QDateTime> lastDatabaseSyncAt() const { return m_lastDatabaseSyncAt; }
    // The audio of entries without a local file: the file URL of the empty path.
    [[nodiscard]] static QUrl placeholderAudioURL();

    // Conversion of service records into list entries; a page drops records deleted on the service
    // and records deleted or discarded here.
    [[nodiscard]] Recording makeRecording(const RecordingDetail &detail) const;
    [[nodiscard]] QList<Recording> makeRecordings(const QList<RecordingDetail> &details) const;

    // Paging; failures go to `error`, never to the caller.
    QCoro::Task<void> loadRecordings(std::optional<int> type = std::nullopt);
    QCoro::Task<void> loadMoreRecordings(
        std::optional<QStringList> tags = std::nullopt, std::optional<int> type = std::nullopt);

    // The newest `rows` notes of the type that the local database holds, in place of the list's settled
    // entries; the entries in flight stay. Nothing changes when a first page from the service arrives
    // meanwhile or the read fails (logged). Never throws.
    QCoro::Task<void> loadLocalRecordings(std::optional<int> type, int rows = localPageSize);
    // The next notes of the local listing, appended; nothing unless the list holds local notes.
    QCoro::Task<void> loadMoreLocalRecordings();

    // The title and transcript of a note edited here that the service has not taken yet, by the id the
    // service knows it by: the lists show them in place of the service's. Absent: the service's text.
    struct UnsentText {
        std::optional<QString> title;
        std::optional<QString> transcript;

        bool operator==(const UnsentText &) const = default;
    };
    [[nodiscard]] UnsentText unsentText(const QString &noteId) const { return m_unsentTexts.value(noteId); }
    // Announces the list again when the text changed, so the lists show it.
    void setUnsentText(const QString &noteId, const UnsentText &text);
    void forgetUnsentTexts();
    // The entries as the lists show them: with the unsent texts in place of the service's.
    [[nodiscard]] QList<Recording> withUnsentTexts(QList<Recording> recordings) const;

    // Single-note updates; service failures are thrown before anything changes.
    void upsertRecording(const Recording &recording);
    QCoro::Task<std::optional<Recording>> refreshRecording(QString id);
    QCoro::Task<void> fetchRecording(QString id);
    // As `fetchRecording`, giving the note as the service holds it now.
    QCoro::Task<Recording> fetchLatestRecording(QString id);
    QCoro::Task<Recording> updateRecording(
        QString id, std::optional<QString> title, std::optional<QString> transcript, std::optional<QString> note);
    QCoro::Task<Recording> toggleRecordingType(QString id, bool followUpdates);
    void applyRecordingDetail(const RecordingDetail &detail, const QString &id);
    QCoro::Task<Recording> togglePublicShare(QString id, QString status);
    // GET /recordings/all into the local database, at most once per interval unless forced. Rows
    // stored before the copy was asked for and missing from it are notes the service no longer has:
    // they go.
    QCoro::Task<void> syncLocalDatabaseIfNeeded(bool force);

    void removeCompletedSession(const QString &localId);

    void updateRecordingStatus(const QString &localId, FirebaseRecordingStatus status);
    void reconcileRecordingId(const QString &localId, const QString &serviceId);

    void updateLocalRecording(const QString &localId, const std::optional<QString> &title,
        const std::optional<QString> &notes, const std::optional<QString> &transcript, std::optional<qint64> durationMs,
        const std::optional<QUrl> &audioURL, std::optional<qint64> recordingType = std::nullopt);
    // A new entry goes first whatever its date: it is the recording the user just made.
    void insertAtFront(const Recording &recording);

    // Processing of a note the service saved without processing it. `trackContinuedProcessing` files
    // it as in flight again (an uploaded existing recording at the transcribing stage) and shows it
    // as transcribing; `continueProcessing` asks the service to process it and then follows its
    // processing status. A refused request removes the session, puts the status shown before back
    // and is thrown on.
    void trackContinuedProcessing(const Recording &recording);
    QCoro::Task<void> continueProcessing(Recording recording);
    // Copied from the signed-in user's automatic processing: while set, every unprocessed note a page
    // brings is processed without being asked.
    [[nodiscard]] bool shouldAutoProcessUnprocessedRecordings() const
    {
        return m_shouldAutoProcessUnprocessedRecordings;
    }
    void setShouldAutoProcessUnprocessedRecordings(bool value) { m_shouldAutoProcessUnprocessedRecordings = value; }

    // Asks the service for the note as for one a first page leaves out: one it no longer has goes as
    // `forgetNoteGoneFromService` says; any other answer, or a failure, leaves everything as it was.
    QCoro::Task<void> checkNoteOnService(QString id);
    // A note opened from a list or a search result shows this computer's copy, which may hold a note
    // deleted elsewhere since: the service is asked whether it still has it (`checkNoteOnService`),
    // unless the note has no service id yet. Returns at once; the screen opens as the service is asked.
    void checkOpenedNote(const Recording &recording);
    // The service answered it no longer has the note, or not for this user: the note leaves the list, the
    // cache and the local database, and `notesGoneFromService` tells so. Its kept edits stay for their own
    // send, which tells the user the note is gone.
    QCoro::Task<void> forgetNoteGoneFromService(QString id);

    // Takes the note out of the list at once, then deletes it on the service and locally. While the
    // service is asked, and once it has deleted the note, pages and copies of the notes asked for
    // before still hold it: they are answered without it.
    QCoro::Task<void> deleteRecording(QString id);
    // A recording that never became a note: gone from the service and the local database, and from
    // here on left out of every page and copy of the notes, however long ago it was asked for.
    QCoro::Task<void> discardRecording(QString id);
    void removeRecordings(const std::optional<QString> &firstId, const std::optional<QString> &secondId);
    // Sign-out: also forgets the last database sync, so the next user gets a full copy at once, and
    // drops every answer still on its way for the signed-out user.
    void clearAll();

private:
    // The recording service's active recordings, by service id.
    void handleActiveRecordingsChange(const QMap<QString, RecordingState> &states);
    void handleCompletedRecording(const RecordingDetail &detail);
    QCoro::Task<void> reloadFirstPage();
    // The service ids of the list's settled entries that a first page of `type` leaves out although
    // they are no older than its oldest note (any age when it is the only page): the service may no
    // longer have them. Read before the page replaces the list.
    [[nodiscard]] QStringList leftOutOfFirstPage(
        const QList<Recording> &fetched, bool hasMorePages, std::optional<int> type) const;
    // Asks the service for each note in turn (`checkNoteOnService`).
    QCoro::Task<void> dropNotesGoneFromService(QStringList ids);
    // The details without the notes deleted or discarded here.
    [[nodiscard]] QList<RecordingDetail> withoutDeletedHere(QList<RecordingDetail> details) const;
    // The detail's best-effort copy in the local database.
    [[nodiscard]] QCoro::Task<void> saveDetailLocally(const RecordingDetail &detail) const;
    [[nodiscard]] QList<Recording> mergeWithInFlightEntries(const QList<Recording> &fetched) const;
    // Whether the entry stays in the list when a first page or local notes take the list's place.
    [[nodiscard]] bool isKeptInFlight(const Recording &entry) const;
    // One read of the local listing; nothing when it failed or the list moved on meanwhile.
    QCoro::Task<std::optional<QList<Recording>>> readLocalRecordings(std::optional<int> type, int offset, int rows);
    void cacheEntries(const QList<Recording> &entries);
    void cacheUnderIds(const Recording &recording, const QString &requestedId);
    // Replaces the list, rebuilds the indexes and announces the list once.
    void replaceList(QList<Recording> list);
    void publishList();
    [[nodiscard]] qsizetype indexOfId(const QString &id) const;
    [[nodiscard]] qsizetype indexOfRecordingId(const QString &recordingId) const;
    [[nodiscard]] qsizetype indexOfIdOrRecordingId(const QString &id) const;
    void applyPageState(const PaginatedRecordingsResponse &page, std::optional<int> type);
    // The note as an update here or a refresh just gave it: newer than any listing asked for before.
    void keepNewestCopy(const Recording &recording);
    // The entries of a listing asked for when `asked` copies had been kept, each note kept since in
    // place of the listing's older copy; the listing's copy is the newest of the others from now on.
    [[nodiscard]] QList<Recording> withNewerCopies(quint64 asked, QList<Recording> entries);
    // The details of a listing asked for then, less the notes whose newer copy the local database has.
    [[nodiscard]] QList<RecordingDetail> withoutNewerCopies(quint64 asked, QList<RecordingDetail> details) const;
    // One page from the service, its paging state applied and a copy saved locally; nothing when the
    // fetch failed (recorded as the error) or the repository went away meanwhile. A page after the
    // first begins with the notes that moved onto the pages before it since those were listed.
    QCoro::Task<std::optional<PaginatedRecordingsResponse>> fetchPage(
        int pageNumber, std::optional<QStringList> tags, std::optional<int> type);
    // One page as the service lists it; nothing when the request failed (recorded as the error, the
    // paging request ended) or the answer no longer belongs to this repository.
    QCoro::Task<std::optional<PaginatedRecordingsResponse>> requestPage(
        int pageNumber, std::optional<QStringList> tags, std::optional<int> type);
    // The pages before `pageNumber` that now hold notes listed on none of them yet: notes gone from the
    // service since those pages were listed moved as many notes up, under page numbers already asked.
    [[nodiscard]] QList<int> pagesWithMovedNotes(const PaginatedRecordingsResponse &page, int pageNumber) const;
    [[nodiscard]] QDateTime now() const;
    void autoProcessUnprocessed(const QList<Recording> &fetched);
    QCoro::Task<void> autoProcess(Recording recording);
    // Whether an answer asked for under `generation` may still change the repository: it has not
    // gone, and nobody signed out meanwhile.
    [[nodiscard]] static bool takesAnswer(const QPointer<RecordingsRepository> &self, quint64 generation);

    Dependencies m_dependencies;
    QList<Recording> m_list;
    // First position of each id and recording id in `m_list`.
    QHash<QString, qsizetype> m_idIndex;
    QHash<QString, qsizetype> m_recordingIdIndex;
    Publisher<QList<Recording>> m_recordingsPublisher;
    Publisher<std::exception_ptr> m_error;
    Publisher<PaginationState> m_paginationState;
    QHash<QString, Recording> m_localCache;
    QHash<QString, QString> m_subnoteParentMap;
    QHash<QString, FirebaseRecordingStatus> m_previousStatuses;
    EventStream<RecordingIdReconciliation> m_recordingIdReconciliations;
    EventStream<QString> m_notesGoneFromService;
    EventStream<QString> m_notesDeleted;
    EventStream<LocalDatabaseSynced> m_localDatabaseSynced;
    std::vector<Subscription> m_subscriptions;
    bool m_isDatabaseSyncInFlight = false;
    std::optional<QDateTime> m_lastDatabaseSyncAt;
    // Moves on at every sign-out; an answer asked for under another value belongs to another user.
    quint64 m_accountGeneration = 0;
    std::optional<int> m_currentLoadedRecordingType;
    // The number of notes the service counted for the listing when it gave the last page.
    std::optional<qint64> m_listedTotal;
    bool m_listsServicePage = false;
    Publisher<std::optional<LocalListing>> m_localListing;
    // The ids of the list's entries read from the local database.
    QSet<QString> m_localEntryIds;
    bool m_isReadingLocalRecordings = false;
    // Moves on whenever the list's settled entries are replaced; a local read begun under another
    // value would overwrite newer ones.
    quint64 m_listGeneration = 0;
    // The status each note in continued processing showed before, restored when the request fails.
    QHash<QString, std::optional<FirebaseRecordingStatus>> m_statusesBeforeContinuedProcessing;
    bool m_shouldAutoProcessUnprocessedRecordings = false;
    // Service ids of the notes deleted or discarded in this session: a page or a copy of the notes
    // asked for before the service deleted one still holds it.
    QSet<QString> m_deletedIds;
    // Service ids of the notes the service answered it no longer has.
    QSet<QString> m_goneIds;
    QHash<QString, UnsentText> m_unsentTexts;
    // The newest copy this computer has of each note updated or refreshed here, by the id the service
    // knows it by, with the count of copies kept when it was: a page or a local read asked for before
    // may be answered after it, still holding the older note.
    struct NewestCopy {
        quint64 kept = 0;
        Recording recording;
    };
    QHash<QString, NewestCopy> m_newestCopies;
    quint64 m_copiesKept = 0;
};

} // namespace kestrelune
