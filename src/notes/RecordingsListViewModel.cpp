#include "notes/RecordingsListViewModel.h"

#include "foundation/Cancellation.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/RecordingsRepository.h"

#include <QPointer>

namespace kestrelune {

RecordingsListViewModel::RecordingsListViewModel(
    std::optional<int> recordingType, std::shared_ptr<RecordingsRepository> recordingsRepository, QObject *parent)
    : QObject(parent)
    , m_repository(recordingsRepository ? std::move(recordingsRepository)
                                        : ServiceContainer::shared().resolve(servicekey::recordingsRepository))
    , m_recordingType(recordingType)
{
    QList<Recording> initial;
    if (m_repository->currentLoadedRecordingType() == m_recordingType) {
        initial = filteredRecordings(m_repository->recordings());
    }
    const bool hasInitialList = !initial.isEmpty();
    m_recordings = std::move(initial);
    m_acceptsRepositorySnapshots = hasInitialList;
    m_hasLoadedFirstPage = hasInitialList;
    m_isInitialLoadInFlight = !hasInitialList;
    bindToRepository();
}

RecordingsListViewModel::~RecordingsListViewModel() = default;

void RecordingsListViewModel::bindToRepository()
{
    const QPointer<RecordingsListViewModel> self(this);
    m_recordingsSubscription = m_repository->recordingsPublisher().subscribe([self](const QList<Recording> &list) {
        if (self && self->m_acceptsRepositorySnapshots) {
            self->setRecordings(self->filteredRecordings(list));
        }
    });
    m_paginationSubscription = m_repository->paginationStatePublisher().subscribe([self](const PaginationState &state) {
        if (!self) {
            return;
        }
        if (self->m_isLoadingMore != state.isLoadingMore) {
            self->m_isLoadingMore = state.isLoadingMore;
            Q_EMIT self->isLoadingMoreChanged();
        }
        if (self->m_hasMorePages != state.hasMorePages) {
            self->m_hasMorePages = state.hasMorePages;
            Q_EMIT self->hasMorePagesChanged();
        }
    });
}

int RecordingsListViewModel::currentPage() const
{
    return m_repository->paginationStatePublisher().value().currentPage;
}

QCoro::Task<void> RecordingsListViewModel::loadFirstPageIfNeeded()
{
    if (m_hasLoadedFirstPage) {
        co_return;
    }
    m_hasLoadedFirstPage = true;
    const QPointer<RecordingsListViewModel> self(this);
    co_await loadFirstPage();
    if (!self || m_hasRequestedDatabaseSync) {
        co_return;
    }
    m_hasRequestedDatabaseSync = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    const std::weak_ptr<RecordingsRepository> repository = m_repository;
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
    if (m_isLoadingFirstPage) {
        co_return;
    }
    m_isLoadingFirstPage = true;
    m_acceptsRepositorySnapshots = false;
    setInitialLoadInFlight(true);
    setRecordings({});
    m_repository->setPaginationState(PaginationState { 0, true, false, 0 });

    const auto repository = m_repository;
    const QPointer<RecordingsListViewModel> self(this);
    co_await repository->loadRecordings(m_recordingType);
    if (!self) {
        co_return;
    }
    setRecordings(filteredRecordings(m_repository->recordings()));
    m_acceptsRepositorySnapshots = true;
    setInitialLoadInFlight(false);
    m_isLoadingFirstPage = false;
}

QCoro::Task<void> RecordingsListViewModel::loadMore()
{
    if (m_isLoadingMore || !m_hasMorePages) {
        co_return;
    }
    const auto repository = m_repository;
    co_await repository->loadMoreRecordings(std::nullopt, m_recordingType);
}

QList<Recording> RecordingsListViewModel::filteredRecordings(const QList<Recording> &recordings) const
{
    if (!m_recordingType) {
        return recordings;
    }
    QList<Recording> filtered;
    for (const Recording &recording : recordings) {
        if (recording.recording_type && *recording.recording_type == *m_recordingType) {
            filtered.append(recording);
        }
    }
    return filtered;
}

void RecordingsListViewModel::setRecordings(QList<Recording> recordings)
{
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

} // namespace kestrelune
