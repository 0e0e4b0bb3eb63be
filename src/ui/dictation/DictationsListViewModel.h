#pragma once

#include "accounts/TokenStorageError.h"
#include "dictation/DictationsRepository.h"
#include "foundation/APIError.h"
#include "model/Dictation.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class DictationsRepository;

// The state behind the dictation history: the repository's list, paging flags and totals mirrored
// as they change, whether the first load is running, and the text of the last failed delete. The
// repository does the work; this object decides when the first load runs. Main thread only.
class DictationsListViewModel : public QObject {
    Q_OBJECT

public:
    explicit DictationsListViewModel(std::shared_ptr<DictationsRepository> repository, QObject *parent = nullptr);
    ~DictationsListViewModel() override;

    [[nodiscard]] const QList<Dictation> &dictations() const { return m_dictations; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool hasMorePages() const { return m_hasMorePages; }
    [[nodiscard]] bool isInitialLoadInFlight() const { return m_isInitialLoadInFlight; }
    // More pages may be asked for only once a first page came from the service.
    [[nodiscard]] bool canLoadMorePages() const { return m_canLoadMorePages; }
    // The page the service last failed to give, until a page arrives.
    [[nodiscard]] DictationsFailedPage failedPage() const { return m_failedPage; }
    // Why the failed page failed when the keyring could not give the sign-in for the request: nothing
    // was sent, and nothing about the connection is known.
    [[nodiscard]] std::optional<TokenStorageError> keyringFailure() const;
    // Why the failed page failed when the service answered with more than the request accepts: the
    // connection worked, and trying again may meet the same answer.
    [[nodiscard]] std::optional<APIError> oversizedAnswer() const;
    // A retry of the failed page runs.
    [[nodiscard]] bool isRetrying() const { return m_isRetrying; }
    [[nodiscard]] const std::optional<DictationStats> &stats() const { return m_stats; }
    // The first load has asked for the totals and nothing has answered yet: stats() may be an old copy.
    [[nodiscard]] bool isLoadingStats() const { return m_isLoadingStats; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    // Only the first call per view model loads, even when that load failed.
    QCoro::Task<void> loadInitialDictations();
    QCoro::Task<void> refreshDictations();
    QCoro::Task<void> loadMoreDictations();
    // Asks again for the page that failed: the next page, or else the first with the totals.
    QCoro::Task<void> tryAgain();
    // Never throws: a refusal lands in errorMessage().
    QCoro::Task<void> deleteDictation(Dictation dictation);

Q_SIGNALS:
    void dictationsChanged();
    void paginationChanged();
    void isInitialLoadInFlightChanged();
    // Also when isLoadingStats() changes.
    void statsChanged();
    void errorMessageChanged();

private:
    void mirrorDictations();
    void mirrorPagination();
    void mirrorStats();
    void setInitialLoadInFlight(bool inFlight);
    void setLoadingStats(bool loading);

    std::shared_ptr<DictationsRepository> m_repository;
    QList<Dictation> m_dictations;
    bool m_isLoadingMore = false;
    bool m_hasMorePages = true;
    bool m_isInitialLoadInFlight = false;
    bool m_canLoadMorePages = false;
    DictationsFailedPage m_failedPage = DictationsFailedPage::none;
    bool m_isRetrying = false;
    std::optional<DictationStats> m_stats;
    bool m_isLoadingStats = false;
    std::optional<QString> m_errorMessage;
    bool m_hasLoadedFirstPage = false;
};

} // namespace kestrelune
