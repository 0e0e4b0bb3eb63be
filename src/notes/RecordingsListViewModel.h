#pragma once

#include "accounts/TokenStorageError.h"
#include "foundation/APIError.h"
#include "foundation/Cancellation.h"
#include "foundation/EventStream.h"
#include "foundation/MonotonicClock.h"
#include "model/Recording.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace kestrelune {

class RecordingsRepository;

// The notes of one list tab (all notes, or one recording type) as the shared repository holds them.
// Both tabs share the repository's one list and paging state, so a model takes the repository's list
// only while it knows that list was loaded for its own type; during its own first-page load it shows
// nothing but the notes this computer holds, which stand in until the service's first page replaces
// them: at once on the first appearance, and on a reload once the page is slow or has failed. A failed
// page and a slow first page are told through `updateState`. It fetches nothing itself. Main thread only.
class RecordingsListViewModel : public QObject {
    Q_OBJECT

public:
    // Whether the list is as the service has it, as far as this model knows.
    enum class UpdateState {
        upToDate,
        // The first page has been on its way for `slowFirstPageAfter`.
        slow,
        // The last page asked for failed, and no page has arrived since.
        failed,
    };

    static constexpr std::chrono::seconds slowFirstPageAfter { 3 };

    // Without a repository the one of the shared container's key `recordingsRepository`.
    explicit RecordingsListViewModel(std::optional<int> recordingType,
        std::shared_ptr<RecordingsRepository> recordingsRepository = nullptr,
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(), QObject *parent = nullptr);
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
    [[nodiscard]] UpdateState updateState() const;
    // Why the last page failed, while `updateState` says it did, when the keyring could not give the
    // sign-in for the request: nothing was sent, and nothing about the connection is known.
    [[nodiscard]] std::optional<TokenStorageError> keyringFailure() const;
    // Why the last page failed, while `updateState` says it did, when the service answered with more
    // than a page may hold: the connection worked, and trying again may meet the same answer.
    [[nodiscard]] std::optional<APIError> oversizedAnswer() const;
    // A first page of this model is on its way.
    [[nodiscard]] bool isUpdating() const { return m_isLoadingFirstPage; }
    // The list shows notes read from this computer's database, not a page from the service.
    [[nodiscard]] bool showsLocalRecordings() const;

    // The first call loads the first page and starts the one database synchronisation of this model;
    // later calls, and every call on a model created with a list, do nothing.
    QCoro::Task<void> loadFirstPageIfNeeded();
    // Reloads the first page, unless a first-page load of this model runs (which is not awaited).
    QCoro::Task<void> loadFirstPage();
    // The next page, when there is one and none is loading; while the list shows the notes this
    // computer holds, the next of those.
    QCoro::Task<void> loadMore();
    // Asks again for what failed: the first page while no first page stands, else the next page.
    QCoro::Task<void> tryAgain();
    // The notes of this model's type, in the given order, with the text edited here that the service has
    // not taken yet; a note without a type is only in the list of all types.
    [[nodiscard]] QList<Recording> filteredRecordings(const QList<Recording> &recordings) const;

Q_SIGNALS:
    // Each announced after the value changed.
    void recordingsChanged();
    void isInitialLoadInFlightChanged();
    void isLoadingMoreChanged();
    void hasMorePagesChanged();
    // `updateState` or `isUpdating` changed.
    void updateStateChanged();

private:
    void bindToRepository();
    void setRecordings(QList<Recording> recordings);
    void setInitialLoadInFlight(bool value);
    // How a first-page load begins: what the list shows while the page is on its way.
    enum class FirstPageStart {
        // The first appearance: the notes this computer holds, at once.
        firstAppearance,
        // A reload: nothing but the notes this computer holds already shown, until the page comes.
        reload,
        // Trying again: the list stays as it is.
        retry,
    };
    QCoro::Task<void> loadFirstPage(FirstPageStart start);
    // Whether the repository's list is this model's own: local notes of its type, or its first page.
    [[nodiscard]] bool repositoryListsOwnType() const;
    // Shows the repository's list when it is this model's own, or else the notes this computer holds.
    QCoro::Task<void> showWhatThisComputerHolds();
    void firstPageIsSlow();
    void showLocalRecordingsMeanwhile();
    void mirrorPaging();
    void setPageFailed(bool failed);
    void failPage(const std::exception_ptr &failure);
    void setFirstPageSlow(bool slow);
    void setLoadingFirstPage(bool loading);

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
    bool m_pageFailed = false;
    std::exception_ptr m_pageFailure;
    bool m_isFirstPageSlow = false;
    std::shared_ptr<MonotonicClock> m_clock;
    TaskHandle m_slowFirstPageTimer;
    TaskHandle m_localRead;
    Subscription m_recordingsSubscription;
    Subscription m_paginationSubscription;
    Subscription m_errorSubscription;
    Subscription m_localListingSubscription;
    // Ends with the model, so a synchronisation still running finds it gone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
