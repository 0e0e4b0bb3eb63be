#pragma once

#include "recordings/RecordingRecoveryStoreProtocol.h"

#include <QFuture>
#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AudioMixing;
class RecordingsDBRepository;

// The recovery folders on disk: "recording-<seconds>-<UUID>" folders under the root, text files
// written atomically; folders owner-only (0700) and files owner-only (0600). Symbolic links under the
// root are never followed: not listed, read, merged or removed. Main thread only, but for the
// transcript write; only the merge is awaited.
class RecordingRecoveryStore final : public RecordingRecoveryStoreProtocol {
public:
    // The signed-in user's id, asked anew each time; nothing when nobody is signed in.
    using CurrentUserId = std::function<std::optional<qint64>()>;
    // The local database, asked for on the main thread when a folder's disk refuses its upload mark;
    // without one such a mark is lost.
    using LocalDatabase = std::function<std::shared_ptr<RecordingsDBRepository>()>;

    // The name prefix of the private folders used when a recording folder cannot be made or written
    // under the root; they are made in the temporary folder, owner-only.
    static constexpr QLatin1StringView fallbackFolderPrefix { "kestrelune-recording-" };
    // The room a disk must have left, beyond a new folder's first file, for a recording to start
    // there: about half a minute of both capture files.
    static constexpr qint64 minimumFreeBytes = 16LL * 1024 * 1024;

    RecordingRecoveryStore(QString rootFolder, std::shared_ptr<AudioMixing> audioMixer, CurrentUserId currentUserId,
        LocalDatabase localDatabase = {});

    QCoro::Task<QList<RecordingRecoveryItem>> loadRecoveryItems() override;
    QCoro::Task<std::optional<RecordingRecoveryItem>> recoveryItem(QString recordingId) override;
    QCoro::Task<std::optional<QUrl>> prepareMergedAudio(QUrl folder) override;

    QUrl createRecordingDirectory() override;
    QUrl createFallbackRecordingDirectory() override;
    QCoro::Task<std::optional<QUrl>> moveToFallbackDirectory(QUrl folder) override;
    QUrl recoveryRootDirectory() override;

    bool saveRecordingId(const QString &recordingId, const QUrl &folder) override;
    bool saveRecordingType(qint64 recordingType, const QUrl &folder) override;
    void saveNotes(const QString &notes, const QUrl &folder) override;
    void saveTranscriptSegments(const QList<RecordingTranscriptSegment> &segments, const QUrl &folder) override;

    void removeFile(const QString &fileName, const QUrl &folder) override;
    void removeFolderIfEmpty(const QUrl &folder) override;
    void removeRecoveryFiles(const QUrl &audioURL) override;
    QCoro::Task<void> markUploaded(QUrl folder, QString recordingId) override;

    [[nodiscard]] bool belongsToAnotherUser(const QUrl &folder) const override;
    [[nodiscard]] bool capturedNothing(const QUrl &folder) const override;

    // A folder directly under the root, or one of our private fallback folders; never a link.
    [[nodiscard]] bool isOwnFolder(const QString &folder) const;

    // How a merge of a folder's capture files ended: `noRoom` when its disk, or the user's share of
    // it, was full.
    enum class MergeOutcome { made, noRoom, failed };

private:
    // A folder's merged audio, or whether the merge that made none lacked room.
    struct MergedAudio {
        std::optional<QUrl> audioURL;
        bool lackedRoom = false;
    };
    // As prepareMergedAudio, with the reason a merge made nothing.
    QCoro::Task<MergedAudio> mergeAudio(QUrl folder);
    QCoro::Task<std::optional<RecordingRecoveryItem>> loadRecoveryItem(QString folder);
    // Whether a capture file of the folder is still open for writing.
    [[nodiscard]] static bool isBeingRecorded(const QString &folder);
    // Whether the mark was kept, in the folder or in the database.
    QCoro::Task<bool> markFolderUploaded(QString folder, QString recordingId);
    // The folder a moved recording left, when it names one of ours.
    [[nodiscard]] std::optional<QString> originOf(const QString &folder) const;
    // Removes a folder known as uploaded, after marking and removing the folder its recording left, which
    // it outlives while it is the only mark of that one.
    QCoro::Task<void> settleUploadedFolder(QString folder, QHash<QString, QString> uploadedInDatabase);
    // The uploaded folders the local database knows; none when it cannot tell.
    QCoro::Task<QHash<QString, QString>> uploadedFolderRecords() const;
    // Removes every file of a folder known as uploaded, the mark last, and the folder when it is then
    // empty, whereupon the database forgets it.
    void removeUploadedFolder(const QString &folder);
    void removeFolderIfEmptyAt(const QString &folder);

    QString m_rootFolder;
    std::shared_ptr<AudioMixing> m_audioMixer;
    CurrentUserId m_currentUserId;
    LocalDatabase m_localDatabase;
    // The folders whose upload mark the database holds, by path: it forgets each once its folder is gone.
    QSet<QString> m_uploadsInDatabase;
    // The merges running now, by canonical folder path, each telling how it ended. Shared with the
    // merges, which may end after the store.
    std::shared_ptr<QHash<QString, QFuture<MergeOutcome>>> m_runningMerges;
};

} // namespace kestrelune
