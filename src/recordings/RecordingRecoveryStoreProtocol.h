#pragma once

#include "model/Recording.h"

#include <QCoroTask>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrelune {

// The files a recording folder may hold; the layout is read again by later runs.
namespace recoveryfile {
inline constexpr QLatin1StringView microphoneAudio { "audio_microphone.caf" };
inline constexpr QLatin1StringView systemAudio { "audio_system.caf" };
inline constexpr QLatin1StringView mergedAudio { "audio.m4a" };
inline constexpr QLatin1StringView recordingId { "recording-id.txt" };
inline constexpr QLatin1StringView recordingType { "recording-type.txt" };
inline constexpr QLatin1StringView notes { "notes.txt" };
inline constexpr QLatin1StringView transcriptSegments { "transcript-segments.json" };
// The id of the user signed in when the folder was made, so it is never uploaded to another account.
inline constexpr QLatin1StringView userId { "user-id.txt" };
// In a folder a stopped recording was moved to: the path of the folder it left, which holds an older
// copy of the same recording for as long as its disk keeps it from being removed.
inline constexpr QLatin1StringView movedFrom { "moved-from.txt" };
// The service holds the folder's recording whole (the recording id): nothing of the folder is sent
// again. Removed last, so a folder never loses it while it holds anything else.
inline constexpr QLatin1StringView uploaded { "uploaded.txt" };
} // namespace recoveryfile

// What one recovery folder holds.
struct RecordingRecoveryItem {
    QUrl directoryURL;
    // The folder's "audio.m4a", when it exists (after merging).
    std::optional<QUrl> audioURL;
    // An empty file gives empty text, not absence.
    std::optional<QString> recordingId;
    std::optional<qint64> recordingType;
    std::optional<QString> notes;
    std::optional<QList<RecordingTranscriptSegment>> transcriptSegments;
    // Its capture files, or the file merged from them, held no audio at all; only the store can tell that
    // from missing or unmerged ones.
    bool capturedNothing = false;
    // Both capture files are there with audio, but the merge failed (their disk has no room left or
    // takes no writes, say): the recording is not whole without them.
    bool hasUnmergedAudio = false;
    // The last merge of that audio failed because its disk, or the user's share of it, is full.
    bool hasNoRoomToMerge = false;

    bool operator==(const RecordingRecoveryItem &) const = default;
};

// The recovery folders of unfinished recordings: one folder per recording from its start until its
// upload has gone through. No operation but `createRecordingDirectory` reports a failure: a
// file-system failure shows only in the result. A folder argument is the recording folder; callers derive it from the
// audio URL that `createRecordingDirectory` gave by dropping the last path component.
class RecordingRecoveryStoreProtocol {
public:
    virtual ~RecordingRecoveryStoreProtocol() = default;

    // One item per folder that holds anything, oldest folder first; merges the capture files of
    // folders that have no merged audio yet. Folders made by another user are left out until that
    // user is signed in again, and folders whose capture files are still being written until they
    // are closed. Capture files in which nothing was recorded are not merged, and a merged file without
    // a frame of audio is not given as the folder's audio; a folder holding only
    // those and nothing else to recover (no service id, no typed notes, no transcript) is removed.
    // A folder known as uploaded is never listed: it is removed where its disk lets it. Nor is a
    // folder whose recording was moved to a folder that is still there: that one carries it.
    virtual QCoro::Task<QList<RecordingRecoveryItem>> loadRecoveryItems() = 0;
    // The first listed item with this recording id.
    virtual QCoro::Task<std::optional<RecordingRecoveryItem>> recoveryItem(QString recordingId) = 0;
    // The folder's "audio.m4a", merged from the two capture files when it does not exist yet; nothing
    // for a folder this store did not make. A caller that comes while the folder is being merged waits
    // for that merge rather than starting another. Removes what earlier merges killed halfway left behind.
    virtual QCoro::Task<std::optional<QUrl>> prepareMergedAudio(QUrl folder) = 0;

    // The "audio.m4a" URL inside a new recording folder (the file itself is not created), which
    // already holds its first file. A folder under the root that cannot be made or written, or whose
    // disk has too little room left to record, gives way to one in the temporary folder; when that
    // fails too, throws RecordingRecoveryError and leaves no folder behind.
    virtual QUrl createRecordingDirectory() = 0;
    // As above, but always in the temporary folder: for a recording whose folder under the root
    // refused its files. Throws RecordingRecoveryError.
    virtual QUrl createFallbackRecordingDirectory() = 0;
    // Moves a stopped recording whose disk refused its files (full, or turned read-only) to a new
    // folder in the temporary folder: the capture files are merged into the new folder's
    // "audio.m4a", the small files follow, and the old folder's files go where the old disk lets
    // them. That "audio.m4a"; nothing when the move could not be made, leaving everything in place.
    virtual QCoro::Task<std::optional<QUrl>> moveToFallbackDirectory(QUrl folder) = 0;
    // Created when missing.
    virtual QUrl recoveryRootDirectory() = 0;

    // Each false when the disk refused the file (the earlier content, if any, stays).
    virtual bool saveRecordingId(const QString &recordingId, const QUrl &folder) = 0;
    virtual bool saveRecordingType(qint64 recordingType, const QUrl &folder) = 0;
    virtual void saveNotes(const QString &notes, const QUrl &folder) = 0;
    // Unlike the rest, callable from any thread (one call at a time), so a live transcript is
    // written off the main thread.
    virtual void saveTranscriptSegments(const QList<RecordingTranscriptSegment> &segments, const QUrl &folder) = 0;

    // Removals touch only recording folders this store made; anything else is left alone.
    virtual void removeFile(const QString &fileName, const QUrl &folder) = 0;
    virtual void removeFolderIfEmpty(const QUrl &folder) = 0;
    // Deletes the audio file and the folder's other known files, then the folder when it is empty.
    virtual void removeRecoveryFiles(const QUrl &audioURL) = 0;
    // The service now holds the folder's recording whole, or wants nothing of it (cancelled, deleted,
    // or further on than the folder): the folder is known as uploaded from here on, by a file in it
    // or, where its disk refuses that (full, read-only), by a record in the local database; so is the
    // folder the recording was moved from, which is then removed where its disk lets it, and whose
    // mark a folder in the temporary folder keeps when the database refuses it too. The caller
    // removes the folder's own files afterwards.
    virtual QCoro::Task<void> markUploaded(QUrl folder, QString recordingId) = 0;

    // Whether the folder was made while another user was signed in (or nobody is now); such a
    // folder waits for its user.
    [[nodiscard]] virtual bool belongsToAnotherUser(const QUrl &folder) const = 0;
    // Whether not one frame of audio reached the folder's recording: its merged file holds none, or,
    // before any merge, none of its capture files (one at least) does. A file that cannot be read
    // counts as holding audio.
    [[nodiscard]] virtual bool capturedNothing(const QUrl &folder) const = 0;
};

} // namespace kestrelune
