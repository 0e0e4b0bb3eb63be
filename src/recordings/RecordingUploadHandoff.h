#pragma once

#include "model/Recording.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class ActiveRecordingSessionStore;
class AppLogger;
class RecordingService;
class RecordingsRepository;
struct ExistingRecordingRecoveryResult;

// What the upload hand-off is given by the recording controller.
struct RecordingUploadRequest {
    QString localId;
    std::optional<QUrl> audioURL;
    std::optional<qint64> measuredDurationMs;
    qint64 durationMs = 0;
    bool isExistingRecording = false;
    qint64 recordingType = 1;
    QString notes;
    std::optional<QString> title;
    std::optional<QString> fallbackTitle;
    std::optional<QString> transcript;
    std::optional<QString> fallbackTranscript;
    std::optional<QList<RecordingTranscriptSegment>> transcriptSegments;
    std::optional<QUrl> recoveryFolderURL;
    std::optional<QString> parentId;
};

// The end of a hand-off: the service id, or the failure.
struct RecordingUploadOutcome {
    std::optional<QString> serviceId;
    std::exception_ptr error;
};

// Hands finished recordings to the recording service for upload and keeps their list entries in
// step: placeholder entries while the audio exists only as a file, the service id once it is known,
// the failure mark when the upload fails, and retries from the recording's recovery folder. Along
// the way a recording is known by `localId`, the id of its list entry and in-flight session. Main
// thread only.
class RecordingUploadHandoff : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // The list the hand-off's entries live in.
        std::shared_ptr<RecordingsRepository> repository;
        std::shared_ptr<RecordingService> recordingService;
        std::shared_ptr<RecordingRecoveryStoreProtocol> recordingRecoveryStore;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        // Optional: failed uploads and recovery-folder lookups are logged when present.
        std::shared_ptr<AppLogger> appLogger;
        // The current time, which dates placeholders; the system clock when absent.
        std::function<QDateTime()> clock;
    };
    using UploadCompletion = std::function<void(const RecordingUploadOutcome &)>;

    explicit RecordingUploadHandoff(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingUploadHandoff() override;

    // Never throws; the outcome reaches only the completion, in a later turn of the event loop.
    QCoro::Task<void> uploadNewRecording(RecordingUploadRequest request, UploadCompletion completion = {});

    // The stop's hand-off of the recording listed, or in flight, under `localId`: the audio, type,
    // parent and fallbacks come from its list entry, else its in-flight session. Without either the
    // completion gets "Active recording session not found." and nothing starts. Returns at once; the
    // outcome reaches only the completion.
    void startRecordingUpload(const QString &localId, bool isExistingRecording, std::optional<qint64> durationMs,
        std::optional<QString> title, std::optional<QString> notes, std::optional<QString> transcript,
        QList<RecordingTranscriptSegment> transcriptSegments, std::optional<QUrl> recoveryFolderURL,
        UploadCompletion completion);

    // A placeholder entry for a recording that exists only as a file, or an update of its entry.
    QCoro::Task<void> submitRecording(std::optional<QString> id, qint64 recordingType, bool isMeeting,
        std::optional<QUrl> audioURL, std::optional<QString> notes, std::optional<QString> transcript,
        qint64 durationMs);
    // As submitRecording, then starts the hand-off without waiting for it.
    QCoro::Task<void> submitRecordingFromFile(qint64 recordingType, bool isMeeting,
        std::optional<QUrl> recoveryFolderURL, std::optional<QUrl> audioURL, std::optional<QString> notes,
        std::optional<QString> transcript, std::optional<QList<RecordingTranscriptSegment>> transcriptSegments,
        qint64 durationMs);
    // Repeats a failed upload from the recording's recovery folder; never throws. The entry's service
    // id is accepted in place of its local id. Its end: the service id when the folder went to the
    // service, the failure that kept it from going (the entry marked failed again; a failed note
    // without its folder fails with `localAudioUnavailable`), or neither when a processed note had
    // nothing to send or the entry's retry already runs.
    QCoro::Task<RecordingUploadOutcome> retryUpload(QString localId);
    // The entry after a recovery of its folder that sent nothing: the entry of a recording the service
    // no longer has goes with its session; that of one the service holds further on shows the service's
    // copy. False, and nothing changed, when the folder was sent or the service holds it blank.
    bool settleRecoveredEntry(const QString &localId, const ExistingRecordingRecoveryResult &result);
    // The upload of the recording listed under `localId` failed with its audio still on this computer:
    // the entry shows the failure, and its session keeps it over the service's copy, which waits for that
    // audio, so that Retry sends the audio again rather than asking the service to process the copy.
    void markUploadFailed(const QString &localId);

private:
    [[nodiscard]] Recording makePlaceholder(const QString &localId, const std::optional<QString> &recordingId,
        const QUrl &audioURL, qint64 duration, const std::optional<QString> &transcript, qint64 recordingType) const;
    QCoro::Task<std::optional<RecordingRecoveryItem>> findRecoveryItem(QString localId, std::optional<Recording> entry);
    void logUploadFailure(const QString &localId, const std::exception_ptr &error) const;

    Dependencies m_dependencies;
    // The entries whose retry runs: a second press meanwhile would send the recording twice.
    QSet<QString> m_retryingIds;
};

} // namespace kestrelune
