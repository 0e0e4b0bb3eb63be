/*
 * Applies changes to single recordings in the in-memory list, the local cache and the local
 * database. The request coroutines share a path: wait for the answer, turn the detail into a
 * Recording, save it locally, then update cache and list through upsertRecording, asking
 * takesAnswer again after the save. Texts not yet sent are held apart from the list and laid over
 * it by withUnsentTexts. Numbered newest copies decide whether a page entry or an earlier single
 * answer is the fresher one.
 */
#include "recordings/RecordingsRepository.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/Cancellation.h"
#include "foundation/HTTPMethod.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsDBRepository.h"
#include "recordings/RecordingsRepositorySupport.h"

#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace kestrelune {

using recordingsrepository::sortNewestFirst;
using recordingsrepository::writeLocally;

// Replaces the entry that matches by id or by recordingId, and adds the recording if neither
// matches. When the two lookups hit different rows the earlier one is taken: id at row 5 and
// recordingId at row 2 gives row 2. A replaced entry keeps its position; only an added one
// triggers sorting.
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

void RecordingsRepository::setUnsentText(const QString &noteId, const UnsentText &text)
{
    if (m_unsentTexts.value(noteId) == text) {
        return;
    }
    // An empty text is removed, not stored, so isEmpty() in withUnsentTexts and forgetUnsentTexts
    // means that no note has unsent text.
    if (text == UnsentText {}) {
        m_unsentTexts.remove(noteId);
    } else {
        m_unsentTexts.insert(noteId, text);
    }
    publishList();
}

void RecordingsRepository::forgetUnsentTexts()
{
    if (!m_unsentTexts.isEmpty()) {
        m_unsentTexts.clear();
        publishList();
    }
}

// Works on its own copy, so the caller's list keeps the values without the unsent texts. Only the
// fields that are set replace anything: an unsent title alone leaves the transcript as it was.
QList<Recording> RecordingsRepository::withUnsentTexts(QList<Recording> recordings) const
{
    if (m_unsentTexts.isEmpty()) {
        return recordings;
    }
    for (Recording &recording : recordings) {
        const auto unsent = m_unsentTexts.constFind(backendId(recording));
        if (unsent == m_unsentTexts.constEnd()) {
            continue;
        }
        if (unsent->title) {
            recording.title = unsent->title;
        }
        if (unsent->transcript) {
            recording.transcript = unsent->transcript;
        }
    }
    return recordings;
}

// Gives the copy the next number from m_copiesKept; withNewerCopies and withoutNewerCopies compare
// that number with their asked value. An answer for the note also takes back a mark set by
// forgetNoteGoneFromService.
void RecordingsRepository::keepNewestCopy(const Recording &recording)
{
    m_goneIds.remove(backendId(recording));
    m_newestCopies.insert(backendId(recording), NewestCopy { ++m_copiesKept, recording });
}

// Settles each entry against the kept copy of the same note. With asked 4, a copy numbered 5
// replaces the entry; with asked 5 the entry wins and becomes the kept copy under the next number.
// Notes without a kept copy pass through and get none.
QList<Recording> RecordingsRepository::withNewerCopies(quint64 asked, QList<Recording> entries)
{
    if (m_newestCopies.isEmpty()) {
        return entries;
    }
    for (Recording &entry : entries) {
        const auto newest = m_newestCopies.find(backendId(entry));
        if (newest == m_newestCopies.end()) {
            continue;
        }
        if (newest->kept > asked) {
            entry = newest->recording;
        } else {
            *newest = NewestCopy { ++m_copiesKept, entry };
        }
    }
    return entries;
}

// Drops outdated details rather than swapping them, as the kept copy is a Recording and the result
// needs RecordingDetail values. The comparison is the one in withNewerCopies, but no copy is
// renumbered.
QList<RecordingDetail> RecordingsRepository::withoutNewerCopies(quint64 asked, QList<RecordingDetail> details) const
{
    if (!m_newestCopies.isEmpty()) {
        details.removeIf([this, asked](const RecordingDetail &detail) {
            const auto newest = m_newestCopies.constFind(detail.recording_id.value_or(detail.id));
            return newest != m_newestCopies.constEnd() && newest->kept > asked;
        });
    }
    return details;
}

QCoro::Task<std::optional<Recording>> RecordingsRepository::refreshRecording(QString id)
{
    if (const auto cached = cachedRecording(id)) {
        co_return cached;
    }
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    // clearAll raises m_accountGeneration, so the value must be read before the wait; read
    // afterwards, it would match even for an answer that belongs to the cleared account.
    const quint64 generation = m_accountGeneration;
    const RecordingDetail detail = co_await service->fetchRecording(id);
    if (!takesAnswer(self, generation)) {
        co_return std::nullopt;
    }
    const Recording recording = makeRecording(detail);
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    // The database write is a second wait, so the repository may be gone or cleared by now
    // although the first check passed. The recording is still returned, but cache and list stay
    // untouched.
    if (!takesAnswer(self, generation)) {
        co_return recording;
    }
    m_localCache.insert(id, recording);
    upsertRecording(recording);
    co_return recording;
}

QCoro::Task<void> RecordingsRepository::fetchRecording(QString id)
{
    co_await fetchLatestRecording(std::move(id));
}

QCoro::Task<Recording> RecordingsRepository::fetchLatestRecording(QString id)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const quint64 generation = m_accountGeneration;
    const RecordingDetail detail = co_await service->fetchRecording(id);
    if (!self) {
        throw CancelledError();
    }
    const Recording recording = makeRecording(detail);
    if (!takesAnswer(self, generation)) {
        co_return recording;
    }
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (takesAnswer(self, generation)) {
        m_localCache.insert(id, recording);
        upsertRecording(recording);
        keepNewestCopy(recording);
    }
    co_return recording;
}

QCoro::Task<Recording> RecordingsRepository::updateRecording(
    QString id, std::optional<QString> title, std::optional<QString> transcript, std::optional<QString> note)
{
    // Only the fields the caller passed go into the PATCH body: an absent one is left out, while a
    // present but empty string is sent as an empty value.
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
    const quint64 generation = m_accountGeneration;
    const RecordingDetail detail = co_await apiClient->request<RecordingDetail>(
        u"/recordings/"_s + pathSegment(id), HTTPMethod::patch, parameters, true);
    const Recording recording = makeRecording(detail);
    if (!takesAnswer(self, generation)) {
        co_return recording;
    }
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (takesAnswer(self, generation)) {
        m_localCache.insert(id, recording);
        upsertRecording(recording);
        keepNewestCopy(recording);
    }
    co_return recording;
}

QCoro::Task<Recording> RecordingsRepository::toggleRecordingType(QString id, bool followUpdates)
{
    const QPointer<RecordingsRepository> self(this);
    const auto service = m_dependencies.recordingService;
    const quint64 generation = m_accountGeneration;
    RecordingService::TypeToggleStatusCallback onStatus;
    if (followUpdates) {
        // Holds the QPointer and the generation, because a report may come in when the repository
        // is already gone or cleared. An accepted report goes straight to the list, ahead of the
        // final answer handled below.
        onStatus = [self, id, generation](const RecordingDetail &detail) {
            if (takesAnswer(self, generation)) {
                self->applyRecordingDetail(detail, id);
            }
        };
    }
    auto toggling = service->toggleRecordingType(id, std::move(onStatus));
    const RecordingDetail detail = co_await std::move(toggling);
    const Recording recording = makeRecording(detail);
    if (!takesAnswer(self, generation)) {
        co_return recording;
    }
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (takesAnswer(self, generation)) {
        cacheUnderIds(recording, id);
        upsertRecording(recording);
    }
    co_return recording;
}

// Updates cache and list at once and leaves the database write running detached, since the status
// callback that calls this cannot wait.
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
    const quint64 generation = m_accountGeneration;
    const RecordingDetail detail = co_await service->togglePublicShare(id, status);
    const Recording recording = makeRecording(detail);
    if (!takesAnswer(self, generation)) {
        co_return recording;
    }
    auto saving = saveDetailLocally(detail);
    co_await std::move(saving);
    if (takesAnswer(self, generation)) {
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

} // namespace kestrelune
