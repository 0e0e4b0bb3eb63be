/*
 * Keeps the signed-in user's dictations and their statistics in step with the service and mirrors
 * the newest of them in the user defaults. Requests run as coroutines on an API client; each
 * answer passes a check that it still applies, then goes through the setters, which emit the
 * change signals, and on to the cache. Two counters decide whether an answer still applies: the
 * fetch generation for pages of the list, and the account epoch for statistics, saves and
 * deletions. Sign-out moves both on and empties the list, the statistics and the cache.
 */
#include "dictation/DictationsRepository.h"

#include "accounts/AccountEventBus.h"
#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/JSONDecoding.h"
#include "foundation/UserDefaults.h"
#include "platform/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The sort is stable, so entries with an equal createdAt keep the order they came in.
void sortNewestFirst(QList<Dictation> &dictations)
{
    std::stable_sort(dictations.begin(), dictations.end(),
        [](const Dictation &left, const Dictation &right) { return left.createdAt > right.createdAt; });
}

// The union by id, the second list's entry winning where both hold one; newest first.
QList<Dictation> mergeDictations(const QList<Dictation> &first, const QList<Dictation> &second)
{
    // With first holding A and B, and second holding a newer B and C, the old B is removed and the
    // result is A, the new B and C, sorted by date.
    QList<Dictation> merged = first;
    for (const Dictation &dictation : second) {
        merged.removeIf([&](const Dictation &held) { return held.id == dictation.id; });
        merged.append(dictation);
    }
    sortNewestFirst(merged);
    return merged;
}

} // namespace

DictationsCache::DictationsCache(std::shared_ptr<UserDefaults> userDefaults)
    : m_userDefaults(std::move(userDefaults))
{
}

QList<Dictation> DictationsCache::loadCachedDictations() const
{
    const std::optional<QByteArray> data = m_userDefaults->get(defaultskey::cachedDictations);
    if (!data) {
        return {};
    }
    // Only a DecodingError is absorbed: an unreadable cache is reported and then counts as an
    // empty one, so the list can still be filled from the service.
    try {
        return decodeJSON<QList<Dictation>>(*data);
    } catch (const DecodingError &error) {
        ClientDiagnostics::printLine(u"Failed to load dictations cache: "_s + error.errorDescription());
    }
    return {};
}

std::optional<DictationStats> DictationsCache::loadCachedStats() const
{
    const std::optional<QByteArray> data = m_userDefaults->get(defaultskey::cachedDictationStats);
    if (!data) {
        return std::nullopt;
    }
    try {
        return decodeJSON<DictationStats>(*data);
    } catch (const DecodingError &error) {
        ClientDiagnostics::printLine(u"Failed to load dictation stats cache: "_s + error.errorDescription());
    }
    return std::nullopt;
}

void DictationsCache::saveCachedDictations(const QList<Dictation> &dictations) const
{
    QJsonArray array;
    for (const Dictation &dictation : dictations) {
        array.append(dictation.toJSON());
    }
    m_userDefaults->set(defaultskey::cachedDictations, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void DictationsCache::saveCachedStats(const DictationStats &stats) const
{
    m_userDefaults->set(
        defaultskey::cachedDictationStats, QJsonDocument(stats.toJSON()).toJson(QJsonDocument::Compact));
}

void DictationsCache::clear() const
{
    m_userDefaults->remove(defaultskey::cachedDictations);
    m_userDefaults->remove(defaultskey::cachedDictationStats);
}

// The cache takes its defaults from m_dependencies because the parameter has already been moved
// from. That needs m_dependencies to be declared ahead of m_cache, as members are initialised in
// the order of their declaration.
DictationsRepository::DictationsRepository(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_cache(m_dependencies.defaults)
{
    if (m_dependencies.events) {
        m_signedOut = m_dependencies.events->signedOut.subscribe([this](const SignedOutEvent &) { reset(); });
    }
}

DictationsRepository::~DictationsRepository() = default;

// Builds a path with a query and no host. A lastID of 42 adds last_id=42 after per_page; without
// one the path asks for the first page.
QString DictationsRepository::pagePath(std::optional<qint64> lastID)
{
    QUrlQuery query;
    query.addQueryItem(u"per_page"_s, QString::number(pageSize));
    if (lastID) {
        query.addQueryItem(u"last_id"_s, QString::number(*lastID));
    }
    QUrl url;
    url.setPath(u"/dictations"_s);
    url.setQuery(query);
    const QString path = url.toString(QUrl::FullyEncoded);
    return path.isEmpty() ? u"/dictations"_s : path;
}

// Brings the stored entries into memory once, until reset clears the flag. Code that changes the
// list and then saves it must call this first, or the save would replace the stored entries with
// the few held in memory.
void DictationsRepository::hydrateCacheIfNeeded()
{
    if (m_hasHydratedCache) {
        return;
    }
    // The list in memory goes second, so its entry wins over an older cached copy with the same
    // id. Cached statistics likewise fill in only where none are held.
    setDictations(mergeDictations(m_cache.loadCachedDictations(), m_dictations));
    if (!m_stats) {
        setStats(m_cache.loadCachedStats());
    }
    if (!m_paginationState.hasLoadedFirstServerPage) {
        setPaginationState({});
    }
    m_hasHydratedCache = true;
}

void DictationsRepository::resetToFirstPage()
{
    hydrateCacheIfNeeded();
    if (m_dictations.size() > cachedDictationsLimit) {
        setDictations(m_dictations.first(cachedDictationsLimit));
    }
    // Without the last id the next page asked for is the first one again, which matches the
    // shortened list.
    m_fetchState.lastLoadedID.reset();
    m_fetchState.isRefreshingFirstPage = false;
    setPaginationState({});
}

// Loads the first page when isRefresh is set, else the page after lastLoadedID. A refresh draws a
// new generation, so pages still under way are dropped when they answer; a next page runs under
// the present generation. Failures end up in the error and the pagination state and are not
// thrown.
QCoro::Task<void> DictationsRepository::fetchDictations(bool isRefresh)
{
    DictationsPaginationState loading = m_paginationState;
    if (isRefresh) {
        ++m_fetchState.generation;
        m_fetchState.isRefreshingFirstPage = true;
        // A next page overtaken by this refresh returns early and never clears its own loading
        // flag, so it is cleared here.
        loading.isLoadingMore = false;
    } else {
        loading.isLoadingMore = true;
    }
    setPaginationState(loading);
    const qint64 generation = m_fetchState.generation;
    const QString path = pagePath(isRefresh ? std::nullopt : m_fetchState.lastLoadedID);

    const QPointer<DictationsRepository> self(this);
    // The local copy keeps the client alive until the answer is in, even if the repository is
    // destroyed meanwhile.
    const std::shared_ptr<APIClientProtocol> client = m_dependencies.apiClient;
    std::optional<PaginatedDictationsResponse> page;
    std::exception_ptr failure;
    try {
        page = co_await client->request<PaginatedDictationsResponse>(path, HTTPMethod::get);
    } catch (...) {
        failure = std::current_exception();
    }
    // The repository may be gone after the wait, so self is tested before any member is read. An
    // outdated answer changes nothing, not even the loading flags; whoever raised the generation
    // has set those.
    if (!self || generation != m_fetchState.generation) {
        co_return;
    }

    DictationsPaginationState loaded = m_paginationState;
    loaded.isLoadingMore = false;
    if (failure) {
        if (isRefresh) {
            m_fetchState.isRefreshingFirstPage = false;
        }
        loaded.failedPage = isRefresh ? DictationsFailedPage::first : DictationsFailedPage::next;
        // Stored ahead of the state, so that slots of paginationStateChanged already find it. The
        // setter leaves it in place because failedPage is not none here.
        m_pageFailure = failure;
        setPaginationState(loaded);
        setError(describeError(failure));
        co_return;
    }

    // The service may still list an entry whose deletion is under way; without this filter it
    // would reappear in the list.
    QList<Dictation> received = page->data;
    received.removeIf(
        [this](const Dictation &dictation) { return m_fetchState.pendingDeletedIDs.contains(dictation.id); });
    // A refresh replaces the list, so entries the service no longer returns disappear. A next page
    // is merged, and an entry that arrives twice is held once.
    if (isRefresh) {
        sortNewestFirst(received);
        setDictations(std::move(received));
    } else {
        setDictations(mergeDictations(m_dictations, received));
    }
    m_fetchState.lastLoadedID = page->meta.lastID;
    loaded.hasMorePages = page->meta.hasMore;
    loaded.failedPage = DictationsFailedPage::none;
    if (isRefresh) {
        loaded.hasLoadedFirstServerPage = true;
        m_fetchState.isRefreshingFirstPage = false;
    }
    setPaginationState(loaded);
    setError(std::nullopt);
    saveDictationsCache();
    // The cache has just been written from the list, so there is nothing left to hydrate.
    m_hasHydratedCache = true;
}

QCoro::Task<void> DictationsRepository::loadMoreIfNeeded()
{
    // Before the first page there is no last id to continue from, during a refresh that id is
    // about to be replaced, and a second call while loading would ask for the same page twice.
    if (!m_paginationState.hasLoadedFirstServerPage || m_fetchState.isRefreshingFirstPage
        || m_paginationState.isLoadingMore || !m_paginationState.hasMorePages) {
        co_return;
    }
    co_await fetchDictations(false);
}

QCoro::Task<void> DictationsRepository::loadFirstPageAndStats()
{
    // Callers that arrive while a load is running wait for that one instead of starting another.
    if (m_firstPageAndStats.isFinished()) {
        m_firstPageAndStats = TaskHandle([self = QPointer(this)](CancellationToken) -> QCoro::Task<void> {
            if (!self) {
                co_return;
            }
            // Both start before either is awaited; neither throws.
            auto page = self->fetchDictations(true);
            auto stats = self->loadStats();
            co_await std::move(page);
            co_await std::move(stats);
        });
    }
    auto answered = m_firstPageAndStats.finished();
    co_await std::move(answered);
}

// Runs under the account epoch rather than the fetch generation, so a refresh or a deletion does
// not discard the answer. A failure is only printed, and the statistics held so far stay.
QCoro::Task<void> DictationsRepository::loadStats()
{
    const QPointer<DictationsRepository> self(this);
    const qint64 epoch = m_accountEpoch;
    const std::shared_ptr<APIClientProtocol> client = m_dependencies.apiClient;
    std::optional<DictationStats> loaded;
    try {
        loaded = co_await client->request<DictationStats>(u"/dictations/stats"_s, HTTPMethod::get);
    } catch (...) {
        // Touches no member, so it needs no check that the repository still exists.
        ClientDiagnostics::printLine(u"Failed to load dictation stats: "_s + describeError(std::current_exception()));
        co_return;
    }
    if (!self || epoch != m_accountEpoch) {
        co_return;
    }
    setStats(loaded);
    m_cache.saveCachedStats(*loaded);
}

QJsonObject DictationsRepository::saveBody(const QString &transcript, qint64 duration, const QString &model) const
{
    // Without a device reader a default DeviceInfo is sent. The field carries it as JSON text, not
    // as a nested object.
    const DeviceInfo device = m_dependencies.deviceInfo ? m_dependencies.deviceInfo() : DeviceInfo {};
    return QJsonObject {
        { u"duration"_s, duration },
        { u"device_type"_s, deviceType.toString() },
        { u"app_version"_s, m_dependencies.appVersion },
        { u"device_info"_s, device.jsonText() },
        { u"transcript"_s, transcript },
        { u"model"_s, model },
    };
}

// Returns whether the service stored the text; a blank one is refused without a request. The
// strings are taken by value because the coroutine outlives the call, and references could dangle
// once it is suspended.
QCoro::Task<bool> DictationsRepository::saveDictation(QString transcript, qint64 duration, QString model)
{
    const QString trimmed = transcript.trimmed();
    if (trimmed.isEmpty()) {
        co_return false;
    }
    const QJsonObject body = saveBody(trimmed, duration, model);

    const QPointer<DictationsRepository> self(this);
    const qint64 epoch = m_accountEpoch;
    const std::shared_ptr<APIClientProtocol> client = m_dependencies.apiClient;
    std::optional<DictationCreateResponse> response;
    try {
        response = co_await client->request<DictationCreateResponse>(u"/dictations"_s, HTTPMethod::post, body);
    } catch (...) {
        if (self && epoch == m_accountEpoch) {
            setError(describeError(std::current_exception()));
        }
        co_return false;
    }
    // Stored for the user who dictated it, even when that user has signed out meanwhile.
    if (!self || epoch != m_accountEpoch) {
        co_return true;
    }
    // The stored entries must be in memory before the new one is added, as the save below writes
    // the cache anew from the list.
    hydrateCacheIfNeeded();
    upsertDictation(response->dictation);
    saveDictationsCache();
    co_await loadStats();
    co_return true;
}

// Removes the entry from the list and the cache at once and asks the service afterwards. If the
// service fails, the earlier list is put back and the failure is thrown to the caller.
QCoro::Task<void> DictationsRepository::deleteDictation(QString id)
{
    // A malformed id fails here, before the list changes.
    const QString path = u"/dictations/"_s + pathSegment(id);
    hydrateCacheIfNeeded();
    const QList<Dictation> previous = m_dictations;
    m_fetchState.pendingDeletedIDs.insert(id);
    // A page requested before the deletion could still contain the entry, so it is made outdated.
    // Its early return would leave both loading flags set and block loadMoreIfNeeded, hence they
    // are cleared here.
    ++m_fetchState.generation;
    m_fetchState.isRefreshingFirstPage = false;
    DictationsPaginationState paging = m_paginationState;
    paging.isLoadingMore = false;
    setPaginationState(paging);
    QList<Dictation> remaining = m_dictations;
    remaining.removeIf([&id](const Dictation &dictation) { return dictation.id == id; });
    setDictations(std::move(remaining));
    saveDictationsCache();

    const QPointer<DictationsRepository> self(this);
    const qint64 epoch = m_accountEpoch;
    const std::shared_ptr<APIClientProtocol> client = m_dependencies.apiClient;
    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the recovery below has to wait for a refresh.
    std::exception_ptr failure;
    try {
        co_await client->request<EmptyResponse>(path, HTTPMethod::delete_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || epoch != m_accountEpoch) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    // Must come before the refresh below, which would otherwise filter out the entry that the
    // service still holds.
    m_fetchState.pendingDeletedIDs.remove(id);
    if (!failure) {
        co_await loadStats();
        co_return;
    }
    setDictations(previous);
    saveDictationsCache();
    setError(describeError(failure));
    co_await fetchDictations(true);
    // The refresh clears the error when it succeeds, so the exception is what reliably tells the
    // caller that the deletion failed.
    std::rethrow_exception(failure);
}

std::optional<QString> DictationsRepository::latestDictationText()
{
    hydrateCacheIfNeeded();
    // The list is newest first, so the first text that is not blank is the latest. With a newest
    // transcript of spaces and " hello " after it, the result is "hello". The const view keeps the
    // loop from detaching the shared list.
    for (const Dictation &dictation : std::as_const(m_dictations)) {
        const QString text = dictation.transcript.trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

void DictationsRepository::reset()
{
    // Saves, deletions and statistics still under way compare this after their wait and then leave
    // the next account's data alone.
    ++m_accountEpoch;
    // The next account asks for its own first page: what is under way answers for the signed-out one.
    m_firstPageAndStats = TaskHandle();
    // The generation moves on rather than back to 0, so a page asked for before the reset is dropped.
    const qint64 generation = m_fetchState.generation + 1;
    m_fetchState = DictationsFetchState {};
    m_fetchState.generation = generation;
    // Emptied before the signals below go out, so nothing of the previous account can be read back
    // from it.
    m_cache.clear();
    setDictations({});
    setPaginationState({});
    setStats(std::nullopt);
    setError(std::nullopt);
    m_hasHydratedCache = false;
}

void DictationsRepository::setDictations(QList<Dictation> dictations)
{
    m_dictations = std::move(dictations);
    Q_EMIT dictationsChanged();
}

void DictationsRepository::setPaginationState(DictationsPaginationState state)
{
    // Keeps the stored exception tied to the state: once no page counts as failed, it is dropped.
    if (state.failedPage == DictationsFailedPage::none) {
        m_pageFailure = nullptr;
    }
    m_paginationState = state;
    Q_EMIT paginationStateChanged();
}

void DictationsRepository::setStats(std::optional<DictationStats> stats)
{
    m_stats = stats;
    Q_EMIT statsChanged();
}

void DictationsRepository::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void DictationsRepository::upsertDictation(const Dictation &dictation)
{
    QList<Dictation> updated = m_dictations;
    const auto held = std::find_if(
        updated.begin(), updated.end(), [&](const Dictation &entry) { return entry.id == dictation.id; });
    if (held != updated.end()) {
        *held = dictation;
    } else {
        // Placed in front so that, after the stable sort, it stays ahead of entries with the same
        // createdAt.
        updated.prepend(dictation);
    }
    sortNewestFirst(updated);
    setDictations(std::move(updated));
}

void DictationsRepository::saveDictationsCache() const
{
    // Relies on the newest-first order to keep the latest entries. The minimum is needed because
    // first() must not be asked for more entries than the list has.
    m_cache.saveCachedDictations(m_dictations.first(std::min(m_dictations.size(), cachedDictationsLimit)));
}

} // namespace kestrelune
