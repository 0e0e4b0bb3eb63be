#pragma once

#include "foundation/Publisher.h"
#include "recordings/ActiveRecordingSession.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kestrelune {

// The in-memory sessions of every recording in flight, keyed by local id. Every write publishes
// the whole table once, also when nothing changed in it; nothing is kept on disk. Main thread only.
class ActiveRecordingSessionStore {
public:
    using Sessions = QMap<QString, ActiveRecordingSession>;

    [[nodiscard]] Sessions sessions() const { return m_sessions.value(); }
    [[nodiscard]] std::optional<ActiveRecordingSession> session(const QString &localId) const;
    // Called at once with the current table, then after every write.
    [[nodiscard]] Subscription subscribe(std::function<void(const Sessions &)> callback);

    // Stores the session under the id, replacing any other.
    void insertSession(const QString &localId, const ActiveRecordingSession &session);
    // Publishes also when there was no session under the id.
    void removeSession(const QString &localId);

    // Each changes one field of the session filed under the id and publishes; without such a
    // session nothing happens and nothing is published.
    void updateDuration(const QString &localId, qint64 durationMs);
    void updateAudioURL(const QString &localId, const QUrl &audioURL);
    void updateSummaryStage(const QString &localId, std::optional<ActiveRecordingSummaryStage> stage);
    void setUploadCompleted(const QString &localId, bool value);
    void setUploadFailed(const QString &localId, bool value);
    void setMergedAudioAvailable(const QString &localId, bool value);
    void setProcessCompleted(const QString &localId, bool value);
    void setHasGeneratedTitle(const QString &localId, bool value);
    void setHasFormattedTranscript(const QString &localId, bool value);
    void setHasGeneratedSummary(const QString &localId, bool value);
    void updateRecordingType(const QString &localId, qint64 recordingType);
    void updateTranscript(const QString &localId, const std::optional<QString> &transcript);

    // Moves the session to the new id (its `localId` included), replacing a session filed there.
    // Equal ids do nothing; otherwise the removal publishes once and the insertion once more.
    void replaceSessionId(const QString &oldId, const QString &newId);

private:
    void modify(const QString &localId, const std::function<void(ActiveRecordingSession &)> &change);

    Publisher<Sessions> m_sessions;
};

} // namespace kestrelune
