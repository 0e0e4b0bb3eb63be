/*
 * Takes recordings out of the app's state, either along with a delete request or only locally.
 * deleteRecording removes the note from the list first and then asks the service; if that fails it
 * lifts its own mark, loads recordings again and passes the error on. discardRecording sends the
 * request without touching the list, while forgetNoteGoneFromService and removeRecordings send
 * none. clearAll empties the state for the next user and makes answers still on their way count as
 * outdated.
 */
#include "recordings/RecordingsRepository.h"

#include "foundation/ClientDiagnostics.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepositorySupport.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

using recordingsrepository::writeLocally;

QCoro::Task<void> RecordingsRepository::deleteRecording(QString id)
{
    // Without a match the given id serves as both ids. A list entry may supply two: with id "a"
    // and recordingId "b", the service is asked to delete "b" while "a" names the entry.
    QString backendId = id;
    QString entryId = id;
    const qsizetype index = indexOfIdOrRecordingId(id);
    if (index >= 0) {
        const Recording &entry = m_list.at(index);
        backendId = entry.recordingId.value_or(entry.id);
        entryId = entry.id;
        ClientDiagnostics::printLine(
            u"🗑️ Deleting recording with backend ID: "_s + backendId + u" (local ID: "_s + entry.id + u")"_s);
    } else if (const auto cached = cachedRecording(id)) {
        backendId = cached->recordingId.value_or(cached->id);
        ClientDiagnostics::printLine(u"🗑️ Deleting recording from cache with backend ID: "_s + backendId);
    } else {
        ClientDiagnostics::printLine(
            u"⚠️ Recording not found locally, assuming provided ID is backend ID: "_s + id);
    }

    QList<Recording> remaining;
    remaining.reserve(m_list.size());
    for (const Recording &entry : std::as_const(m_list)) {
        if (entry.id != id && entry.recordingId != id) {
            remaining.append(entry);
        }
    }
    if (remaining.size() != m_list.size()) {
        replaceList(std::move(remaining));
    }
    m_localCache.remove(id);
    m_localCache.remove(backendId);
    PaginationState state = m_paginationState.value();
    // Floored at zero, because the count may not include the note: 0 stays 0 rather than becoming
    // -1.
    state.totalCount = std::max(state.totalCount - 1, 0);
    m_paginationState.set(state);
    // A page asked for before this delete may be answered after it, still holding the note.
    const bool wasDeletedHere = m_deletedIds.contains(backendId);
    m_deletedIds.insert(backendId);
    // Sent before the service answers, and under both ids when they differ, since a receiver may
    // know the note by either.
    m_notesDeleted.send(entryId);
    if (backendId != entryId) {
        m_notesDeleted.send(backendId);
    }

    // What the success path needs after the wait is copied here, so the local row is deleted even
    // if the repository has gone by then.
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const auto dbRepository = m_dependencies.dbRepository;
    const auto appLogger = m_dependencies.appLogger;
    // co_await is not allowed inside a catch block, so the error is kept and dealt with after it.
    std::exception_ptr failure;
    try {
        co_await service->deleteRecording(backendId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // A row left behind stays until it is replaced; the note is gone from the service.
        auto deleting = writeLocally(appLogger, dbRepository->deleteRecording(backendId),
            u"Failed to delete a recording locally"_s, { { u"recordingId"_s, backendId } });
        co_await std::move(deleting);
        co_return;
    }
    ClientDiagnostics::printLine(u"❌ Failed to delete recording "_s + backendId + u": "_s + describeError(failure));
    if (self) {
        // The service keeps the note: a later page may list it again.
        if (!wasDeletedHere) {
            // Only a mark set by this call is taken back. If an earlier delete had already marked
            // the note, this failure must not undo that mark.
            self->m_deletedIds.remove(backendId);
        }
        co_await self->loadMoreRecordings(std::nullopt, std::nullopt);
    }
    std::rethrow_exception(failure);
}

// Takes id as the backend id, with no lookup in list or cache. A failed request leaves by
// exception, so the local row is deleted only once the service has accepted the deletion.
QCoro::Task<void> RecordingsRepository::discardRecording(QString id)
{
    m_deletedIds.insert(id);
    const auto service = m_dependencies.recordingService;
    const auto dbRepository = m_dependencies.dbRepository;
    const auto appLogger = m_dependencies.appLogger;
    co_await service->deleteRecording(id);
    // A row left behind stays until it is replaced; the recording is gone from the service.
    auto deleting = writeLocally(appLogger, dbRepository->deleteRecording(id),
        u"Failed to delete a recording locally"_s, { { u"recordingId"_s, id } });
    co_await std::move(deleting);
}

QCoro::Task<void> RecordingsRepository::forgetNoteGoneFromService(QString id)
{
    m_goneIds.insert(id);
    m_localCache.remove(id);
    m_localEntryIds.remove(id);
    QList<Recording> remaining = m_list;
    remaining.removeIf([&id](const Recording &entry) { return backendId(entry) == id; });
    if (remaining.size() != m_list.size()) {
        replaceList(std::move(remaining));
    }
    const QPointer<RecordingsRepository> self(this);
    const quint64 generation = m_accountGeneration;
    // A kept edit of the note stays for its own send, which tells the user the note is gone.
    auto deleting = writeLocally(m_dependencies.appLogger, m_dependencies.dbRepository->deleteRecordings({ id }),
        u"Failed to delete a recording the service no longer has locally"_s, { { u"recordingId"_s, id } });
    co_await std::move(deleting);
    // Announced only after the local delete has ended, and not if the state was cleared for
    // another account in the meantime.
    if (takesAnswer(self, generation)) {
        self->m_notesGoneFromService.send(id);
    }
}

void RecordingsRepository::removeRecordings(
    const std::optional<QString> &firstId, const std::optional<QString> &secondId)
{
    // As a set, the same id passed twice counts once and lowers the total by one, not two.
    QSet<QString> ids;
    if (firstId) {
        ids.insert(*firstId);
    }
    if (secondId) {
        ids.insert(*secondId);
    }
    if (ids.isEmpty()) {
        return;
    }
    QList<Recording> remaining;
    remaining.reserve(m_list.size());
    for (const Recording &entry : std::as_const(m_list)) {
        if (!ids.contains(entry.id) && !(entry.recordingId && ids.contains(*entry.recordingId))) {
            remaining.append(entry);
        }
    }
    if (remaining.size() != m_list.size()) {
        replaceList(std::move(remaining));
    }
    for (const QString &id : std::as_const(ids)) {
        m_localCache.remove(id);
        m_dependencies.activeRecordingSessionStore->removeSession(id);
    }
    PaginationState state = m_paginationState.value();
    state.totalCount = std::max(state.totalCount - static_cast<int>(ids.size()), 0);
    m_paginationState.set(state);
}

void RecordingsRepository::clearAll()
{
    // Raised before anything is emptied: requests still under way hold the old number, so
    // takesAnswer can turn their answers away before they refill the cleared list.
    ++m_accountGeneration;
    ++m_listGeneration;
    m_listsServicePage = false;
    m_localEntryIds.clear();
    m_localListing.set(std::nullopt);
    replaceList({});
    m_localCache.clear();
    m_deletedIds.clear();
    m_goneIds.clear();
    m_newestCopies.clear();
    // This is a copy of the sessions, so removing them from the store does not disturb the loop.
    const auto sessions = m_dependencies.activeRecordingSessionStore->sessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        m_dependencies.activeRecordingSessionStore->removeSession(it.key());
    }
    m_paginationState.set(PaginationState {});
    m_listedTotal.reset();
    // The next user must get a full copy of their notes at once, not an hour later, nor only once
    // the copy under way for the signed-out one has ended.
    m_lastDatabaseSyncAt.reset();
    m_isDatabaseSyncInFlight = false;
}

} // namespace kestrelune
