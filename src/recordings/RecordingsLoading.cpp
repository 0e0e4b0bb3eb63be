#include "recordings/RecordingsRepository.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "model/CreateRecordingResponse.h"
#include "platform/FreedMemory.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepositorySupport.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace kestrelune {

using recordingsrepository::sortNewestFirst;
using recordingsrepository::writeLocally;

namespace {

bool isSettledStatus(const std::optional<FirebaseRecordingStatus> &status)
{
    return status && isSettled(*status);
}

// The ids of the rows the current user sees; nothing when the database cannot say, and then the copy
// of every note removes no row.
QCoro::Task<std::optional<QSet<QString>>> storedRecordingIds(
    std::shared_ptr<RecordingsDBRepository> dbRepository, std::shared_ptr<AppLogger> appLogger)
{
    try {
        auto reading = dbRepository->fetchRecordingIds();
        co_return co_await std::move(reading);
    } catch (...) {
        if (appLogger) {
            appLogger->log(u"Failed to read the ids of the recordings stored locally"_s, AppLogCategory::recording,
                AppLogLevel::error, { { u"error"_s, describeError(std::current_exception()) } });
        }
    }
    co_return std::nullopt;
}

} // namespace

bool RecordingsRepository::takesAnswer(const QPointer<RecordingsRepository> &self, quint64 generation)
{
    return self && self->m_accountGeneration == generation;
}

bool RecordingsRepository::isKeptInFlight(const Recording &entry) const
{
    // A note read from the local database is never in flight, whatever status it was stored with.
    return !isSettledStatus(entry.status) && !m_localEntryIds.contains(entry.id);
}

QList<Recording> RecordingsRepository::mergeWithInFlightEntries(const QList<Recording> &fetched) const
{
    QSet<QString> fetchedKeys;
    fetchedKeys.reserve(fetched.size());
    for (const Recording &entry : fetched) {
        fetchedKeys.insert(entry.recordingId.value_or(entry.id));
    }
    QList<Recording> merged;
    merged.reserve(m_list.size() + fetched.size());
    for (const Recording &entry : m_list) {
        if (!isKeptInFlight(entry)) {
            continue;
        }
        if (entry.recordingId && fetchedKeys.contains(*entry.recordingId)) {
            continue;
        }
        merged.append(entry);
    }
    merged.append(fetched);
    return merged;
}

void RecordingsRepository::applyPageState(const PaginatedRecordingsResponse &page, std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    state.currentPage = page.meta ? static_cast<int>(page.meta->current_page) : 1;
    state.isLoadingMore = false;
    state.hasMorePages = page.links && page.links->next.has_value();
    m_paginationState.set(state);
    m_currentLoadedRecordingType = type;
    m_listedTotal = page.meta ? page.meta->total : std::nullopt;
}

QCoro::Task<std::optional<PaginatedRecordingsResponse>> RecordingsRepository::requestPage(
    int pageNumber, std::optional<QStringList> tags, std::optional<int> type)
{
    const QPointer<RecordingsRepository> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const quint64 generation = m_accountGeneration;
    PaginatedRecordingsResponse page;
    try {
        page = co_await apiClient->fetchRecordings(pageNumber, std::move(tags), type);
    } catch (...) {
        if (takesAnswer(self, generation)) {
            self->m_error.set(std::current_exception());
            PaginationState failed = self->m_paginationState.value();
            failed.isLoadingMore = false;
            self->m_paginationState.set(failed);
        }
        co_return std::nullopt;
    }
    if (!takesAnswer(self, generation)) {
        co_return std::nullopt;
    }
    co_return page;
}

QList<int> RecordingsRepository::pagesWithMovedNotes(const PaginatedRecordingsResponse &page, int pageNumber) const
{
    if (pageNumber <= 1 || !m_listedTotal || !page.meta || !page.meta->total || !page.meta->per_page
        || *page.meta->per_page <= 0) {
        return {};
    }
    const qint64 gone = *m_listedTotal - *page.meta->total;
    if (gone <= 0) {
        return {};
    }
    // The first note not listed yet stood right after the pages asked; it now stands up to `gone` earlier.
    const qint64 perPage = *page.meta->per_page;
    const qint64 firstUnlisted = std::max<qint64>(0, qint64(pageNumber - 1) * perPage - gone);
    QList<int> pages;
    for (qint64 number = firstUnlisted / perPage + 1; number < pageNumber; ++number) {
        pages.append(int(number));
    }
    return pages;
}

QCoro::Task<std::optional<PaginatedRecordingsResponse>> RecordingsRepository::fetchPage(
    int pageNumber, std::optional<QStringList> tags, std::optional<int> type)
{
    const QPointer<RecordingsRepository> self(this);
    const quint64 generation = m_accountGeneration;
    const quint64 asked = m_copiesKept;
    auto requesting = requestPage(pageNumber, tags, type);
    std::optional<PaginatedRecordingsResponse> answer = co_await std::move(requesting);
    if (!answer) {
        co_return std::nullopt;
    }
    PaginatedRecordingsResponse page = std::move(*answer);
    // Asked before the paging state moves on: a failure leaves it where it was, so the next request
    // finds the same notes moved.
    QList<RecordingDetail> moved;
    for (const int earlier : pagesWithMovedNotes(page, pageNumber)) {
        auto requestingAgain = requestPage(earlier, tags, type);
        const std::optional<PaginatedRecordingsResponse> again = co_await std::move(requestingAgain);
        if (!again) {
            co_return std::nullopt;
        }
        moved.append(again->data);
    }
    if (!moved.isEmpty()) {
        page.data = moved + page.data;
    }
    applyPageState(page, type);
    page.data = withoutDeletedHere(std::move(page.data));
    if (!page.data.isEmpty()) {
        // Queued while the user is still signed in: a sign-out's deletion of every row comes after it.
        auto saving = writeLocally(m_dependencies.appLogger,
            m_dependencies.dbRepository->saveRecordings(withoutNewerCopies(asked, page.data)),
            u"Failed to save fetched recordings locally"_s, {});
        co_await std::move(saving);
        if (!takesAnswer(self, generation)) {
            co_return std::nullopt;
        }
    }
    co_return page;
}

QCoro::Task<void> RecordingsRepository::loadRecordings(std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    if (state.isLoadingMore || !state.hasMorePages) {
        co_return;
    }
    state.isLoadingMore = true;
    m_paginationState.set(state);
    m_error.set(nullptr);

    const quint64 asked = m_copiesKept;
    auto fetching = fetchPage(1, std::nullopt, type);
    const std::optional<PaginatedRecordingsResponse> page = co_await std::move(fetching);
    if (!page) {
        co_return;
    }
    const QList<Recording> fetched = withNewerCopies(asked, makeRecordings(page->data));
    QList<Recording> merged = mergeWithInFlightEntries(fetched);
    sortNewestFirst(merged);
    const QStringList leftOut = leftOutOfFirstPage(fetched, page->links && page->links->next.has_value(), type);
    ++m_listGeneration;
    m_listsServicePage = true;
    m_localEntryIds.clear();
    m_localListing.set(std::nullopt);
    replaceList(std::move(merged));
    cacheEntries(fetched);
    autoProcessUnprocessed(fetched);
    if (!leftOut.isEmpty()) {
        startDetached(dropNotesGoneFromService(leftOut));
    }
}

QStringList RecordingsRepository::leftOutOfFirstPage(
    const QList<Recording> &fetched, bool hasMorePages, std::optional<int> type) const
{
    // A note older than the page's oldest may simply stand on a later page.
    std::optional<QDateTime> oldest;
    if (hasMorePages) {
        if (fetched.isEmpty()) {
            return {};
        }
        oldest = std::min_element(fetched.cbegin(), fetched.cend(), [](const Recording &a, const Recording &b) {
            return a.createdAt() < b.createdAt();
        })->createdAt();
    }
    QSet<QString> listed;
    listed.reserve(fetched.size());
    for (const Recording &entry : fetched) {
        listed.insert(backendId(entry));
    }
    QStringList leftOut;
    for (const Recording &entry : std::as_const(m_list)) {
        // Type and age first: most of a long list is older than the page and needs no lookup by id.
        if ((type && entry.recording_type != *type) || (oldest && entry.createdAt() < *oldest)) {
            continue;
        }
        if (isKeptInFlight(entry)) {
            continue;
        }
        QString id = backendId(entry);
        if (listed.contains(id) || leftOut.contains(id)) {
            continue;
        }
        leftOut.append(std::move(id));
    }
    return leftOut;
}

QCoro::Task<void> RecordingsRepository::dropNotesGoneFromService(QStringList ids)
{
    const QPointer<RecordingsRepository> self(this);
    const quint64 generation = m_accountGeneration;
    for (const QString &id : std::as_const(ids)) {
        auto checking = checkNoteOnService(id);
        co_await std::move(checking);
        if (!takesAnswer(self, generation)) {
            co_return;
        }
    }
}

QCoro::Task<void> RecordingsRepository::checkNoteOnService(QString id)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const quint64 generation = m_accountGeneration;
    bool gone = false;
    try {
        auto fetching = service->fetchRecording(id);
        gone = (co_await std::move(fetching)).deleted_at.has_value();
    } catch (...) {
        // Any other failure says nothing of the note: its copy stays.
        gone = recordingsrepository::isGoneFromService(std::current_exception());
    }
    if (gone && takesAnswer(self, generation)) {
        auto forgetting = self->forgetNoteGoneFromService(id);
        co_await std::move(forgetting);
    }
}

void RecordingsRepository::checkOpenedNote(const Recording &recording)
{
    // A recording still on its way has only this computer's id, which the service cannot know.
    if (recording.recordingId) {
        startDetached(checkNoteOnService(*recording.recordingId));
    }
}

QCoro::Task<std::optional<QList<Recording>>> RecordingsRepository::readLocalRecordings(
    std::optional<int> type, int offset, int rows)
{
    const QPointer<RecordingsRepository> self(this);
    const quint64 generation = m_accountGeneration;
    const quint64 listGeneration = m_listGeneration;
    const auto dbRepository = m_dependencies.dbRepository;
    const auto appLogger = m_dependencies.appLogger;
    m_isReadingLocalRecordings = true;
    QList<RecordingDetail> details;
    try {
        auto reading = dbRepository->fetchRecentRecordings(rows, offset, type);
        details = co_await std::move(reading);
    } catch (...) {
        if (appLogger) {
            appLogger->log(u"Failed to read recordings stored locally"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"error"_s, describeError(std::current_exception()) } });
        }
        if (self) {
            self->m_isReadingLocalRecordings = false;
        }
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    m_isReadingLocalRecordings = false;
    if (!takesAnswer(self, generation) || listGeneration != m_listGeneration) {
        co_return std::nullopt;
    }
    co_return makeRecordings(details);
}

QCoro::Task<void> RecordingsRepository::loadLocalRecordings(std::optional<int> type, int rows)
{
    if (m_isReadingLocalRecordings) {
        co_return;
    }
    const quint64 asked = m_copiesKept;
    auto reading = readLocalRecordings(type, 0, rows);
    std::optional<QList<Recording>> local = co_await std::move(reading);
    if (!local) {
        co_return;
    }
    local = withNewerCopies(asked, std::move(*local));
    // The entries in flight are newer than any stored copy of theirs.
    QSet<QString> inFlightKeys;
    QList<Recording> merged;
    for (const Recording &entry : std::as_const(m_list)) {
        if (isKeptInFlight(entry)) {
            merged.append(entry);
            inFlightKeys.insert(entry.id);
            inFlightKeys.insert(entry.recordingId.value_or(entry.id));
        }
    }
    m_localEntryIds.clear();
    for (const Recording &entry : *local) {
        if (!inFlightKeys.contains(entry.id)) {
            merged.append(entry);
            m_localEntryIds.insert(entry.id);
        }
    }
    sortNewestFirst(merged);
    ++m_listGeneration;
    m_listsServicePage = false;
    replaceList(std::move(merged));
    m_localListing.set(LocalListing { type, int(local->size()), local->size() == rows });
}

QCoro::Task<void> RecordingsRepository::loadMoreLocalRecordings()
{
    const std::optional<LocalListing> listing = m_localListing.value();
    if (!listing || !listing->hasMore || m_isReadingLocalRecordings) {
        co_return;
    }
    auto reading = readLocalRecordings(listing->type, listing->rowsRead, localPageSize);
    const std::optional<QList<Recording>> local = co_await std::move(reading);
    if (!local) {
        co_return;
    }
    QList<Recording> appended = m_list;
    for (const Recording &entry : *local) {
        if (indexOfIdOrRecordingId(entry.id) < 0) {
            appended.append(entry);
            m_localEntryIds.insert(entry.id);
        }
    }
    replaceList(std::move(appended));
    m_localListing.set(
        LocalListing { listing->type, listing->rowsRead + int(local->size()), local->size() == localPageSize });
}

QCoro::Task<void> RecordingsRepository::loadMoreRecordings(std::optional<QStringList> tags, std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    if (state.isLoadingMore || !state.hasMorePages) {
        co_return;
    }
    state.isLoadingMore = true;
    m_paginationState.set(state);
    m_error.set(nullptr);

    auto fetching = fetchPage(state.currentPage + 1, std::move(tags), type);
    const std::optional<PaginatedRecordingsResponse> page = co_await std::move(fetching);
    if (!page) {
        co_return;
    }
    const QList<Recording> fetched = makeRecordings(page->data);
    QList<Recording> appended = m_list;
    bool added = false;
    QSet<QString> seen;
    for (const Recording &entry : fetched) {
        if (indexOfId(entry.id) < 0 && !seen.contains(entry.id)) {
            appended.append(entry);
            seen.insert(entry.id);
            added = true;
        }
    }
    if (added) {
        replaceList(std::move(appended));
    }
    cacheEntries(fetched);
    autoProcessUnprocessed(fetched);
}

QCoro::Task<void> RecordingsRepository::syncLocalDatabaseIfNeeded(bool force)
{
    if (!force && m_lastDatabaseSyncAt) {
        const auto elapsed = std::chrono::milliseconds(m_lastDatabaseSyncAt->msecsTo(now()));
        if (elapsed < databaseSyncInterval) {
            co_return;
        }
    }
    if (m_isDatabaseSyncInFlight) {
        co_return;
    }
    m_isDatabaseSyncInFlight = true;

    const QPointer<RecordingsRepository> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const auto dbRepository = m_dependencies.dbRepository;
    const quint64 generation = m_accountGeneration;
    const quint64 asked = m_copiesKept;
    try {
        // Read before the copy is asked for: a row stored while the copy is on its way may be newer
        // than the copy and is not among these.
        auto reading = storedRecordingIds(dbRepository, m_dependencies.appLogger);
        const std::optional<QSet<QString>> stored = co_await std::move(reading);
        if (!takesAnswer(self, generation)) {
            co_return;
        }
        // Thousands of notes decode off the main thread; the database writes on its own worker.
        QList<RecordingDetail> details = co_await apiClient->fetchAllRecordings();
        if (takesAnswer(self, generation)) {
            details = self->withoutDeletedHere(std::move(details));
            QStringList gone;
            if (stored) {
                QSet<QString> kept;
                kept.reserve(details.size());
                for (const RecordingDetail &detail : std::as_const(details)) {
                    if (!detail.deleted_at) {
                        kept.insert(detail.id);
                    }
                }
                for (const QString &id : *stored) {
                    if (!kept.contains(id)) {
                        gone.append(id);
                    }
                }
            }
            // One write: every commit of the file costs more than the notes it stores, and a search
            // reads beside the write meanwhile.
            details = self->withoutNewerCopies(asked, std::move(details));
            if (!details.isEmpty()) {
                co_await dbRepository->saveRecordings(std::move(details));
            }
            if (!gone.isEmpty()) {
                co_await dbRepository->deleteRecordings(std::move(gone));
            }
            // After a quit the repository is gone; after a sign-out the rows are the signed-out user's,
            // which the sign-out removes.
            if (!takesAnswer(self, generation)) {
                co_return;
            }
            self->m_localDatabaseSynced.send(LocalDatabaseSynced {});
            if (const std::optional<LocalListing> listing = self->m_localListing.value()) {
                // The notes shown in place of a first page that failed are the ones just stored, as the
                // next start would show them.
                co_await self->loadLocalRecordings(listing->type, std::max(listing->rowsRead, localPageSize));
            }
            // The answer, its decoding and the rows built from it are freed by now, but their
            // memory stays with the threads that held them: several times the notes' own size.
            co_await detail::runOnWorkerThread(&returnFreedMemory);
        }
    } catch (...) {
        if (takesAnswer(self, generation)) {
            self->m_isDatabaseSyncInFlight = false;
        }
        throw;
    }
    // After a sign-out the flag and the time are the next user's.
    if (takesAnswer(self, generation)) {
        m_lastDatabaseSyncAt = now();
        m_isDatabaseSyncInFlight = false;
    }
}

} // namespace kestrelune
