#pragma once

#include "foundation/Cancellation.h"
#include "foundation/DeviceInfo.h"
#include "foundation/EventStream.h"
#include "model/Dictation.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class AccountEventBus;
class UserDefaults;

// Which page of the history the service last failed to give, until a page arrives.
enum class DictationsFailedPage { none, first, next };

// Paging flags of the history as the list shows them.
struct DictationsPaginationState {
    bool hasMorePages = true;
    bool isLoadingMore = false;
    bool hasLoadedFirstServerPage = false;
    DictationsFailedPage failedPage = DictationsFailedPage::none;

    bool operator==(const DictationsPaginationState &) const = default;
};

// Bookkeeping of the requests in flight. A refresh, a delete or a reset starts a new generation, and
// a page answered for an older one is dropped.
struct DictationsFetchState {
    qint64 generation = 0;
    bool isRefreshingFirstPage = false;
    // The cursor of the next page.
    std::optional<qint64> lastLoadedID;
    // Dictations whose delete is under way: no page may bring them back.
    QSet<QString> pendingDeletedIDs;

    bool operator==(const DictationsFetchState &) const = default;
};

// The history's copy in the user defaults, shown before the service answers: the newest dictations
// ("mac_cached_dictations", a JSON array, dates with fractional seconds) and the totals
// ("mac_cached_dictation_stats"). An entry that does not decode prints why and counts as empty.
class DictationsCache {
public:
    explicit DictationsCache(std::shared_ptr<UserDefaults> userDefaults);

    [[nodiscard]] QList<Dictation> loadCachedDictations() const;
    [[nodiscard]] std::optional<DictationStats> loadCachedStats() const;
    void saveCachedDictations(const QList<Dictation> &dictations) const;
    void saveCachedStats(const DictationStats &stats) const;
    // Both entries go.
    void clear() const;

private:
    std::shared_ptr<UserDefaults> m_userDefaults;
};

// The user's dictation history: the stored dictations, newest first, with cursor paging; the word
// totals; a copy of both in the user defaults; storing, deleting, and the newest dictation's text.
// A delete takes the dictation off the list at once and puts the list back as it was when the
// service refuses. Sign-out forgets everything, the copy in the user defaults included, and drops
// every answer still under way, so the next user never sees the previous one's dictations.
//
// Main thread only. Operations never throw unless they say so; failures go to error().
class DictationsRepository : public QObject {
    Q_OBJECT

public:
    // The most dictations kept in the user defaults, and the number a fresh display keeps.
    static constexpr qsizetype cachedDictationsLimit = 20;
    static constexpr int pageSize = 20;
    // The client kind the service records with every stored dictation.
    static constexpr QStringView deviceType = u"mac_swift";

    struct Dependencies {
        std::shared_ptr<APIClientProtocol> apiClient;
        // The standard user defaults.
        std::shared_ptr<UserDefaults> defaults;
        // When present, sign-out resets the repository.
        std::shared_ptr<AccountEventBus> events;
        // This machine, as a stored dictation's "device_info" describes it.
        std::function<DeviceInfo()> deviceInfo;
        // "app_version" of a stored dictation; empty when the application has none.
        QString appVersion;
    };

    explicit DictationsRepository(Dependencies dependencies, QObject *parent = nullptr);
    ~DictationsRepository() override;

    [[nodiscard]] const QList<Dictation> &dictations() const { return m_dictations; }
    [[nodiscard]] DictationsPaginationState paginationState() const { return m_paginationState; }
    [[nodiscard]] std::optional<DictationStats> stats() const { return m_stats; }
    // The description of the last failed fetch, store or delete.
    [[nodiscard]] std::optional<QString> error() const { return m_error; }
    // Why the page in `failedPage` could not be had; null while no page failed.
    [[nodiscard]] std::exception_ptr pageFailure() const { return m_pageFailure; }
    [[nodiscard]] const DictationsFetchState &fetchState() const { return m_fetchState; }
    [[nodiscard]] bool hasHydratedCache() const { return m_hasHydratedCache; }

    // Merges the user-defaults copy in, once.
    void hydrateCacheIfNeeded();
    // Prepares a fresh display: at most the newest 20 kept, paging from the top.
    void resetToFirstPage();
    // The first page (a refresh, which replaces the list) or the next one (merged in).
    QCoro::Task<void> fetchDictations(bool isRefresh);
    // The next page, only when the first has loaded, nothing is loading and more pages are expected.
    QCoro::Task<void> loadMoreIfNeeded();
    // A failure is only printed.
    QCoro::Task<void> loadStats();
    // The first page and the totals side by side. Asked while they are under way, it waits for those
    // answers instead of asking again: a screen shown anew meanwhile sends nothing more.
    QCoro::Task<void> loadFirstPageAndStats();
    // True when the service stored it; an empty transcript (after trimming) sends nothing.
    QCoro::Task<bool> saveDictation(QString transcript, qint64 duration, QString model);
    // Throws the service's error, after the list has been put back and the first page reloaded.
    QCoro::Task<void> deleteDictation(QString id);
    // The trimmed transcript of the newest dictation that has any text.
    [[nodiscard]] std::optional<QString> latestDictationText();
    // Forgets the user's history: the list, paging, totals, error and the user-defaults copy.
    void reset();

    // "/dictations" with "per_page" and, for a next page, "last_id".
    [[nodiscard]] static QString pagePath(std::optional<qint64> lastID);

Q_SIGNALS:
    void dictationsChanged();
    void paginationStateChanged();
    void statsChanged();
    void errorChanged();

private:
    void setDictations(QList<Dictation> dictations);
    void setPaginationState(DictationsPaginationState state);
    void setStats(std::optional<DictationStats> stats);
    void setError(std::optional<QString> error);
    void upsertDictation(const Dictation &dictation);
    void saveDictationsCache() const;
    [[nodiscard]] QJsonObject saveBody(const QString &transcript, qint64 duration, const QString &model) const;

    Dependencies m_dependencies;
    DictationsCache m_cache;
    QList<Dictation> m_dictations;
    DictationsPaginationState m_paginationState;
    std::optional<DictationStats> m_stats;
    std::optional<QString> m_error;
    std::exception_ptr m_pageFailure;
    DictationsFetchState m_fetchState;
    bool m_hasHydratedCache = false;
    // The first page with the totals, while under way.
    TaskHandle m_firstPageAndStats;
    // Moves on at every reset: an answer that arrives after it belongs to the signed-out user.
    qint64 m_accountEpoch = 0;
    Subscription m_signedOut;
};

} // namespace kestrelune
