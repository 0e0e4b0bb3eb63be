/*
 * Keeps one tab's list in step with the shared repository: subscriptions bring in its notes,
 * paging and errors, and the load methods ask it for pages. `m_acceptsRepositorySnapshots` is the
 * gate between the two lists; a first-page load may close it, and it opens again once local notes
 * or the page can be shown. Coroutines that touch the model after a suspension check a `QPointer`
 * first, since the model may be destroyed while they wait.
 */
#include "notes/RecordingsListViewModel.h"

#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/RecordingsRepository.h"

#include <QPointer>

namespace kestrelune {

RecordingsListViewModel::RecordingsListViewModel(std::optional<int> recordingType,
    std::shared_ptr<RecordingsRepository> recordingsRepository, std::shared_ptr<MonotonicClock> clock, QObject *parent)
    : QObject(parent)
    , m_repository(recordingsRepository ? std::move(recordingsRepository)
                                        : ServiceContainer::shared().resolve(servicekey::recordingsRepository))
    , m_recordingType(recordingType)
    , m_clock(std::move(clock))
{
    QList<Recording> initial;
    bool loadsFirstPage = true;
    if (const std::optional<LocalListing> listing = m_repository->localListing()) {
        // Local notes stand in for a first page that never came: they show, and the page is asked for.
        if (listing->type == m_recordingType) {
            initial = filteredRecordings(m_repository->recordings());
        }
    } else if (m_repository->currentLoadedRecordingType() == m_recordingType) {
        initial = filteredRecordings(m_repository->recordings());
        // A non-empty list of the right type counts as the first page, so `loadFirstPageIfNeeded`
        // will do nothing; an empty one is still asked for.
        loadsFirstPage = initial.isEmpty();
    }
    const bool hasInitialList = !initial.isEmpty();
    m_recordings = std::move(initial);
    m_acceptsRepositorySnapshots = hasInitialList;
    m_hasLoadedFirstPage = !loadsFirstPage;
    m_isInitialLoadInFlight = !hasInitialList;
    // Comes last because the callbacks read the gate and the list set above.
    bindToRepository();
}

RecordingsListViewModel::~RecordingsListViewModel()
{
    m_slowFirstPageTimer.cancel();
    m_localRead.cancel();
}

void RecordingsListViewModel::bindToRepository()
{
    const QPointer<RecordingsListViewModel> self(this);
    m_recordingsSubscription = m_repository->recordingsPublisher().subscribe([self](const QList<Recording> &list) {
        // While the gate is closed, published lists are dropped; whoever opens it must copy the
        // repository's current list.
        if (self && self->m_acceptsRepositorySnapshots) {
            self->setRecordings(self->filteredRecordings(list));
        }
    });
    m_paginationSubscription = m_repository->paginationStatePublisher().subscribe([self](const PaginationState &) {
        if (self) {
            self->mirrorPaging();
        }
    });
    m_localListingSubscription
        = m_repository->localListingPublisher().subscribe([self](const std::optional<LocalListing> &listing) {
              if (!self) {
                  return;
              }
              // Local notes give way only to a first page from the service.
              if (!listing && self->m_repository->listsServicePage()) {
                  self->setPageFailed(false);
              }
              // A listing that appears or ends changes where `hasMorePages` is read from, so
              // paging is worked out again.
              self->mirrorPaging();
          });
    m_errorSubscription = m_repository->errorPublisher().subscribe([self](const std::exception_ptr &error) {
        // A cleared error is ignored here; the failed state ends when a page succeeds.
        if (self && error) {
            self->failPage(error);
        }
    });
}

void RecordingsListViewModel::mirrorPaging()
{
    bool isLoadingMore = false;
    bool hasMorePages = false;
    // `showsLocalRecordings` has just found a listing, so it can be dereferenced.
    if (showsLocalRecordings()) {
        // Local reads take no time worth an indicator; the service's first page may still be on its way.
        hasMorePages = m_repository->localListing()->hasMore;
    } else {
        const PaginationState state = m_repository->paginationState();
        isLoadingMore = state.isLoadingMore;
        // Until a first page of the service has come, the page after the last one is the first page
        // again, which the showing or Try again asks for; the notes that stand in meanwhile (another
        // tab's page) have no next page of this list.
        hasMorePages = state.hasMorePages && state.currentPage > 0;
    }
    if (m_isLoadingMore != isLoadingMore) {
        m_isLoadingMore = isLoadingMore;
        Q_EMIT isLoadingMoreChanged();
    }
    if (m_hasMorePages != hasMorePages) {
        m_hasMorePages = hasMorePages;
        Q_EMIT hasMorePagesChanged();
    }
}

int RecordingsListViewModel::currentPage() const
{
    // Read straight from the repository, not mirrored, so no signal of this model announces it
    // alone.
    return m_repository->paginationStatePublisher().value().currentPage;
}

RecordingsListViewModel::UpdateState RecordingsListViewModel::updateState() const
{
    // Failure outranks slowness when both are set.
    if (m_pageFailed) {
        return UpdateState::failed;
    }
    return m_isFirstPageSlow ? UpdateState::slow : UpdateState::upToDate;
}

std::optional<TokenStorageError> RecordingsListViewModel::keyringFailure() const
{
    // `m_pageFailure` keeps its last value after a page succeeds, so it counts only together with
    // `m_pageFailed`.
    if (!m_pageFailed || !m_pageFailure) {
        return std::nullopt;
    }
    // An `exception_ptr` reveals its type only by being rethrown; any other type falls through to
    // `nullopt`.
    try {
        std::rethrow_exception(m_pageFailure);
    } catch (const TokenStorageError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<APIError> RecordingsListViewModel::oversizedAnswer() const
{
    if (!m_pageFailed || !m_pageFailure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(m_pageFailure);
    } catch (const APIError &error) {
        if (error.isAnswerTooLarge()) {
            return error;
        }
    } catch (...) {
    }
    return std::nullopt;
}

bool RecordingsListViewModel::showsLocalRecordings() const
{
    const std::optional<LocalListing> listing = m_repository->localListing();
    return m_acceptsRepositorySnapshots && listing && listing->type == m_recordingType;
}

bool RecordingsListViewModel::repositoryListsOwnType() const
{
    // A local listing settles the answer alone: one of another type means no, whatever type was
    // loaded last.
    if (const std::optional<LocalListing> listing = m_repository->localListing()) {
        return listing->type == m_recordingType;
    }
    return m_repository->listsServicePage() && m_repository->currentLoadedRecordingType() == m_recordingType;
}

QCoro::Task<void> RecordingsListViewModel::loadFirstPageIfNeeded()
{
    if (m_hasLoadedFirstPage) {
        co_return;
    }
    // Set before the wait, so a second call during the load returns at once instead of starting
    // another.
    m_hasLoadedFirstPage = true;
    const QPointer<RecordingsListViewModel> self(this);
    co_await loadFirstPage(FirstPageStart::firstAppearance);
    if (!self || m_hasRequestedDatabaseSync) {
        co_return;
    }
    m_hasRequestedDatabaseSync = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const std::weak_ptr<RecordingsRepository> repository = m_repository;
    // The pointers are passed as parameters because a coroutine copies those into its frame, while
    // captures would end with the temporary lambda. Weak pointers let the model and the repository
    // go before the task starts; once locked, `store` keeps the repository alive through the
    // synchronisation.
    startDetached([](std::weak_ptr<int> lifetime, std::weak_ptr<RecordingsRepository> repository) -> QCoro::Task<void> {
        const auto store = repository.lock();
        if (lifetime.expired() || !store) {
            co_return;
        }
        try {
            co_await store->syncLocalDatabaseIfNeeded(false);
        } catch (...) {
            // The next appearance of a new list, or the next hour, synchronises again; nothing to show.
        }
    }(lifetime, repository));
}

QCoro::Task<void> RecordingsListViewModel::loadFirstPage()
{
    return loadFirstPage(FirstPageStart::reload);
}

QCoro::Task<void> RecordingsListViewModel::loadFirstPage(FirstPageStart start)
{
    if (m_isLoadingFirstPage) {
        co_return;
    }
    // Set before the first suspension, so the check above turns away overlapping loads.
    setLoadingFirstPage(true);
    // Notes of this computer already on screen stay there until the page replaces them.
    if (start != FirstPageStart::retry && !showsLocalRecordings()) {
        // The gate closes before the list is cleared, so notes published for another type cannot
        // fill it during the load.
        m_acceptsRepositorySnapshots = false;
        setInitialLoadInFlight(true);
        setRecordings({});
    }
    m_repository->setPaginationState(PaginationState { 0, true, false, 0 });

    // This copy keeps the repository alive across the waits even if the model is destroyed.
    const auto repository = m_repository;
    const QPointer<RecordingsListViewModel> self(this);
    // The request is under way once the task exists; what this computer holds is read meanwhile.
    auto page = repository->loadRecordings(m_recordingType);
    if (start == FirstPageStart::firstAppearance) {
        showLocalRecordingsMeanwhile();
    }
    m_slowFirstPageTimer.cancel();
    m_slowFirstPageTimer = TaskHandle([self, clock = m_clock](CancellationToken token) -> QCoro::Task<void> {
        co_await clock->sleep(slowFirstPageAfter, token);
        if (self) {
            self->firstPageIsSlow();
        }
    });
    co_await std::move(page);
    if (!self) {
        co_return;
    }
    m_slowFirstPageTimer.cancel();
    // Taken before the local reads below, so the result stays that of the page request.
    const bool failed = repository->error() != nullptr;
    // If local notes still stand after the request, they stay on screen; otherwise the
    // repository's list is copied and later snapshots are let in.
    if (!showsLocalRecordings()) {
        setRecordings(filteredRecordings(m_repository->recordings()));
        m_acceptsRepositorySnapshots = true;
    }
    if (failed) {
        // A read begun before the failure ends first, so the list does not show empty meanwhile.
        co_await m_localRead.finished();
        if (!self) {
            co_return;
        }
        co_await showWhatThisComputerHolds();
        if (!self) {
            co_return;
        }
    }
    // The flags change only after the list is in place, so the end of the initial load is not
    // announced over a list still to be filled. Up to three of these setters emit
    // `updateStateChanged`, so observers may briefly see `failed` while `isUpdating` is still
    // true.
    setPageFailed(failed);
    setFirstPageSlow(false);
    setInitialLoadInFlight(false);
    setLoadingFirstPage(false);
    mirrorPaging();
}

QCoro::Task<void> RecordingsListViewModel::showWhatThisComputerHolds()
{
    const QPointer<RecordingsListViewModel> self(this);
    if (!repositoryListsOwnType()) {
        const auto repository = m_repository;
        co_await repository->loadLocalRecordings(m_recordingType);
        // Asked again because the shared repository may have moved to another type during the
        // read; its list must not be shown here then.
        if (!self || !repositoryListsOwnType()) {
            co_return;
        }
    }
    // With the gate already open, the subscription has kept the list current. With it closed,
    // earlier snapshots were dropped, so the list is copied now.
    if (!m_acceptsRepositorySnapshots) {
        m_acceptsRepositorySnapshots = true;
        setRecordings(filteredRecordings(m_repository->recordings()));
    }
    mirrorPaging();
}

void RecordingsListViewModel::firstPageIsSlow()
{
    // A timer that wakes after the load has ended must not mark the list slow.
    if (!m_isLoadingFirstPage) {
        return;
    }
    setFirstPageSlow(true);
    showLocalRecordingsMeanwhile();
}

void RecordingsListViewModel::showLocalRecordingsMeanwhile()
{
    // One read at a time: if the read begun at first appearance still runs when the page turns
    // slow after 3 seconds, no second one starts.
    if (!m_localRead.isFinished()) {
        return;
    }
    m_localRead = TaskHandle([self = QPointer(this)](CancellationToken) -> QCoro::Task<void> {
        if (self) {
            co_await self->showWhatThisComputerHolds();
        }
    });
}

QCoro::Task<void> RecordingsListViewModel::loadMore()
{
    if (m_isLoadingMore || !m_hasMorePages) {
        co_return;
    }
    const auto repository = m_repository;
    // Paging through local notes leaves the failed state alone, since it says nothing about the
    // service.
    if (showsLocalRecordings()) {
        co_await repository->loadMoreLocalRecordings();
        co_return;
    }
    const QPointer<RecordingsListViewModel> self(this);
    co_await repository->loadMoreRecordings(std::nullopt, m_recordingType);
    // Only success is handled here; a failure reaches `failPage` through the error subscription.
    if (self && !repository->error()) {
        setPageFailed(false);
    }
}

QCoro::Task<void> RecordingsListViewModel::tryAgain()
{
    // With a service page listed and `currentPage` at 2, the next page is asked for; at 0, or with
    // local notes listed, the first page is requested and the list is not cleared.
    if (m_repository->listsServicePage() && m_repository->paginationState().currentPage > 0) {
        co_await loadMore();
    } else {
        co_await loadFirstPage(FirstPageStart::retry);
    }
}

QList<Recording> RecordingsListViewModel::filteredRecordings(const QList<Recording> &recordings) const
{
    if (!m_recordingType) {
        return m_repository->withUnsentTexts(recordings);
    }
    QList<Recording> filtered;
    for (const Recording &recording : recordings) {
        if (recording.recording_type && *recording.recording_type == *m_recordingType) {
            filtered.append(recording);
        }
    }
    // Unsent texts are applied after the filter, so the repository gets only notes of this type.
    return m_repository->withUnsentTexts(std::move(filtered));
}

void RecordingsListViewModel::setRecordings(QList<Recording> recordings)
{
    // Announced on each call without comparing, unlike the flag setters.
    m_recordings = std::move(recordings);
    Q_EMIT recordingsChanged();
}

void RecordingsListViewModel::setInitialLoadInFlight(bool value)
{
    if (m_isInitialLoadInFlight != value) {
        m_isInitialLoadInFlight = value;
        Q_EMIT isInitialLoadInFlightChanged();
    }
}

void RecordingsListViewModel::setPageFailed(bool failed)
{
    if (m_pageFailed != failed) {
        m_pageFailed = failed;
        Q_EMIT updateStateChanged();
    }
}

void RecordingsListViewModel::failPage(const std::exception_ptr &failure)
{
    // Compares the exception objects, not their contents: a second failure of the same kind held
    // in a new object counts as a change.
    const bool changed = m_pageFailure != failure;
    // Stored before any signal, so a slot that calls `keyringFailure` or `oversizedAnswer` sees
    // the new cause.
    m_pageFailure = failure;
    if (m_pageFailed) {
        // The notice tells the new cause.
        if (changed) {
            Q_EMIT updateStateChanged();
        }
        return;
    }
    setPageFailed(true);
}

void RecordingsListViewModel::setFirstPageSlow(bool slow)
{
    if (m_isFirstPageSlow != slow) {
        m_isFirstPageSlow = slow;
        Q_EMIT updateStateChanged();
    }
}

void RecordingsListViewModel::setLoadingFirstPage(bool loading)
{
    // Uses the same signal as the failed and slow flags, so observers must read both `updateState`
    // and `isUpdating` to learn what changed.
    if (m_isLoadingFirstPage != loading) {
        m_isLoadingFirstPage = loading;
        Q_EMIT updateStateChanged();
    }
}

} // namespace kestrelune
