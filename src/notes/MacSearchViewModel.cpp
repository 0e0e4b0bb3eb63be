#include "notes/MacSearchViewModel.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"

#include <QPointer>

namespace kestrelune {

MacSearchViewModel::MacSearchViewModel(std::shared_ptr<RecordingsDBRepository> recordingsDBRepository,
    std::shared_ptr<RecordingsRepository> recordingsRepository, QObject *parent)
    : QObject(parent)
    , m_recordingsDBRepository(recordingsDBRepository
              ? std::move(recordingsDBRepository)
              : ServiceContainer::shared().resolve(servicekey::recordingsDBRepository))
    , m_recordingsRepository(recordingsRepository
              ? std::move(recordingsRepository)
              : ServiceContainer::shared().resolve(servicekey::recordingsRepository))
{
    m_searchWorkItem.setSingleShot(true);
    m_searchWorkItem.setInterval(typingPause);
    connect(&m_searchWorkItem, &QTimer::timeout, this, &MacSearchViewModel::startSearch);
}

MacSearchViewModel::~MacSearchViewModel() = default;

void MacSearchViewModel::cancelPending()
{
    m_searchWorkItem.stop();
    m_searchTask.cancel();
}

void MacSearchViewModel::updateSearchText(const QString &text)
{
    cancelPending();
    if (m_searchText != text) {
        m_searchText = text;
        Q_EMIT searchTextChanged();
    }
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        clearSearch();
        return;
    }
    setSearching(true);
    m_pendingQuery = query;
    m_searchWorkItem.start();
}

void MacSearchViewModel::clearSearch()
{
    cancelPending();
    const bool hadResults = !m_searchResults.isEmpty() || !m_processedSearchResults.isEmpty();
    m_searchResults.clear();
    m_processedSearchResults.clear();
    if (hadResults) {
        Q_EMIT resultsChanged();
    }
    setSearching(false);
    setHasSearched(false);
}

void MacSearchViewModel::startSearch()
{
    m_searchTask = TaskHandle([self = QPointer(this), database = m_recordingsDBRepository, query = m_pendingQuery](
                                  CancellationToken token) { return search(self, database, query, std::move(token)); });
}

QCoro::Task<void> MacSearchViewModel::search(QPointer<MacSearchViewModel> self,
    std::shared_ptr<RecordingsDBRepository> database, QString query, CancellationToken token)
{
    std::optional<QList<RecordingDetail>> candidates;
    try {
        QCoro::Task<QList<RecordingDetail>> fetch = database->searchRecordings(query);
        candidates = co_await std::move(fetch);
    } catch (const std::exception &) {
        // A failed search is shown as one without matches, which is all the user can act on.
        candidates.reset();
    }
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (!candidates) {
        self->publish({});
        co_return;
    }
    // Ranking and snippets read every candidate's text, which would stall typing on the main thread.
    const auto ranked = std::make_shared<Ranked>();
    QCoro::Task<void> ranking = detail::runOnWorkerThread([ranked, token, query, found = std::move(*candidates)] {
        ranked->details = MacSearchRankingService().rank(found, query);
        if (token.isCancelled()) {
            return;
        }
        ranked->records.reserve(ranked->details.size());
        for (const RecordingDetail &detail : std::as_const(ranked->details)) {
            ranked->records.append(MacProcessedSearchResult::make(detail, query));
        }
    });
    co_await std::move(ranking);
    if (!self || token.isCancelled() || self->m_searchText.trimmed() != query) {
        co_return;
    }
    self->publish(std::move(*ranked));
}

void MacSearchViewModel::publish(Ranked ranked)
{
    m_searchResults = std::move(ranked.details);
    m_processedSearchResults = std::move(ranked.records);
    Q_EMIT resultsChanged();
    setSearching(false);
    setHasSearched(true);
}

void MacSearchViewModel::setSearching(bool value)
{
    if (m_isSearching != value) {
        m_isSearching = value;
        Q_EMIT isSearchingChanged();
    }
}

void MacSearchViewModel::setHasSearched(bool value)
{
    if (m_hasSearched != value) {
        m_hasSearched = value;
        Q_EMIT hasSearchedChanged();
    }
}

Recording MacSearchViewModel::makeRecording(const RecordingDetail &detail) const
{
    for (const Recording &recording : m_recordingsRepository->recordings()) {
        if (recording.id == detail.id || recording.recordingId == detail.id) {
            return recording;
        }
    }
    return m_recordingsRepository->makeRecording(detail);
}

} // namespace kestrelune
