#include "notes/MacSearchViewModel.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepository.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace kestrelune {

MacSearchViewModel::MacSearchViewModel(std::shared_ptr<RecordingsDBRepository> recordingsDBRepository,
    std::shared_ptr<RecordingsRepository> recordingsRepository, QObject *parent)
    : QObject(parent)
    , m_recordingsDBRepository(recordingsDBRepository
              ? std::move(recordingsDBRepository)
              : ServiceContainer::shared().resolve(servicekey::recordingsDBRepository))
    , m_recordingsRepository(std::move(recordingsRepository))
{
    m_searchWorkItem.setSingleShot(true);
    // A coarse timer may fire up to a twentieth of the pause late, all of it added to the first result.
    m_searchWorkItem.setTimerType(Qt::PreciseTimer);
    m_searchWorkItem.setInterval(typingPause);
    connect(&m_searchWorkItem, &QTimer::timeout, this, &MacSearchViewModel::startSearch);
    m_refreshWorkItem.setSingleShot(true);
    m_refreshWorkItem.setInterval(typingPause);
    connect(&m_refreshWorkItem, &QTimer::timeout, this, &MacSearchViewModel::refreshResults);
    if (m_recordingsRepository) {
        m_goneSubscription
            = m_recordingsRepository->notesGoneFromService().subscribe([self = QPointer(this)](const QString &id) {
                  if (self) {
                      self->dropResult(id);
                  }
              });
        // Every change of a note's text here is announced with the list: a save, a kept edit, a refresh.
        m_rowsSubscription = m_recordingsRepository->recordingsPublisher().subscribe(
            [self = QPointer(this)](const QList<Recording> &) {
                if (self && self->m_hasSearched) {
                    self->m_refreshWorkItem.start();
                }
            });
        // A search typed during the copy was answered from the notes stored before it.
        m_syncedSubscription = m_recordingsRepository->localDatabaseSynced().subscribe(
            [self = QPointer(this)](const LocalDatabaseSynced &) {
                if (self && (self->m_hasSearched || self->m_isSearching)) {
                    self->m_refreshWorkItem.start();
                }
            });
    }
}

MacSearchViewModel::~MacSearchViewModel() = default;

void MacSearchViewModel::cancelPending()
{
    m_searchWorkItem.stop();
    m_refreshWorkItem.stop();
    m_searchTask.cancel();
    m_isLoadingMore = false;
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
    m_hasMoreResults = false;
    setSearching(false);
    setHasSearched(false);
}

void MacSearchViewModel::startSearch()
{
    m_resultLimit = pageSize;
    runSearch();
}

void MacSearchViewModel::loadMoreResults()
{
    if (!m_hasMoreResults || m_isLoadingMore || m_isSearching) {
        return;
    }
    m_isLoadingMore = true;
    m_resultLimit += pageSize;
    runSearch();
}

void MacSearchViewModel::refreshResults()
{
    if (m_isSearching) {
        m_refreshWorkItem.start();
        return;
    }
    if (!m_hasSearched) {
        return;
    }
    // A next page on its way may have read the rows before the change; this search reads them all again.
    m_searchTask.cancel();
    runSearch();
}

void MacSearchViewModel::runSearch()
{
    m_searchTask = TaskHandle(
        [self = QPointer(this), database = m_recordingsDBRepository, query = m_pendingQuery, limit = m_resultLimit](
            CancellationToken token) { return search(self, database, query, limit, std::move(token)); });
}

QCoro::Task<void> MacSearchViewModel::search(QPointer<MacSearchViewModel> self,
    std::shared_ptr<RecordingsDBRepository> database, QString query, qsizetype limit, CancellationToken token)
{
    std::optional<QList<RecordingDetail>> shown;
    try {
        QCoro::Task<QStringList> ranking = MacSearchRankingService::rankPage(database, query, limit, token);
        const QStringList ids = co_await std::move(ranking);
        // Only the notes shown are decoded; one deleted meanwhile is left out.
        QCoro::Task<QList<RecordingDetail>> fetch = database->fetchRecordings(ids);
        shown = co_await std::move(fetch);
    } catch (const std::exception &) {
        // A failed search is shown as one without matches, which is all the user can act on.
        shown.reset();
    }
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (!shown) {
        self->publish({}, false);
        co_return;
    }
    const bool hasMore = shown->size() >= limit;
    // Shown as the lists show them: a title or transcript edited here and not taken by the service yet
    // in place of the service's.
    QHash<QString, RecordingsRepository::UnsentText> unsent;
    if (self->m_recordingsRepository) {
        for (const RecordingDetail &detail : std::as_const(*shown)) {
            const RecordingsRepository::UnsentText text = self->m_recordingsRepository->unsentText(detail.id);
            if (text != RecordingsRepository::UnsentText {}) {
                unsent.insert(detail.id, text);
            }
        }
    }
    // Snippets read whole transcripts, which would stall typing on the main thread.
    const auto ranked = std::make_shared<Ranked>();
    ranked->details = std::move(*shown);
    QCoro::Task<void> building = detail::runOnWorkerThread([ranked, token, query, unsent = std::move(unsent)] {
        ranked->records.reserve(ranked->details.size());
        for (const RecordingDetail &detail : std::as_const(ranked->details)) {
            if (token.isCancelled()) {
                return;
            }
            const auto edited = unsent.constFind(detail.id);
            if (edited == unsent.constEnd()) {
                ranked->records.append(MacProcessedSearchResult::make(detail, query));
                continue;
            }
            RecordingDetail newest = detail;
            newest.title = edited->title ? edited->title : detail.title;
            newest.transcript = edited->transcript ? edited->transcript : detail.transcript;
            MacProcessedSearchResult record = MacProcessedSearchResult::make(newest, query);
            // Opened as the service holds it: the note's screen puts the kept texts in again.
            record.recordingDetail = detail;
            ranked->records.append(std::move(record));
        }
    });
    co_await std::move(building);
    if (self == nullptr || token.isCancelled() || self->m_searchText.trimmed() != query) {
        co_return;
    }
    self->publish(std::move(*ranked), hasMore);
}

void MacSearchViewModel::publish(Ranked ranked, bool hasMore)
{
    m_hasMoreResults = hasMore;
    m_isLoadingMore = false;
    m_searchResults = std::move(ranked.details);
    m_processedSearchResults = std::move(ranked.records);
    Q_EMIT resultsChanged();
    setSearching(false);
    setHasSearched(true);
}

void MacSearchViewModel::dropResult(const QString &id)
{
    const qsizetype index = std::distance(m_searchResults.cbegin(),
        std::find_if(m_searchResults.cbegin(), m_searchResults.cend(),
            [&id](const RecordingDetail &detail) { return detail.id == id; }));
    if (index == m_searchResults.size()) {
        return;
    }
    m_searchResults.removeAt(index);
    m_processedSearchResults.removeAt(index);
    Q_EMIT resultsChanged();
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

std::shared_ptr<RecordingsRepository> MacSearchViewModel::recordingsRepository() const
{
    // Taken when a result is chosen, as the list it is looked up in is the shared one of that moment.
    return m_recordingsRepository ? m_recordingsRepository
                                  : ServiceContainer::shared().resolve(servicekey::recordingsRepository);
}

Recording MacSearchViewModel::openResult(const RecordingDetail &detail) const
{
    // As a note opened from a list: one that is gone leaves the results, the lists and this computer, and
    // its screen says so.
    Recording recording = makeRecording(detail);
    recordingsRepository()->checkOpenedNote(recording);
    return recording;
}

Recording MacSearchViewModel::makeRecording(const RecordingDetail &detail) const
{
    const std::shared_ptr<RecordingsRepository> repository = recordingsRepository();
    for (const Recording &recording : repository->recordings()) {
        if (recording.id == detail.id || recording.recordingId == detail.id) {
            return recording;
        }
    }
    return repository->makeRecording(detail);
}

} // namespace kestrelune
