#include "recordings/RecordingsRepository.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/APIError.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/HTTPMethod.h"
#include "model/EmptyResponse.h"
#include "model/InternetDateTime.h"
#include "platform/Error.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsDBRepository.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Every write to the local database goes through here. The local copy is best effort: the list
// and the service are right either way, so a failed write is logged and the caller goes on.
QCoro::Task<void> writeLocally(
    std::shared_ptr<AppLogger> appLogger, QCoro::Task<void> write, QString failureMessage, AppLogMetadata metadata)
{
    try {
        co_await std::move(write);
    } catch (...) {
        if (appLogger) {
            metadata.insert(u"error"_s, describeError(std::current_exception()));
            appLogger->log(failureMessage, AppLogCategory::recording, AppLogLevel::error, metadata);
        }
    }
}

// A decimal integer with an optional leading sign and nothing else.
std::optional<qint64> parseSignedInteger(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        digits = digits.mid(1);
    }
    if (digits.isEmpty()
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool isSettledStatus(const std::optional<FirebaseRecordingStatus> &status)
{
    if (!status) {
        return false;
    }
    switch (*status) {
    case FirebaseRecordingStatus::processCompleted:
    case FirebaseRecordingStatus::summaryGenerated:
    case FirebaseRecordingStatus::meetingCompleted:
    case FirebaseRecordingStatus::notProcessed:
        return true;
    default:
        return false;
    }
}

bool isMilestoneStatus(FirebaseRecordingStatus status)
{
    return status == FirebaseRecordingStatus::transcriptGenerated || status == FirebaseRecordingStatus::titleGenerated
        || status == FirebaseRecordingStatus::summaryGenerated || status == FirebaseRecordingStatus::meetingCompleted;
}

qint64 wholeMilliseconds(double duration)
{
    // Out-of-range or non-finite durations cannot be shown; they count as no duration.
    if (!std::isfinite(duration) || duration >= static_cast<double>(std::numeric_limits<qint64>::max())
        || duration <= static_cast<double>(std::numeric_limits<qint64>::min())) {
        return 0;
    }
    return static_cast<qint64>(std::trunc(duration));
}

void sortNewestFirst(QList<Recording> &list)
{
    std::stable_sort(
        list.begin(), list.end(), [](const Recording &a, const Recording &b) { return a.createdAt() > b.createdAt(); });
}

} // namespace

RecordingsRepositoryError::RecordingsRepositoryError(Kind kind)
    : m_kind(kind)
{
}

int RecordingsRepositoryError::code() const
{
    switch (m_kind) {
    case Kind::audioFileNotFound:
    case Kind::activeSessionNotFound:
        return -1;
    }
    return -1;
}

QString RecordingsRepositoryError::errorDescription() const
{
    switch (m_kind) {
    case Kind::audioFileNotFound:
        return u"Audio file not found for upload."_s;
    case Kind::activeSessionNotFound:
        return u"Active recording session not found."_s;
    }
    return {};
}

QString formatDurationClock(qint64 milliseconds)
{
    const qint64 total = std::max<qint64>(milliseconds / 1000, 0);
    return u"%1:%2:%3"_s.arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString formatTranscriptSegmentLine(const RecordingTranscriptSegment &segment)
{
    const qint64 speaker = parseSignedInteger(segment.speaker).value_or(1);
    return u"["_s + formatDurationClock(segment.start_ms) + u"] Speaker "_s + QString::number(speaker) + u": "_s
        + segment.text;
}

FirebaseRecordingStatus recordingStatusFromText(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) {
        return FirebaseRecordingStatus::processCompleted;
    }
    const auto code = parseSignedInteger(*text);
    if (!code) {
        return FirebaseRecordingStatus::processCompleted;
    }
    return firebaseRecordingStatusFromCode(*code).value_or(FirebaseRecordingStatus::processCompleted);
}

RecordingsRepository::RecordingsRepository(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    const QPointer<RecordingsRepository> self(this);
    m_subscriptions.push_back(m_dependencies.recordingService->activeRecordings().subscribe(
        [self](const RecordingService::ActiveRecordings &states) {
            if (self) {
                self->handleActiveRecordingsChange(states);
            }
        }));
    m_subscriptions.push_back(m_dependencies.recordingService->latestCompletedRecording().subscribe(
        [self](const std::optional<RecordingDetail> &detail) {
            if (self && detail) {
                self->handleCompletedRecording(*detail);
            }
        }));
}

RecordingsRepository::~RecordingsRepository() = default;

QUrl RecordingsRepository::placeholderAudioURL()
{
    return QUrl::fromLocalFile(QString());
}

std::optional<Recording> RecordingsRepository::cachedRecording(const QString &id) const
{
    const auto found = m_localCache.constFind(id);
    return found == m_localCache.constEnd() ? std::nullopt : std::optional<Recording>(*found);
}

std::optional<Recording> RecordingsRepository::listedRecording(const QString &id) const
{
    const qsizetype index = indexOfIdOrRecordingId(id);
    return index >= 0 ? std::optional<Recording>(m_list.at(index)) : std::nullopt;
}

QDateTime RecordingsRepository::now() const
{
    return m_dependencies.clock ? m_dependencies.clock() : QDateTime::currentDateTimeUtc();
}

Recording RecordingsRepository::makeRecording(const RecordingDetail &detail) const
{
    // Both forms are accepted: the service sends dates with and without fractional seconds, and a
    // valid date must never turn into "now".
    const QString dateText = detail.recorded_at.value_or(detail.created_at);
    const QDateTime date = parseInternetDateTimeEitherForm(dateText).value_or(now());

    Recording recording(detail.id, date);
    recording.recordingId = detail.id;
    recording.audioURL = placeholderAudioURL();
    recording.duration = wholeMilliseconds(detail.duration);
    const FirebaseRecordingStatus status = recordingStatusFromText(detail.status);
    recording.status = status;
    recording.title = detail.title;
    recording.transcript = detail.transcript;
    recording.creations = detail.creations;
    recording.related_notes = detail.related_notes;
    recording.subnotes = detail.subnotes;
    recording.attachments = detail.attachments;
    if (detail.tags) {
        QList<Tag> tags;
        tags.reserve(detail.tags->size());
        for (const RecordingDetail::Tag &wireTag : *detail.tags) {
            Tag tag;
            tag.id = wireTag.id;
            tag.name = wireTag.name;
            tag.emoji = wireTag.emoji;
            tags.append(tag);
        }
        recording.tags = tags;
    }
    recording.publicSlug = detail.public_slug;
    recording.publicSlugKey = detail.public_slug_key;
    recording.isPublished = detail.is_published == 1;
    recording.recording_type = detail.recording_type;
    recording.parent_id = detail.parent_id;
    recording.isProcessed = detail.is_processed.value_or(status != FirebaseRecordingStatus::notProcessed);

    if (const auto session = m_dependencies.activeRecordingSessionStore->session(recording.id)) {
        recording.recording_type = session->recordingType;
    }
    return recording;
}

QList<Recording> RecordingsRepository::makeRecordings(const QList<RecordingDetail> &details) const
{
    QList<Recording> result;
    result.reserve(details.size());
    for (const RecordingDetail &detail : details) {
        if (!detail.deleted_at) {
            result.append(makeRecording(detail));
        }
    }
    return result;
}

void RecordingsRepository::replaceList(QList<Recording> list)
{
    m_list = std::move(list);
    m_idIndex.clear();
    m_recordingIdIndex.clear();
    m_idIndex.reserve(m_list.size());
    m_recordingIdIndex.reserve(m_list.size());
    // Walking backwards leaves the first position of each key, as the lookups by id want.
    for (qsizetype i = m_list.size() - 1; i >= 0; --i) {
        const Recording &entry = m_list.at(i);
        m_idIndex.insert(entry.id, i);
        if (entry.recordingId) {
            m_recordingIdIndex.insert(*entry.recordingId, i);
        }
    }
    publishList();
}

void RecordingsRepository::insertAtFront(const Recording &recording)
{
    QList<Recording> list = m_list;
    list.prepend(recording);
    replaceList(std::move(list));
    m_localCache.insert(recording.id, recording);
}

void RecordingsRepository::publishList()
{
    m_recordingsPublisher.send(m_list);
}

qsizetype RecordingsRepository::indexOfId(const QString &id) const
{
    return m_idIndex.value(id, -1);
}

qsizetype RecordingsRepository::indexOfRecordingId(const QString &recordingId) const
{
    return m_recordingIdIndex.value(recordingId, -1);
}

qsizetype RecordingsRepository::indexOfIdOrRecordingId(const QString &id) const
{
    const qsizetype byId = indexOfId(id);
    const qsizetype byRecordingId = indexOfRecordingId(id);
    if (byId < 0) {
        return byRecordingId;
    }
    if (byRecordingId < 0) {
        return byId;
    }
    return std::min(byId, byRecordingId);
}

void RecordingsRepository::cacheEntries(const QList<Recording> &entries)
{
    for (const Recording &entry : entries) {
        m_localCache.insert(entry.recordingId.value_or(entry.id), entry);
        m_localCache.insert(entry.id, entry);
    }
}

void RecordingsRepository::cacheUnderIds(const Recording &recording, const QString &requestedId)
{
    m_localCache.insert(requestedId, recording);
    m_localCache.insert(recording.id, recording);
    if (recording.recordingId) {
        m_localCache.insert(*recording.recordingId, recording);
    }
}

QList<Recording> RecordingsRepository::mergeWithInFlightEntries(const QList<Recording> &fetched) const
{
    QSet<QString> fetchedKeys;
    fetchedKeys.reserve(fetched.size());
    for (const Recording &entry : fetched) {
        fetchedKeys.insert(entry.recordingId.value_or(entry.id));
    }
    QList<Recording> merged;
    merged.reserve(m_list.size() + fetched.size());
    for (const Recording &entry : m_list) {
        if (isSettledStatus(entry.status)) {
            continue;
        }
        if (entry.recordingId && fetchedKeys.contains(*entry.recordingId)) {
            continue;
        }
        merged.append(entry);
    }
    merged.append(fetched);
    return merged;
}

void RecordingsRepository::applyPageState(const PaginatedRecordingsResponse &page, std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    state.currentPage = page.meta ? static_cast<int>(page.meta->current_page) : 1;
    state.isLoadingMore = false;
    state.hasMorePages = page.links && page.links->next.has_value();
    m_paginationState.set(state);
    m_currentLoadedRecordingType = type;
}

QCoro::Task<std::optional<PaginatedRecordingsResponse>> RecordingsRepository::fetchPage(
    int pageNumber, std::optional<QStringList> tags, std::optional<int> type)
{
    const QPointer<RecordingsRepository> self(this);
    const auto apiClient = m_dependencies.apiClient;
    PaginatedRecordingsResponse page;
    try {
        page = co_await apiClient->fetchRecordings(pageNumber, std::move(tags), type);
    } catch (...) {
        if (self) {
            self->m_error.set(std::current_exception());
            PaginationState failed = self->m_paginationState.value();
            failed.isLoadingMore = false;
            self->m_paginationState.set(failed);
        }
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    applyPageState(page, type);
    if (!page.data.isEmpty()) {
        auto saving = writeLocally(m_dependencies.appLogger, m_dependencies.dbRepository->saveRecordings(page.data),
            u"Failed to save fetched recordings locally"_s, {});
        co_await std::move(saving);
        if (!self) {
            co_return std::nullopt;
        }
    }
    co_return page;
}

QCoro::Task<void> RecordingsRepository::loadRecordings(std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    if (state.isLoadingMore || !state.hasMorePages) {
        co_return;
    }
    state.isLoadingMore = true;
    m_paginationState.set(state);
    m_error.set(nullptr);

    auto fetching = fetchPage(1, std::nullopt, type);
    const std::optional<PaginatedRecordingsResponse> page = co_await std::move(fetching);
    if (!page) {
        co_return;
    }
    const QList<Recording> fetched = makeRecordings(page->data);
    QList<Recording> merged = mergeWithInFlightEntries(fetched);
    sortNewestFirst(merged);
    replaceList(std::move(merged));
    cacheEntries(fetched);
    autoProcessUnprocessed(fetched);
}

QCoro::Task<void> RecordingsRepository::loadMoreRecordings(std::optional<QStringList> tags, std::optional<int> type)
{
    PaginationState state = m_paginationState.value();
    if (state.isLoadingMore || !state.hasMorePages) {
        co_return;
    }
    state.isLoadingMore = true;
    m_paginationState.set(state);
    m_error.set(nullptr);

    auto fetching = fetchPage(state.currentPage + 1, std::move(tags), type);
    const std::optional<PaginatedRecordingsResponse> page = co_await std::move(fetching);
    if (!page) {
        co_return;
    }
    const QList<Recording> fetched = makeRecordings(page->data);
    QList<Recording> appended = m_list;
    bool added = false;
    QSet<QString> seen;
    for (const Recording &entry : fetched) {
        if (indexOfId(entry.id) < 0 && !seen.contains(entry.id)) {
            appended.append(entry);
            seen.insert(entry.id);
            added = true;
        }
    }
    if (added) {
        replaceList(std::move(appended));
    }
    cacheEntries(fetched);
    autoProcessUnprocessed(fetched);
}

void RecordingsRepository::trackContinuedProcessing(const Recording &recording)
{
    const QString serviceId = recording.recordingId.value_or(recording.id);
    ActiveRecordingSession session;
    session.localId = recording.id;
    session.audioURL = recording.audioURL;
    session.durationMs = recording.duration;
    session.recordingType = recording.recording_type.value_or(recordTypeCode(RecordType::note));
    session.parentId = recording.parent_id;
    session.isExistingRecording = true;
    session.uploadCompleted = true;
    session.mergedAudioAvailable = true;
    session.isContinuedProcessing = true;
    session.summaryStage = ActiveRecordingSummaryStage::transcribing;
    m_dependencies.activeRecordingSessionStore->insertSession(recording.id, session);

    const qsizetype index = indexOfId(recording.id);
    if (!m_statusesBeforeContinuedProcessing.contains(recording.id)) {
        m_statusesBeforeContinuedProcessing.insert(
            recording.id, index >= 0 ? m_list.at(index).status : recording.status);
    }
    updateRecordingStatus(recording.id, FirebaseRecordingStatus::transcriptGenerationStarted);
    m_previousStatuses.remove(serviceId);
}

QCoro::Task<void> RecordingsRepository::continueProcessing(Recording recording)
{
    const QString serviceId = recording.recordingId.value_or(recording.id);
    const QString path = u"/recordings/"_s + pathSegment(serviceId) + u"/continue"_s;
    const QJsonObject parameters { { u"is_retry"_s, true }, { u"is_transcript_only"_s, false } };
    const QPointer<RecordingsRepository> self(this);
    const auto client = m_dependencies.apiClient;
    try {
        co_await client->request<EmptyResponse>(path, HTTPMethod::patch, parameters);
    } catch (...) {
        if (self) {
            m_dependencies.activeRecordingSessionStore->removeSession(recording.id);
            const std::optional<FirebaseRecordingStatus> before
                = m_statusesBeforeContinuedProcessing.contains(recording.id)
                ? m_statusesBeforeContinuedProcessing.take(recording.id)
                : recording.status;
            const qsizetype index = indexOfId(recording.id);
            if (index >= 0) {
                m_list[index].status = before;
                publishList();
                m_localCache.insert(recording.id, m_list.at(index));
            }
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    m_statusesBeforeContinuedProcessing.remove(recording.id);
    // Followed only once the service has taken the request: a refused one must leave no listener
    // that would put a processing status back over the restored one.
    m_dependencies.recordingService->beginTrackingRecording(
        serviceId, recordTypeFromValue(recording.recording_type.value_or(1)).value_or(RecordType::note));
}

void RecordingsRepository::autoProcessUnprocessed(const QList<Recording> &fetched)
{
    if (!m_shouldAutoProcessUnprocessedRecordings) {
        return;
    }
    for (const Recording &entry : fetched) {
        if (!entry.isProcessed && !m_dependencies.activeRecordingSessionStore->session(entry.id)) {
            startDetached(autoProcess(entry));
        }
    }
}

QCoro::Task<void> RecordingsRepository::autoProcess(Recording recording)
{
    trackContinuedProcessing(recording);
    const auto logger = m_dependencies.appLogger;
    try {
        co_await continueProcessing(recording);
    } catch (...) {
        if (logger) {
            logger->log(u"Automatic processing failed"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"recordingId"_s, recording.recordingId.value_or(recording.id) },
                    { u"error"_s, describeError(std::current_exception()) } });
        }
    }
}

void RecordingsRepository::upsertRecording(const Recording &recording)
{
    qsizetype index = indexOfId(recording.id);
    if (recording.recordingId) {
        const qsizetype byRecordingId = indexOfRecordingId(*recording.recordingId);
        if (byRecordingId >= 0 && (index < 0 || byRecordingId < index)) {
            index = byRecordingId;
        }
    }
    QList<Recording> list = m_list;
    if (index >= 0) {
        list[index] = recording;
    } else {
        list.prepend(recording);
        sortNewestFirst(list);
    }
    replaceList(std::move(list));
}

QCoro::Task<std::optional<Recording>> RecordingsRepository::refreshRecording(QString id)
{
    if (const auto cached = cachedRecording(id)) {
        co_return cached;
    }
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const RecordingDetail detail = co_await service->fetchRecording(id);
    if (!self) {
        co_return std::nullopt;
    }
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (!self) {
        co_return recording;
    }
    m_localCache.insert(id, recording);
    upsertRecording(recording);
    co_return recording;
}

QCoro::Task<void> RecordingsRepository::fetchRecording(QString id)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const RecordingDetail detail = co_await service->fetchRecording(id);
    if (!self) {
        co_return;
    }
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    m_localCache.insert(id, recording);
    upsertRecording(recording);
}

QCoro::Task<Recording> RecordingsRepository::updateRecording(
    QString id, std::optional<QString> title, std::optional<QString> transcript, std::optional<QString> note)
{
    QJsonObject parameters;
    if (title) {
        parameters.insert(u"title"_s, *title);
    }
    if (transcript) {
        parameters.insert(u"transcript"_s, *transcript);
    }
    if (note) {
        parameters.insert(u"note"_s, *note);
    }
    const QPointer<RecordingsRepository> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const RecordingDetail detail = co_await apiClient->request<RecordingDetail>(
        u"/recordings/"_s + pathSegment(id), HTTPMethod::patch, parameters, true);
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (self) {
        m_localCache.insert(id, recording);
        upsertRecording(recording);
    }
    co_return recording;
}

QCoro::Task<Recording> RecordingsRepository::toggleRecordingType(QString id, bool followUpdates)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    RecordingService::TypeToggleStatusCallback onStatus;
    if (followUpdates) {
        onStatus = [self, id](const RecordingDetail &detail) {
            if (self) {
                self->applyRecordingDetail(detail, id);
            }
        };
    }
    auto toggling = service->toggleRecordingType(id, std::move(onStatus));
    const RecordingDetail detail = co_await std::move(toggling);
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (self) {
        cacheUnderIds(recording, id);
        upsertRecording(recording);
    }
    co_return recording;
}

void RecordingsRepository::applyRecordingDetail(const RecordingDetail &detail, const QString &id)
{
    const Recording recording = makeRecording(detail);
    cacheUnderIds(recording, id);
    upsertRecording(recording);
    startDetached(saveDetailLocally(detail));
}

QCoro::Task<Recording> RecordingsRepository::togglePublicShare(QString id, QString status)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const RecordingDetail detail = co_await service->togglePublicShare(id, status);
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (self) {
        cacheUnderIds(recording, id);
        upsertRecording(recording);
    }
    co_return recording;
}

QCoro::Task<void> RecordingsRepository::saveDetailLocally(const RecordingDetail &detail) const
{
    return writeLocally(m_dependencies.appLogger, m_dependencies.dbRepository->saveRecording(detail),
        u"Failed to save a recording locally"_s, { { u"recordingId"_s, detail.id } });
}

QCoro::Task<void> RecordingsRepository::syncLocalDatabaseIfNeeded(bool force)
{
    if (!force && m_lastDatabaseSyncAt) {
        const auto elapsed = std::chrono::milliseconds(m_lastDatabaseSyncAt->msecsTo(now()));
        if (elapsed < databaseSyncInterval) {
            co_return;
        }
    }
    if (m_isDatabaseSyncInFlight) {
        co_return;
    }
    m_isDatabaseSyncInFlight = true;

    const QPointer<RecordingsRepository> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const auto dbRepository = m_dependencies.dbRepository;
    try {
        // Thousands of notes decode off the main thread; the database writes on its own worker.
        QList<RecordingDetail> details = co_await apiClient->fetchAllRecordings();
        if (!details.isEmpty()) {
            co_await dbRepository->saveRecordings(std::move(details));
        }
    } catch (...) {
        if (self) {
            self->m_isDatabaseSyncInFlight = false;
        }
        throw;
    }
    if (self) {
        m_lastDatabaseSyncAt = now();
        m_isDatabaseSyncInFlight = false;
    }
}

void RecordingsRepository::removeCompletedSession(const QString &localId)
{
    const auto &store = m_dependencies.activeRecordingSessionStore;
    const auto session = store->session(localId);
    if (session && session->uploadCompleted && session->processCompleted) {
        store->removeSession(localId);
    }
}

void RecordingsRepository::handleActiveRecordingsChange(const QMap<QString, RecordingState> &states)
{
    const auto &store = m_dependencies.activeRecordingSessionStore;
    bool listChanged = false;
    int reloads = 0;
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        const QString &key = it.key();
        const RecordingState &state = it.value();
        if (m_subnoteParentMap.contains(key)) {
            continue;
        }
        const qsizetype index = indexOfRecordingId(key);
        if (index < 0) {
            continue;
        }
        const auto previous = m_previousStatuses.constFind(key);
        const bool hadPrevious = previous != m_previousStatuses.constEnd();
        const bool sameAsPrevious = hadPrevious && *previous == state.status;

        Recording &entry = m_list[index];
        entry.status = state.status;
        if (state.recording) {
            const RecordingDetail &detail = *state.recording;
            entry.title = detail.title;
            entry.transcript = detail.transcript;
            entry.publicSlug = detail.public_slug;
            entry.publicSlugKey = detail.public_slug_key;
            entry.isPublished = detail.is_published == 1;
            entry.isProcessed = detail.is_processed.value_or(state.status != FirebaseRecordingStatus::notProcessed);
            m_localCache.insert(key, entry);
        }
        listChanged = true;
        if (sameAsPrevious) {
            continue;
        }
        m_previousStatuses.insert(key, state.status);

        const QString entryId = entry.id;
        const auto session = store->session(entryId);
        if (!session) {
            if (isMilestoneStatus(state.status)) {
                ++reloads;
            }
            continue;
        }
        if (isFailure(state.status)) {
            store->removeSession(entryId);
            continue;
        }
        switch (state.status) {
        case FirebaseRecordingStatus::transcriptGenerated:
            if (!session->isExistingRecording) {
                store->updateSummaryStage(entryId, ActiveRecordingSummaryStage::identifyingKeyTopics);
            }
            ++reloads;
            break;
        case FirebaseRecordingStatus::titleGenerated:
            store->setHasGeneratedTitle(entryId, true);
            ++reloads;
            break;
        case FirebaseRecordingStatus::transcriptFormatted:
            store->setHasFormattedTranscript(entryId, true);
            break;
        case FirebaseRecordingStatus::summaryGenerated:
            store->setHasGeneratedSummary(entryId, true);
            if (!session->isExistingRecording) {
                store->updateSummaryStage(entryId, ActiveRecordingSummaryStage::writingSummary);
            }
            ++reloads;
            break;
        case FirebaseRecordingStatus::meetingCompleted:
            ++reloads;
            break;
        default:
            break;
        }
    }
    // One announcement for the whole update, however many entries it touched.
    if (listChanged) {
        publishList();
    }
    for (int i = 0; i < reloads; ++i) {
        startDetached(reloadFirstPage());
    }
}

QCoro::Task<void> RecordingsRepository::reloadFirstPage()
{
    m_paginationState.set(PaginationState {});
    co_await loadRecordings(std::nullopt);
}

void RecordingsRepository::handleCompletedRecording(const RecordingDetail &detail)
{
    const Recording recording = makeRecording(detail);
    upsertRecording(recording);
    m_dependencies.activeRecordingSessionStore->setProcessCompleted(recording.id, true);
    removeCompletedSession(recording.id);
    startDetached(saveDetailLocally(detail));
}

void RecordingsRepository::updateRecordingStatus(const QString &localId, FirebaseRecordingStatus status)
{
    const qsizetype index = indexOfId(localId);
    if (index < 0) {
        return;
    }
    m_list[index].status = status;
    publishList();
    m_localCache.insert(localId, m_list.at(index));
}

void RecordingsRepository::reconcileRecordingId(const QString &localId, const QString &serviceId)
{
    const qsizetype index = indexOfId(localId);
    if (index < 0) {
        return;
    }
    QList<Recording> list = m_list;
    list[index].recordingId = serviceId;
    list[index].id = serviceId;
    replaceList(std::move(list));
    m_localCache.insert(serviceId, m_list.at(index));
    if (localId != serviceId) {
        m_localCache.remove(localId);
    }
    m_dependencies.activeRecordingSessionStore->replaceSessionId(localId, serviceId);
    m_recordingIdReconciliations.send(RecordingIdReconciliation { localId, serviceId });
    if (m_subnoteParentMap.contains(localId)) {
        const QString parentId = m_subnoteParentMap.take(localId);
        m_subnoteParentMap.insert(serviceId, parentId);
    }
}

void RecordingsRepository::updateLocalRecording(const QString &localId, const std::optional<QString> &title,
    const std::optional<QString> &notes, const std::optional<QString> &transcript, std::optional<qint64> durationMs,
    const std::optional<QUrl> &audioURL, std::optional<qint64> recordingType)
{
    const qsizetype index = indexOfId(localId);
    if (index < 0) {
        return;
    }
    Recording &entry = m_list[index];
    if (title) {
        entry.title = title;
    }
    if (transcript) {
        entry.transcript = transcript;
    }
    if (durationMs) {
        entry.duration = *durationMs;
    }
    if (audioURL) {
        entry.audioURL = *audioURL;
    }
    if (recordingType) {
        entry.recording_type = recordingType;
    }
    if (notes) {
        const QString text = notes->trimmed();
        QList<AttachmentAPI> attachments = entry.attachments.value_or(QList<AttachmentAPI> {});
        const auto found = std::find_if(attachments.begin(), attachments.end(),
            [](const AttachmentAPI &attachment) { return attachment.type == AttachmentType::added_note; });
        const QDateTime current = now();
        const QString stamp = formatInternetDateTime(current, false);
        if (found != attachments.end()) {
            if (text.isEmpty()) {
                attachments.erase(found);
            } else {
                found->description = text;
                found->updated_at = stamp;
                if (!found->recording_id) {
                    found->recording_id = entry.recordingId.value_or(entry.id);
                }
            }
        } else if (!text.isEmpty()) {
            AttachmentAPI attachment;
            attachment.description = text;
            attachment.id = -current.toMSecsSinceEpoch();
            attachment.type = AttachmentType::added_note;
            attachment.recording_id = entry.recordingId.value_or(entry.id);
            attachment.created_at = stamp;
            attachment.updated_at = stamp;
            attachments.append(attachment);
        }
        entry.attachments = attachments.isEmpty() ? std::nullopt : std::optional(attachments);
    }
    m_localCache.insert(localId, entry);
    publishList();
}

QCoro::Task<void> RecordingsRepository::deleteRecording(QString id)
{
    QString backendId = id;
    const qsizetype index = indexOfIdOrRecordingId(id);
    if (index >= 0) {
        const Recording &entry = m_list.at(index);
        backendId = entry.recordingId.value_or(entry.id);
        ClientDiagnostics::printLine(
            u"🗑️ Deleting recording with backend ID: "_s + backendId + u" (local ID: "_s + entry.id + u")"_s);
    } else if (const auto cached = cachedRecording(id)) {
        backendId = cached->recordingId.value_or(cached->id);
        ClientDiagnostics::printLine(u"🗑️ Deleting recording from cache with backend ID: "_s + backendId);
    } else {
        ClientDiagnostics::printLine(
            u"⚠️ Recording not found locally, assuming provided ID is backend ID: "_s + id);
    }

    QList<Recording> remaining;
    remaining.reserve(m_list.size());
    for (const Recording &entry : std::as_const(m_list)) {
        if (entry.id != id && entry.recordingId != id) {
            remaining.append(entry);
        }
    }
    if (remaining.size() != m_list.size()) {
        replaceList(std::move(remaining));
    }
    m_localCache.remove(id);
    m_localCache.remove(backendId);
    PaginationState state = m_paginationState.value();
    state.totalCount = std::max(state.totalCount - 1, 0);
    m_paginationState.set(state);

    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const auto dbRepository = m_dependencies.dbRepository;
    const auto appLogger = m_dependencies.appLogger;
    std::exception_ptr failure;
    try {
        co_await service->deleteRecording(backendId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // A row left behind stays until it is replaced; the note is gone from the service.
        auto deleting = writeLocally(appLogger, dbRepository->deleteRecording(backendId),
            u"Failed to delete a recording locally"_s, { { u"recordingId"_s, backendId } });
        co_await std::move(deleting);
        co_return;
    }
    ClientDiagnostics::printLine(u"❌ Failed to delete recording "_s + backendId + u": "_s + describeError(failure));
    if (self) {
        co_await self->loadMoreRecordings(std::nullopt, std::nullopt);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> RecordingsRepository::discardRecording(QString id)
{
    const auto service = m_dependencies.recordingService;
    const auto dbRepository = m_dependencies.dbRepository;
    const auto appLogger = m_dependencies.appLogger;
    co_await service->deleteRecording(id);
    // A row left behind stays until it is replaced; the recording is gone from the service.
    auto deleting = writeLocally(appLogger, dbRepository->deleteRecording(id),
        u"Failed to delete a recording locally"_s, { { u"recordingId"_s, id } });
    co_await std::move(deleting);
}

void RecordingsRepository::removeRecordings(
    const std::optional<QString> &firstId, const std::optional<QString> &secondId)
{
    QSet<QString> ids;
    if (firstId) {
        ids.insert(*firstId);
    }
    if (secondId) {
        ids.insert(*secondId);
    }
    if (ids.isEmpty()) {
        return;
    }
    QList<Recording> remaining;
    remaining.reserve(m_list.size());
    for (const Recording &entry : std::as_const(m_list)) {
        if (!ids.contains(entry.id) && !(entry.recordingId && ids.contains(*entry.recordingId))) {
            remaining.append(entry);
        }
    }
    if (remaining.size() != m_list.size()) {
        replaceList(std::move(remaining));
    }
    for (const QString &id : std::as_const(ids)) {
        m_localCache.remove(id);
        m_dependencies.activeRecordingSessionStore->removeSession(id);
    }
    PaginationState state = m_paginationState.value();
    state.totalCount = std::max(state.totalCount - static_cast<int>(ids.size()), 0);
    m_paginationState.set(state);
}

void RecordingsRepository::clearAll()
{
    replaceList({});
    m_localCache.clear();
    const auto sessions = m_dependencies.activeRecordingSessionStore->sessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        m_dependencies.activeRecordingSessionStore->removeSession(it.key());
    }
    m_paginationState.set(PaginationState {});
    // The next user must get a full copy of their notes at once, not an hour later.
    m_lastDatabaseSyncAt.reset();
}

} // namespace kestrelune
