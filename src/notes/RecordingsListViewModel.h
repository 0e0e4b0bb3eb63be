#pragma once

#include "foundation/EventStream.h"
#include "model/Recording.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace kestrelune {

class RecordingsRepository;

// The notes of one list tab (all notes, or one recording type) as the shared repository holds them.
// Both tabs share the repository's one list and paging state, so a model takes the repository's list
// only while it knows that list was loaded for its own type; during its own first-page load it shows
// nothing. It fetches nothing itself and never reports an error. Main thread only.
class RecordingsListViewModel : public QObject {
    Q_OBJECT

public:
    // Without a repository the one of the shared container's key `recordingsRepository`.
    explicit RecordingsListViewModel(std::optional<int> recordingType,
        std::shared_ptr<RecordingsRepository> recordingsRepository = nullptr, QObject *parent = nullptr);
    ~RecordingsListViewModel() override;

    [[nodiscard]] std::optional<int> recordingType() const { return m_recordingType; }
    [[nodiscard]] const QList<Recording> &recordings() const { return m_recordings; }
    [[nodiscard]] bool isInitialLoadInFlight() const { return m_isInitialLoadInFlight; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool hasMorePages() const { return m_hasMorePages; }
    // The last page of the shared list that arrived; 0 while none has.
    [[nodiscard]] int currentPage() const;
    [[nodiscard]] bool acceptsRepositorySnapshots() const { return m_acceptsRepositorySnapshots; }
    [[nodiscard]] bool hasLoadedFirstPage() const { return m_hasLoadedFirstPage; }
    [[nodiscard]] bool hasRequestedDatabaseSync() const { return m_hasRequestedDatabaseSync; }
    [[nodiscard]] RecordingsRepository &repository() const { return *m_repository; }

    // The first call loads the first page and starts the one database synchronisation of this model;
    // later calls, and every call on a model created with a list, do nothing.
    QCoro::Task<void> loadFirstPageIfNeeded();
    // Reloads the first page, unless a first-page load of this model runs (which is not awaited).
    QCoro::Task<void> loadFirstPage();
    // The next page, when there is one and none is loading.
    QCoro::Task<void> loadMore();
    // The notes of this model's type, in the given order; a note without a type is only in the list
    // of all types.
    [[nodiscard]] QList<Recording> filteredRecordings(const QList<Recording> &recordings) const;

Q_SIGNALS:
    // Each announced after the value changed.
    void recordingsChanged();
    void isInitialLoadInFlightChanged();
    void isLoadingMoreChanged();
    void hasMorePagesChanged();

private:
    void bindToRepository();
    void setRecordings(QList<Recording> recordings);
    void setInitialLoadInFlight(bool value);

    std::shared_ptr<RecordingsRepository> m_repository;
    std::optional<int> m_recordingType;
    bool m_acceptsRepositorySnapshots = false;
    bool m_hasLoadedFirstPage = false;
    bool m_hasRequestedDatabaseSync = false;
    bool m_isLoadingFirstPage = false;
    bool m_isLoadingMore = false;
    bool m_hasMorePages = true;
    QList<Recording> m_recordings;
    bool m_isInitialLoadInFlight = false;
    Subscription m_recordingsSubscription;
    Subscription m_paginationSubscription;
    // Ends with the model, so a synchronisation still running finds it gone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
