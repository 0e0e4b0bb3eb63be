/*
 * Keeps the sessions as one published table: a write copies the current value, changes the copy
 * and sends it back whole. The setters for single fields go through `modify`, which finds the
 * session and hands it to a small lambda, while insertion, removal and the change of id edit the
 * table themselves. Insertion may create an entry, but the setters only touch one that exists, so
 * a late update for a removed session cannot bring it back.
 */
#include "recordings/ActiveRecordingSessionStore.h"

namespace kestrelune {

std::optional<ActiveRecordingSession> ActiveRecordingSessionStore::session(const QString &localId) const
{
    // The local table keeps the iterator and the end it is compared with in the same map, valid
    // until the session is copied out.
    const Sessions current = m_sessions.value();
    const auto found = current.constFind(localId);
    if (found == current.cend()) {
        return std::nullopt;
    }
    return found.value();
}

Subscription ActiveRecordingSessionStore::subscribe(std::function<void(const Sessions &)> callback)
{
    return m_sessions.subscribe(std::move(callback));
}

void ActiveRecordingSessionStore::insertSession(const QString &localId, const ActiveRecordingSession &session)
{
    Sessions current = m_sessions.value();
    // The key is the argument, and `session.localId` is stored as given, so the caller passes the
    // same id in both.
    current.insert(localId, session);
    m_sessions.send(std::move(current));
}

void ActiveRecordingSessionStore::removeSession(const QString &localId)
{
    Sessions current = m_sessions.value();
    current.remove(localId);
    m_sessions.send(std::move(current));
}

// Runs the change on a copy of the table and then sends that copy. The callback runs before this
// returns, which is why the setters' lambdas may capture their arguments by reference.
void ActiveRecordingSessionStore::modify(
    const QString &localId, const std::function<void(ActiveRecordingSession &)> &change)
{
    Sessions current = m_sessions.value();
    // The non-const `find` detaches the copy from Qt's implicitly shared data, so the edit stays
    // out of the published table until the send.
    const auto found = current.find(localId);
    if (found == current.end()) {
        return;
    }
    change(found.value());
    m_sessions.send(std::move(current));
}

void ActiveRecordingSessionStore::updateDuration(const QString &localId, qint64 durationMs)
{
    modify(localId, [durationMs](ActiveRecordingSession &session) { session.durationMs = durationMs; });
}

void ActiveRecordingSessionStore::updateAudioURL(const QString &localId, const QUrl &audioURL)
{
    modify(localId, [&audioURL](ActiveRecordingSession &session) { session.audioURL = audioURL; });
}

void ActiveRecordingSessionStore::updateSummaryStage(
    const QString &localId, std::optional<ActiveRecordingSummaryStage> stage)
{
    // An empty stage is stored like any other value, which clears the stage shown before.
    modify(localId, [stage](ActiveRecordingSession &session) { session.summaryStage = stage; });
}

void ActiveRecordingSessionStore::setUploadCompleted(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.uploadCompleted = value; });
}

void ActiveRecordingSessionStore::setUploadFailed(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.uploadFailed = value; });
}

void ActiveRecordingSessionStore::setMergedAudioAvailable(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.mergedAudioAvailable = value; });
}

void ActiveRecordingSessionStore::setProcessCompleted(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.processCompleted = value; });
}

void ActiveRecordingSessionStore::setHasGeneratedTitle(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.hasGeneratedTitle = value; });
}

void ActiveRecordingSessionStore::setHasFormattedTranscript(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.hasFormattedTranscript = value; });
}

void ActiveRecordingSessionStore::setHasGeneratedSummary(const QString &localId, bool value)
{
    modify(localId, [value](ActiveRecordingSession &session) { session.hasGeneratedSummary = value; });
}

void ActiveRecordingSessionStore::updateRecordingType(const QString &localId, qint64 recordingType)
{
    modify(localId, [recordingType](ActiveRecordingSession &session) { session.recordingType = recordingType; });
}

void ActiveRecordingSessionStore::updateTranscript(const QString &localId, const std::optional<QString> &transcript)
{
    modify(localId, [&transcript](ActiveRecordingSession &session) { session.transcript = transcript; });
}

void ActiveRecordingSessionStore::replaceSessionId(const QString &oldId, const QString &newId)
{
    if (oldId == newId) {
        return;
    }
    Sessions current = m_sessions.value();
    std::optional<ActiveRecordingSession> moved;
    if (const auto found = current.find(oldId); found != current.end()) {
        // Copied out before the erase, which destroys the stored session and invalidates the
        // iterator.
        moved = found.value();
        current.erase(found);
    }
    // Sent as a copy because `current` is still needed for the insertion. Moving A to C in a table
    // of A and B sends B alone, then B and C. When the old id is unknown, the unchanged table is
    // sent here and the function ends.
    m_sessions.send(current);
    if (!moved) {
        return;
    }
    // The session carries its own key, so the field has to change together with the id it is filed
    // under.
    moved->localId = newId;
    current.insert(newId, *moved);
    m_sessions.send(std::move(current));
}

} // namespace kestrelune
