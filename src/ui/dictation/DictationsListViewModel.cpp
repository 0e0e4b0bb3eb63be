/*
 * Mirrors a repository's dictations, paging state and totals for a view, and starts the loads.
 * Data does not come back through the awaited tasks: the repository signals a change, a mirror
 * method copies it and emits this object's own signal if something differs. The object itself
 * keeps only the flags for the first load, the totals and a retry, and the text of a failed
 * delete. Coroutines that touch members after a wait first check that the object still exists.
 */
#include "ui/dictation/DictationsListViewModel.h"

#include "dictation/DictationsRepository.h"
#include "platform/Error.h"

#include <QPointer>

namespace kestrelune {

DictationsListViewModel::DictationsListViewModel(std::shared_ptr<DictationsRepository> repository, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
{
    // The cache is filled and the list cut back to its first page before the copy below, so the
    // model starts with what is already stored.
    m_repository->hydrateCacheIfNeeded();
    m_repository->resetToFirstPage();
    m_dictations = m_repository->dictations();
    // Cached rows can be shown at once, so the first load counts as in flight from the start only
    // when there are none.
    m_isInitialLoadInFlight = m_dictations.isEmpty();
    mirrorPagination();
    mirrorStats();
    // Connections with this object as context end with it, so a late value never reaches a gone model.
    connect(
        m_repository.get(), &DictationsRepository::dictationsChanged, this, &DictationsListViewModel::mirrorDictations);
    connect(m_repository.get(), &DictationsRepository::paginationStateChanged, this,
        &DictationsListViewModel::mirrorPagination);
    connect(m_repository.get(), &DictationsRepository::statsChanged, this, &DictationsListViewModel::mirrorStats);
}

DictationsListViewModel::~DictationsListViewModel() = default;

// An exception_ptr does not reveal its type, so the failure is rethrown and caught here. Any other
// type gives nullopt, as does a state with no failed page.
std::optional<TokenStorageError> DictationsListViewModel::keyringFailure() const
{
    const std::exception_ptr failure = m_repository->pageFailure();
    if (m_failedPage == DictationsFailedPage::none || !failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TokenStorageError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<APIError> DictationsListViewModel::oversizedAnswer() const
{
    const std::exception_ptr failure = m_repository->pageFailure();
    if (m_failedPage == DictationsFailedPage::none || !failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        // Other API errors leave the block without a return and end at the nullopt below.
        if (error.isAnswerTooLarge()) {
            return error;
        }
    } catch (...) {
    }
    return std::nullopt;
}

void DictationsListViewModel::mirrorDictations()
{
    if (m_dictations == m_repository->dictations()) {
        return;
    }
    m_dictations = m_repository->dictations();
    Q_EMIT dictationsChanged();
}

void DictationsListViewModel::mirrorPagination()
{
    const DictationsPaginationState state = m_repository->paginationState();
    // The four values are compared and replaced together, so one change of state gives one signal
    // and listeners never see half of it.
    if (m_isLoadingMore == state.isLoadingMore && m_hasMorePages == state.hasMorePages
        && m_canLoadMorePages == state.hasLoadedFirstServerPage && m_failedPage == state.failedPage) {
        return;
    }
    m_isLoadingMore = state.isLoadingMore;
    m_hasMorePages = state.hasMorePages;
    m_canLoadMorePages = state.hasLoadedFirstServerPage;
    m_failedPage = state.failedPage;
    Q_EMIT paginationChanged();
}

// Whatever the repository publishes while the totals are asked for is its answer.
void DictationsListViewModel::mirrorStats()
{
    // While the totals load, equal values still have to pass: the answer may match the old copy,
    // and the loading flag must be cleared all the same.
    if (m_stats == m_repository->stats() && !m_isLoadingStats) {
        return;
    }
    m_stats = m_repository->stats();
    m_isLoadingStats = false;
    Q_EMIT statsChanged();
}

void DictationsListViewModel::setLoadingStats(bool loading)
{
    if (m_isLoadingStats == loading) {
        return;
    }
    m_isLoadingStats = loading;
    Q_EMIT statsChanged();
}

void DictationsListViewModel::setInitialLoadInFlight(bool inFlight)
{
    if (m_isInitialLoadInFlight == inFlight) {
        return;
    }
    m_isInitialLoadInFlight = inFlight;
    Q_EMIT isInitialLoadInFlightChanged();
}

void DictationsListViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

QCoro::Task<void> DictationsListViewModel::loadInitialDictations()
{
    if (m_hasLoadedFirstPage) {
        co_return;
    }
    // Set before the first wait, so a second call made while the load runs returns at once.
    m_hasLoadedFirstPage = true;
    // May already be true from the constructor; the setter then emits nothing.
    setInitialLoadInFlight(true);
    setLoadingStats(true);
    // The object may be destroyed while the coroutine is suspended. The guarded pointer turns null
    // then, and no member may be touched after the wait without checking it.
    const QPointer<DictationsListViewModel> self(this);
    auto load = m_repository->loadFirstPageAndStats();
    co_await std::move(load);
    if (self) {
        // A failed request leaves the totals as they were.
        setLoadingStats(false);
        setInitialLoadInFlight(false);
    }
}

// Leaves the loading flags alone, so a refresh does not bring back the state of the first load.
QCoro::Task<void> DictationsListViewModel::refreshDictations()
{
    auto load = m_repository->loadFirstPageAndStats();
    co_await std::move(load);
}

QCoro::Task<void> DictationsListViewModel::loadMoreDictations()
{
    // Scrolling can ask many times; a call is dropped before the first server page, after the last
    // page or while a page is loading.
    if (!m_canLoadMorePages || !m_hasMorePages || m_isLoadingMore) {
        co_return;
    }
    auto load = m_repository->loadMoreIfNeeded();
    co_await std::move(load);
}

QCoro::Task<void> DictationsListViewModel::tryAgain()
{
    if (m_isRetrying) {
        co_return;
    }
    m_isRetrying = true;
    // isRetrying() has no signal of its own and is announced with the paging state, here and at
    // the end.
    Q_EMIT paginationChanged();
    const QPointer<DictationsListViewModel> self(this);
    // Read before the wait, as the load itself may change the failed page through
    // mirrorPagination().
    if (m_failedPage == DictationsFailedPage::next) {
        auto load = m_repository->loadMoreIfNeeded();
        co_await std::move(load);
    } else {
        auto load = m_repository->loadFirstPageAndStats();
        co_await std::move(load);
    }
    if (self) {
        m_isRetrying = false;
        Q_EMIT paginationChanged();
    }
}

// Taken by value, so the coroutine owns its copy and the id stays valid even if the caller's row
// goes away.
QCoro::Task<void> DictationsListViewModel::deleteDictation(Dictation dictation)
{
    const QPointer<DictationsListViewModel> self(this);
    std::optional<QString> failure;
    try {
        auto removal = m_repository->deleteDictation(dictation.id);
        co_await std::move(removal);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // The text is kept in a local because the object may be gone by the time the removal fails.
    if (failure && self) {
        setErrorMessage(failure);
    }
}

} // namespace kestrelune
