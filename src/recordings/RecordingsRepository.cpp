/*
 * Converts the service's note details into list entries and keeps those entries findable. The
 * constructor subscribes to the recording service, whose active recordings and completed details
 * drive the two handlers. makeRecordings filters out deleted notes and passes the rest to
 * makeRecording, which lays the local session's state over the service's fields. The list is
 * swapped in replaceList, which rebuilds both position indexes before publishing. The cache is a
 * separate map holding copies under several ids, so changing the list does not change it.
 */
#include "recordings/RecordingsRepository.h"

#include "model/InternetDateTime.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// A decimal integer with an optional leading sign and nothing else.
std::optional<qint64> parseSignedInteger(const QString &text)
{
    // The view without its sign serves only the check below; the conversion reads the full text,
    // so "-5" keeps its minus. Checking first matters because toLongLong would also accept
    // surrounding spaces.
    QStringView digits(text);
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        digits = digits.mid(1);
    }
    // A lone "+" or "-" leaves nothing here and is refused. isDigit accepts digits of other
    // scripts too, so the bound of 128 keeps the check to ASCII.
    if (digits.isEmpty()
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still overflow: "9223372036854775808" is one too large, clears ok and gives
    // nothing.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

qint64 wholeMilliseconds(double duration)
{
    // Out-of-range or non-finite durations cannot be shown; they count as no duration.
    if (!std::isfinite(duration) || duration >= static_cast<double>(std::numeric_limits<qint64>::max())
        || duration <= static_cast<double>(std::numeric_limits<qint64>::min())) {
        return 0;
    }
    // The fraction is dropped towards zero, so 1499.9 gives 1499. The bounds above must come
    // first, since converting a double that qint64 cannot hold is undefined.
    return static_cast<qint64>(std::trunc(duration));
}

} // namespace

RecordingsRepositoryError::RecordingsRepositoryError(Kind kind)
    : m_kind(kind)
{
}

// Both kinds share the code -1, so callers that must tell them apart need kind() or the
// description.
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
    // Whole seconds are taken first and negatives are raised to zero. For example, 3725000 ms is
    // 3725 s: 3600 s make 1 hour, the remaining 125 s give 2 minutes and 5 seconds, so the text is
    // 01:02:05.
    const qint64 total = std::max<qint64>(milliseconds / 1000, 0);
    return u"%1:%2:%3"_s.arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString formatTranscriptSegmentLine(const RecordingTranscriptSegment &segment)
{
    const qint64 speaker = parseSignedInteger(segment.speaker).value_or(1);
    // The text is joined on rather than passed through arg(), so a "%1" spoken or typed in it
    // stays as it is.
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
    // A well-formed integer may still match no known status, hence the second fallback.
    return firebaseRecordingStatusFromCode(*code).value_or(FirebaseRecordingStatus::processCompleted);
}

RecordingsRepository::RecordingsRepository(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    // The callbacks hold a QPointer, which turns null once this object is destroyed; from then on
    // they do nothing.
    const QPointer<RecordingsRepository> self(this);
    m_subscriptions.push_back(m_dependencies.recordingService->activeRecordings().subscribe(
        [self](const RecordingService::ActiveRecordings &states) {
            if (self) {
                self->handleActiveRecordingsChange(states);
            }
        }));
    m_subscriptions.push_back(m_dependencies.recordingService->latestCompletedRecording().subscribe(
        [self](const std::optional<RecordingDetail> &detail) {
            // An empty value means there is no completed recording to handle.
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
    // The result is a copy, so changing it does not touch the cache.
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

    // The service id fills both id and recordingId, so both indexes find a converted entry.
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
    // Absent tags leave the entry's field as constructed, while a present but empty list is still
    // assigned.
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
    // Without an explicit flag, the service's status decides: notProcessed gives false, every
    // other status true. This uses the status read above, so the upload failure set below does not
    // alter it.
    recording.isProcessed = detail.is_processed.value_or(status != FirebaseRecordingStatus::notProcessed);

    if (const auto session = m_dependencies.activeRecordingSessionStore->session(recording.id)) {
        // The session's type replaces the one from the detail.
        recording.recording_type = session->recordingType;
        // The service's copy waits for audio that only this computer holds.
        if (session->uploadFailed && !session->uploadCompleted) {
            recording.status = FirebaseRecordingStatus::uploadedFailed;
        }
    }
    return recording;
}

QList<Recording> RecordingsRepository::makeRecordings(const QList<RecordingDetail> &details) const
{
    QList<Recording> result;
    result.reserve(details.size());
    for (const RecordingDetail &detail : details) {
        if (!detail.deleted_at && !m_deletedIds.contains(detail.id)) {
            result.append(makeRecording(detail));
        }
    }
    return result;
}

QList<RecordingDetail> RecordingsRepository::withoutDeletedHere(QList<RecordingDetail> details) const
{
    // Unlike makeRecordings, this keeps details that carry deleted_at; only ids deleted or
    // discarded here are removed.
    if (!m_deletedIds.isEmpty()) {
        details.removeIf([this](const RecordingDetail &detail) { return m_deletedIds.contains(detail.id); });
    }
    return details;
}

void RecordingsRepository::replaceList(QList<Recording> list)
{
    m_list = std::move(list);
    // Both indexes store positions in the list, so old ones would point at the wrong entries after
    // the swap.
    m_idIndex.clear();
    m_recordingIdIndex.clear();
    m_idIndex.reserve(m_list.size());
    m_recordingIdIndex.reserve(m_list.size());
    // Walking backwards leaves the first position of each key, as the lookups by id want.
    for (qsizetype i = m_list.size() - 1; i >= 0; --i) {
        const Recording &entry = m_list.at(i);
        // insert() overwrites, so for ids A, B, A the key A is set to 2 and ends at 0.
        m_idIndex.insert(entry.id, i);
        if (entry.recordingId) {
            m_recordingIdIndex.insert(*entry.recordingId, i);
        }
    }
    // Publishing comes last so that a subscriber looking up an id in response gets positions
    // matching the new list.
    publishList();
}

void RecordingsRepository::publishList()
{
    m_recordingsPublisher.send(m_list);
}

qsizetype RecordingsRepository::indexOfId(const QString &id) const
{
    // Position 0 is valid, so a missing key must give -1 rather than the default zero.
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
    // The -1 cases are settled before taking the minimum, or a miss would beat a real position.
    // With hits at 5 by id and 2 by service id, the result is 2.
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
        // Without a service id both inserts use the same key. When entries share a key, the later
        // one in the list wins.
        m_localCache.insert(entry.recordingId.value_or(entry.id), entry);
        m_localCache.insert(entry.id, entry);
    }
}

void RecordingsRepository::cacheUnderIds(const Recording &recording, const QString &requestedId)
{
    // The requested id may be neither of the note's own ids, so it gets its own copy; later
    // lookups by it would otherwise miss or return an older one.
    m_localCache.insert(requestedId, recording);
    m_localCache.insert(recording.id, recording);
    if (recording.recordingId) {
        m_localCache.insert(*recording.recordingId, recording);
    }
}

} // namespace kestrelune
