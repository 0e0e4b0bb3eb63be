/*
 * Changes single entries of the in-memory recording list while a recording is still on its way to
 * the service. An entry is found by its local id until `reconcileRecordingId` gives it the
 * service's id, after which the local id no longer finds it. Each change to the list is published
 * and copied into `m_localCache`, so the two stay in step. An id that is not listed makes an
 * update do nothing.
 */
#include "recordings/RecordingsRepository.h"

#include "model/InternetDateTime.h"
#include "recordings/ActiveRecordingSessionStore.h"

#include <algorithm>

namespace kestrelune {

void RecordingsRepository::insertAtFront(const Recording &recording)
{
    QList<Recording> list = m_list;
    list.prepend(recording);
    replaceList(std::move(list));
    m_localCache.insert(recording.id, recording);
}

// Needs both flags: a session that is uploaded but not yet processed stays in the store, and an
// unknown id is ignored.
void RecordingsRepository::removeCompletedSession(const QString &localId)
{
    const auto &store = m_dependencies.activeRecordingSessionStore;
    const auto session = store->session(localId);
    if (session && session->uploadCompleted && session->processCompleted) {
        store->removeSession(localId);
    }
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

// Moves everything keyed by the local id to the service's id. With `recordingId` set,
// `mergeWithInFlightEntries` can recognise the fetched copy of this note and drop the in-flight
// one instead of listing both.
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
    // With equal ids, removing the old key would drop the entry cached just above.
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

// An absent argument leaves its field as it is. Notes that are present but blank remove the added
// note.
void RecordingsRepository::updateLocalRecording(const QString &localId, const std::optional<QString> &title,
    const std::optional<QString> &notes, const std::optional<QString> &transcript, std::optional<qint64> durationMs,
    const std::optional<QUrl> &audioURL, std::optional<qint64> recordingType)
{
    const qsizetype index = indexOfId(localId);
    if (index < 0) {
        return;
    }
    // A reference into `m_list`, valid only while the list is not resized or replaced.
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
        // Trimmed first, so "  " counts as empty and deletes the note, while " a " is stored as
        // "a".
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
            // Negated milliseconds since 1970: a clock at 5000 ms gives the id -5000.
            attachment.id = -current.toMSecsSinceEpoch();
            attachment.type = AttachmentType::added_note;
            attachment.recording_id = entry.recordingId.value_or(entry.id);
            attachment.created_at = stamp;
            attachment.updated_at = stamp;
            attachments.append(attachment);
        }
        // An emptied list is stored as no attachments at all.
        entry.attachments = attachments.isEmpty() ? std::nullopt : std::optional(attachments);
    }
    m_localCache.insert(localId, entry);
    publishList();
}

} // namespace kestrelune
