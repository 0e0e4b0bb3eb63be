#pragma once

#include "foundation/AppLogEntry.h"
#include "foundation/DeviceInfo.h"
#include "foundation/JSONDecoding.h"
#include "foundation/Publisher.h"
#include "model/CreateRecordingResponse.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;
class ActiveRecordingSessionStore;
class AppLogger;
class FirebaseManager;
class RecordingRecoveryStoreProtocol;
class RecordingUsageEventBus;

// The answer to creating a blank recording.
struct BlankRecordingResponse {
    RecordingDetail recording;

    [[nodiscard]] static BlankRecordingResponse decode(const JSONObjectReader &reader);
    bool operator==(const BlankRecordingResponse &) const = default;
};

// The upload address of a recording that already exists on the service.
struct UploadAudioURLResponse {
    QString url;

    [[nodiscard]] static UploadAudioURLResponse decode(const JSONObjectReader &reader);
    bool operator==(const UploadAudioURLResponse &) const = default;
};

// A new recording's upload: the local audio and what the service records with it.
struct NewRecordingUpload {
    QUrl audioURL;
    qint64 duration = 0;
    std::optional<QString> parentId;
    qint64 recordingType = 1;
    QString note;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QList<RecordingTranscriptSegment>> transcriptSegments;
    std::optional<QString> localSessionId;
    std::optional<QUrl> recoveryFolderURL;

    bool operator==(const NewRecordingUpload &) const = default;
};

// The audio of a recording created blank on the service, with its live transcript.
struct ExistingRecordingUpload {
    QString recordingId;
    QUrl audioURL;
    qint64 duration = 0;
    qint64 recordingType = 1;
    std::optional<QString> note;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QList<RecordingTranscriptSegment>> transcriptSegments;
    std::optional<QString> localSessionId;
    std::optional<QUrl> recoveryFolderURL;

    bool operator==(const ExistingRecordingUpload &) const = default;
};

// A recovery folder of a recording that already exists on the service, read into its parts.
struct ExistingRecordingRecovery {
    QString recordingId;
    QUrl directoryURL;
    // Normally the folder's merged audio.
    std::optional<QUrl> audioURL;
    // Used when the audio file cannot tell its own duration.
    qint64 durationMs = 0;
    // As stored: 1 note, 2 meeting, 3 text note, 4 creation note, 5 summarised note.
    qint64 recordingType = 1;
    std::optional<QString> localId;
    std::optional<QString> note;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QList<RecordingTranscriptSegment>> transcriptSegments;
    // The folder's capture files hold audio that could not be merged yet.
    bool hasUnmergedAudio = false;
    // That merge failed because their disk, or the user's share of it, is full.
    bool hasNoRoomToMerge = false;

    bool operator==(const ExistingRecordingRecovery &) const = default;
};

// What became of a recovery folder handed to `RecordingService::recoverExistingRecording`.
struct ExistingRecordingRecoveryResult {
    enum class Kind {
        // The folder's audio or texts went to the recording, or it had nothing to send.
        sent,
        // The service's copy is further on than the folder: nothing was sent, the folder is settled.
        heldByService,
        // The service has no such recording (deleted, or cancelled): nothing was sent, the folder is settled.
        notFound,
        // The service holds the recording as blank as its folder: nothing was sent or settled.
        blank,
    };

    Kind kind = Kind::sent;
    QString recordingId;
    // The service's copy, for `heldByService`.
    std::optional<RecordingDetail> recording;

    bool operator==(const ExistingRecordingRecoveryResult &) const = default;
};

// Everything the application asks of the service about one recording: fetch, delete, type, blank
// creation, edits, public link, sharing, completion and the two upload flows; and it follows the
// processing status of uploaded recordings. Ids go into paths as one percent-encoded segment; an
// empty id is refused with `APIError::invalidURL`. Main thread only.
class RecordingService {
public:
    enum class CompletionKind { transcript, upload };

    struct SignedUrlResponse {
        QString url;

        [[nodiscard]] static SignedUrlResponse decode(const JSONObjectReader &reader);
        bool operator==(const SignedUrlResponse &) const = default;
    };

    struct TogglePublicShareResponse {
        RecordingDetail recording;

        [[nodiscard]] static TogglePublicShareResponse decode(const JSONObjectReader &reader);
        bool operator==(const TogglePublicShareResponse &) const = default;
    };

    // Any JSON object.
    struct EmptyResponse {
        [[nodiscard]] static EmptyResponse decode(const JSONObjectReader &reader);
        bool operator==(const EmptyResponse &) const = default;
    };

    using ActiveRecordings = QMap<QString, RecordingState>;
    // Waits between upload attempts and before a finished recording is dropped; injectable so
    // tests need not wait.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    using DeviceInfoProvider = std::function<DeviceInfo()>;
    // Called on the main thread for every status a recording's listener delivers.
    using ProcessingStatusHandler
        = std::function<void(FirebaseRecordingStatus status, const QString &recordingId, RecordType recordType)>;
    // Called on the main thread with each detail fetched while a type change is followed.
    using TypeToggleStatusCallback = std::function<void(const RecordingDetail &recording)>;

    struct Dependencies {
        std::shared_ptr<APIClientProtocol> apiClient;
        std::shared_ptr<FirebaseManager> firebaseManager;
        std::shared_ptr<RecordingRecoveryStoreProtocol> recordingRecoveryStore;
        std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore;
        std::shared_ptr<RecordingUsageEventBus> recordingUsageEventBus;
        std::shared_ptr<AppLogger> appLogger;
        DeviceInfoProvider deviceInfo;
        Sleeper sleeper;
    };

    // Without a device-information provider this machine is described; without a sleeper the
    // waits are real. Every delivered processing status goes to `handleProcessingStatus` until
    // another handler is set.
    explicit RecordingService(Dependencies dependencies);
    RecordingService(const RecordingService &) = delete;
    RecordingService &operator=(const RecordingService &) = delete;

    [[nodiscard]] Publisher<ActiveRecordings> &activeRecordings() { return m_activeRecordings; }
    [[nodiscard]] Publisher<std::optional<RecordingDetail>> &latestCompletedRecording()
    {
        return m_latestCompletedRecording;
    }
    [[nodiscard]] const std::shared_ptr<RecordingUsageEventBus> &recordingUsageEventBus() const
    {
        return m_dependencies.recordingUsageEventBus;
    }
    void setProcessingStatusHandler(ProcessingStatusHandler handler) { m_statusHandler = std::move(handler); }

    // The local file to upload: the recovery folder's merged audio when it can be had, else the
    // given file; `localAudioUnavailable` unless that is an existing local file.
    QCoro::Task<QUrl> resolveUploadAudioURL(QUrl audioURL, std::optional<QUrl> recoveryFolderURL);
    QCoro::Task<RecordingDetail> fetchRecording(QString id);
    QCoro::Task<QString> fetchSignedURL(QString id);
    // Drops the id from `activeRecordings` first, also when the delete then fails.
    QCoro::Task<void> deleteRecording(QString id);
    // With a callback, the type-change listener is started before the type is changed.
    QCoro::Task<RecordingDetail> toggleRecordingType(QString id, TypeToggleStatusCallback onStatus = {});
    // The new recording's id; through the short-lived session.
    QCoro::Task<QString> createBlankRecording(qint64 recordingType, std::optional<QString> parentId);
    QCoro::Task<RecordingDetail> updateRecording(QString id, std::optional<QString> title,
        std::optional<QString> transcript, std::optional<QList<RecordingTranscriptSegment>> transcriptSegments,
        std::optional<QString> note);
    QCoro::Task<RecordingDetail> togglePublicShare(QString id, QString status);
    QCoro::Task<QList<SharedUser>> fetchSharedUsers(QString id);
    QCoro::Task<void> shareRecording(QString id, QStringList emails);
    QCoro::Task<void> revokeShare(QString id, QString email);
    QCoro::Task<void> completeRecording(
        QString id, std::optional<QString> note, std::optional<qint64> duration, CompletionKind kind);
    // Removes the id from `activeRecordings` three seconds later.
    QCoro::Task<void> removeActiveRecordingLater(QString id);

    // Creates the recording on the service from the audio and gives its id. Attempts that fail for
    // a transient reason are repeated (three attempts, 1 s and 2 s apart); once the recording is
    // created only the steps after the creation are repeated, also by a later call for the same
    // audio file, and every attempt for one audio file sends the same `recording_identifier`.
    QCoro::Task<QString> uploadRecording(NewRecordingUpload upload);
    // Attaches the audio and transcript to a recording created blank; nothing is repeated.
    QCoro::Task<QString> uploadExistingRecording(ExistingRecordingUpload upload);
    // Replaces any listener of the recording's status node.
    void startProcessingStatusListener(const QString &recordingId, RecordType recordType);

    // What the application does on each processing status of an uploaded recording: records it in
    // `activeRecordings`, fetches the recording when new content of interest is ready, publishes
    // the finished recording and cleans up the status node and listener. Never throws.
    QCoro::Task<void> handleProcessingStatus(
        FirebaseRecordingStatus status, QString recordingId, RecordType recordType);

    // Follows the reprocessing after a type change: fetches the recording when new content is
    // ready, hands it to the callback, and stops at the end of processing or at a failure.
    // Replaces any listener of the recording's status node.
    void startTypeToggleListener(const QString &recordingId, TypeToggleStatusCallback onStatus);

    // Brings the content of a recovery folder to its recording on the service: the audio when it
    // is on disk, else the typed texts as an update, else nothing. The folder is left unchanged when
    // the service call fails. Audio that could not be merged yet is still to come: nothing is sent
    // and the folder stays whole, with `localAudioUnavailable`, or with RecordingRecoveryError's
    // `noSpaceToPrepareUpload` when the merge lacked room. Before anything is sent the
    // recording is read from the service: one that is gone, or further on than the folder (audio at
    // least as long that has arrived, processed, or a transcript that is no longer the folder's live
    // segments), gets nothing, and the folder is settled: known as done and removed where its disk
    // lets it. The folder's marks may have been lost with a disk; this check does not depend on them.
    QCoro::Task<ExistingRecordingRecoveryResult> recoverExistingRecording(ExistingRecordingRecovery recovery);
    // A recovery folder that holds nothing of its recording, which is read from the service before
    // anything goes: `blank` when the service's copy is blank too (no audio arrived, not processed, no
    // title, transcript, notes, summary or sub-notes), and nothing is changed; `notFound` when it is
    // gone, `heldByService` with its copy when it holds anything, both with the folder settled. Any
    // other failure is thrown, with the folder left whole.
    QCoro::Task<ExistingRecordingRecoveryResult> recoverBlankRecording(QUrl folder, QString recordingId);
    // Adds a `formatTranscriptStarted` entry unless one exists, then listens to the status.
    void beginTrackingRecording(const QString &recordingId, RecordType recordType);
    // The local audio file's duration in whole milliseconds, or the fallback when there is no
    // file, it cannot be read or it states no positive duration. A file that cannot be read is also
    // reported to `onUnreadable` with the reason, when given.
    [[nodiscard]] static QCoro::Task<qint64> loadAudioDurationMs(
        std::optional<QUrl> audioURL, qint64 fallback, std::function<void(const QString &reason)> onUnreadable = {});

    [[nodiscard]] QString deviceInfoJSON() const;

    // The retry rule of `uploadRecording`: `APIError` by its case, the service's own errors by
    // their code, everything else retried.
    [[nodiscard]] static bool isRetryableUploadError(const std::exception_ptr &error);
    // Client errors (400 to 499) are final, but for time-out (408) and too many requests (429).
    [[nodiscard]] static bool isRetryableErrorCode(qint64 code);

private:
    struct CreatedRecording {
        QString id;
        qint64 recordingType = 1;
    };

    // A title, note or transcript counts only when it holds something.
    [[nodiscard]] static bool hasText(const std::optional<QString> &text);
    // Whether the service's copy of a recovered recording is further on than its folder, whose capture
    // lasts `capturedMs`.
    [[nodiscard]] static bool isFurtherOn(const RecordingDetail &recording, qint64 capturedMs,
        const std::optional<QList<RecordingTranscriptSegment>> &segments);
    // Whether the service's copy is still what a recording's start made: no audio has arrived, nothing
    // was processed, and nobody wrote a title, transcript, notes, summary or sub-note into it.
    [[nodiscard]] static bool isBlank(const RecordingDetail &recording);
    // The folder is known as done from here on and its files go where its disk lets them.
    QCoro::Task<void> settleRecoveryFolder(QUrl folder, QString recordingId);
    QCoro::Task<CreatedRecording> createRecording(const NewRecordingUpload &upload, const QString &identifier);
    void checkOwner(const QUrl &audioURL, const std::optional<QUrl> &recoveryFolderURL) const;
    void log(const QString &message, AppLogLevel level = AppLogLevel::info, const AppLogMetadata &metadata = {}) const;
    // The published entry of the id, changed in place; nothing when there is none.
    void updateActiveRecording(const QString &id, const std::function<void(RecordingState &)> &change);
    QCoro::Task<void> followTypeToggleStatus(
        FirebaseRecordingStatus status, QString recordingId, TypeToggleStatusCallback onStatus);
    QCoro::Task<void> endTypeToggleListener(QString recordingId);

    Dependencies m_dependencies;
    Publisher<ActiveRecordings> m_activeRecordings;
    Publisher<std::optional<RecordingDetail>> m_latestCompletedRecording;
    ProcessingStatusHandler m_statusHandler;
    // Per audio file (its URL): the identifier all its attempts send, and the recording once
    // the service has created it, so a retry never creates a second one.
    QMap<QString, QString> m_uploadIdentifiers;
    QMap<QString, CreatedRecording> m_createdRecordings;
    // Listener callbacks hold it weakly and do nothing once the service is gone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
