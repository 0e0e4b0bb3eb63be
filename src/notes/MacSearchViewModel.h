#pragma once

#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "notes/MacProcessedSearchResult.h"
#include "notes/MacSearchRankingService.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace kestrelune {

class RecordingsDBRepository;
class RecordingsRepository;

// The state behind the search screen: takes every edit of the field, searches the local database
// once typing pauses, ranks the candidates from light rows and decodes and builds display records
// only for the page shown, off the main thread, and publishes them unless a newer edit superseded
// the search. Results show a title or transcript kept here in place of the service's, as the lists
// do, and follow the repository's notes: when they change (a note edited, saved or gone) or the copy
// of every note has stored them, the last search runs again, and a note the service turns out no
// longer to have leaves the results at once. A failed search looks like one without matches. Main
// thread only; work still pending when the model goes ends without effect.
class MacSearchViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds typingPause { 150 };
    // Results shown per page; the screen asks for the next page when its list reaches the end.
    static constexpr qsizetype pageSize = 20;

    // Without a database the shared container's `recordingsDBRepository`; without a recordings
    // repository `makeRecording` takes the container's `recordingsRepository` when it is called, and
    // results show the service's texts.
    explicit MacSearchViewModel(std::shared_ptr<RecordingsDBRepository> recordingsDBRepository = nullptr,
        std::shared_ptr<RecordingsRepository> recordingsRepository = nullptr, QObject *parent = nullptr);
    ~MacSearchViewModel() override;

    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] bool hasSearched() const { return m_hasSearched; }
    [[nodiscard]] const QList<RecordingDetail> &searchResults() const { return m_searchResults; }
    [[nodiscard]] const QList<MacProcessedSearchResult> &processedSearchResults() const
    {
        return m_processedSearchResults;
    }

    void updateSearchText(const QString &text);
    // Extends the results of the last finished search by one page, keeping them in place.
    void loadMoreResults();
    [[nodiscard]] bool hasMoreResults() const { return m_hasMoreResults; }
    // Stops any pending or running search and empties the results; the text stays.
    void clearSearch();
    // The listed note with this id (or service id), else a note built from the detail.
    [[nodiscard]] Recording makeRecording(const RecordingDetail &detail) const;
    // The note to open for a chosen result (`makeRecording`). The result comes from this computer's
    // copy, which may hold a note deleted elsewhere: the service is asked whether it still has it.
    [[nodiscard]] Recording openResult(const RecordingDetail &detail) const;

Q_SIGNALS:
    // Each announced after the value changed.
    void searchTextChanged();
    void isSearchingChanged();
    void hasSearchedChanged();
    // Both result lists, which always change together.
    void resultsChanged();

private:
    struct Ranked {
        QList<RecordingDetail> details;
        QList<MacProcessedSearchResult> records;
    };

    [[nodiscard]] std::shared_ptr<RecordingsRepository> recordingsRepository() const;
    void cancelPending();
    void startSearch();
    // Runs the last finished search again, for as many results as are shown, without showing it as
    // searching; once an edit's search on its way has answered, as it may have read before the change.
    void refreshResults();
    void runSearch();
    static QCoro::Task<void> search(QPointer<MacSearchViewModel> self, std::shared_ptr<RecordingsDBRepository> database,
        QString query, qsizetype limit, CancellationToken token);
    void publish(Ranked ranked, bool hasMore);
    // A shown note the service no longer has leaves the results at once, so it cannot be opened.
    void dropResult(const QString &id);
    void setSearching(bool value);
    void setHasSearched(bool value);

    std::shared_ptr<RecordingsDBRepository> m_recordingsDBRepository;
    std::shared_ptr<RecordingsRepository> m_recordingsRepository;
    QString m_searchText;
    bool m_isSearching = false;
    bool m_hasSearched = false;
    QList<RecordingDetail> m_searchResults;
    QList<MacProcessedSearchResult> m_processedSearchResults;
    QString m_pendingQuery;
    qsizetype m_resultLimit = pageSize;
    bool m_hasMoreResults = false;
    bool m_isLoadingMore = false;
    QTimer m_searchWorkItem;
    // Coalesces the changes of the repository's notes that come in a burst (typing in a note) into one
    // search.
    QTimer m_refreshWorkItem;
    TaskHandle m_searchTask;
    Subscription m_goneSubscription;
    Subscription m_rowsSubscription;
    Subscription m_syncedSubscription;
};

} // namespace kestrelune
