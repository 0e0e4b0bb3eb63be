#include "recordings/RecordingRecoveryStore.h"

#include "foundation/Cancellation.h"
#include "foundation/JSONDecoding.h"
#include "model/DecimalInteger.h"
#include "platform/files/OwnerOnlyFiles.h"
#include "platform/media/AudioFileOutput.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/MediaError.h"
#include "recording/AudioMixer.h"
#include "recordings/RecordingRecoveryError.h"
#include "recordings/RecordingsDBRepository.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString folderPath(const QUrl &folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

QString fileIn(const QString &folder, QLatin1StringView name)
{
    return folder + u'/' + name;
}

// What is at the path itself, never what a symbolic link there points at.
std::optional<mode_t> fileType(const QString &path)
{
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mode & S_IFMT;
}

bool isRegularFile(const QString &path)
{
    return fileType(path) == S_IFREG;
}

bool isRealFolder(const QString &path)
{
    return fileType(path) == S_IFDIR;
}

// Unlinking a symbolic link would not touch what it points at, but a link is not ours to remove either.
void removeRegularFile(const QString &path)
{
    if (isRegularFile(path)) {
        QFile::remove(path);
    }
}

// Why a file or folder could not be written.
struct WriteFailure {
    bool noSpace = false;
    QString reason;
};

WriteFailure failureOf(int error)
{
    return { error == ENOSPC || error == EDQUOT, QString::fromLocal8Bit(std::strerror(error)) };
}

// Written aside, then moved into place: a failed write leaves the earlier content.
std::optional<WriteFailure> writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // The file aside starts with the umask's mode, or that of the file it replaces; it is made owner-only
    // before it holds anything. The bytes are flushed before the commit, which does not notice a flush the
    // disk refused and would put an empty file in place of the earlier one.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly::filePermissions)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        WriteFailure failure { file.error() == QFileDevice::ResourceError, file.errorString() };
        file.cancelWriting();
        return failure;
    }
    if (!file.commit()) {
        return WriteFailure { file.error() == QFileDevice::ResourceError, file.errorString() };
    }
    return std::nullopt;
}

// Opened without following a symbolic link in its place, and only when it is a regular file: a link
// planted in a recovery folder must not make us read (or block on) something elsewhere.
bool openRegularFile(QFile &file, const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
    struct stat status { };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

// Nothing when the file is missing, not a regular file or unreadable.
std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file;
    if (!openRegularFile(file, path)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

// Nothing when the file is missing, not a regular file, unreadable or not UTF-8.
std::optional<QString> readText(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QList<RecordingTranscriptSegment>> readSegments(const QString &path)
{
    QFile file;
    if (!openRegularFile(file, path)) {
        return std::nullopt;
    }
    try {
        return decodeJSON<QList<RecordingTranscriptSegment>>(file.readAll());
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// A private, uniquely named folder for a recording whose folder could not be used under the root.
std::optional<QString> makeFallbackFolder()
{
    QByteArray pattern
        = QFile::encodeName(QDir::tempPath() + u'/' + RecordingRecoveryStore::fallbackFolderPrefix + u"XXXXXX"_s);
    // mkdtemp makes the folder owner-only (0700).
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

[[noreturn]] void throwFor(const WriteFailure &failure)
{
    if (failure.noSpace) {
        throw RecordingRecoveryError::noSpace();
    }
    throw RecordingRecoveryError::folderNotWritable(failure.reason);
}

// A disk with a few kilobytes left takes a folder, its first file and the headers of the capture
// files, and then not one second of audio. A disk that cannot tell is taken to have room.
bool hasRoomToRecord(const QString &folder)
{
    struct statvfs status { };
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0) {
        return true;
    }
    return qint64(status.f_bavail) * qint64(status.f_frsize) >= RecordingRecoveryStore::minimumFreeBytes;
}

// Whether a capture file, or the file merged from capture files, holds no audio at all: empty, its
// header alone, as a recording cut off before its first buffer leaves it, or a container without a
// track, as a mix of such captures writes it. A file that cannot be read is taken to hold something.
bool holdsNoAudio(const QString &path)
{
    if (QFileInfo(path).size() == 0) {
        return true;
    }
    try {
        AudioFileReader reader(path);
        if (reader.trackCount() == 0) {
            return true;
        }
        const std::optional<AudioFormat> track = reader.trackFormat();
        if (!reader.hasAudioTrack() || !reader.canDecode() || !track) {
            return false;
        }
        const AudioFormat format { AudioCommonFormat::float32, track->sampleRate, track->channelCount, false };
        reader.startDecoding(format);
        AudioPCMBuffer buffer(format, 1024);
        return reader.read(buffer) == 0;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes the folder's first file, the id of the user it belongs to. A folder that cannot hold it is
// removed again: left behind, it would be taken for a recording cut off at its start.
std::optional<WriteFailure> claimFolder(const QString &folder, std::optional<qint64> user)
{
    if (!user) {
        return std::nullopt;
    }
    std::optional<WriteFailure> failure
        = writeAtomically(fileIn(folder, recoveryfile::userId), QByteArray::number(*user));
    if (failure) {
        QDir().rmdir(folder);
    }
    return failure;
}

// The exports that mixes killed before moving their result into place left behind; nothing reads them.
void removeStaleExports(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (isTemporaryExportName(name, QString(recoveryfile::mergedAudio))) {
            removeRegularFile(folder + u'/' + name);
        }
    }
}

using MergeOutcome = RecordingRecoveryStore::MergeOutcome;
using RunningMerges = QHash<QString, QFuture<MergeOutcome>>;

// Whether a mix failed for want of room on the disk it writes to, or of the user's share of it.
bool lackedRoom(const std::exception_ptr &failure)
{
    int systemError = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const AudioMixer::AudioMixerError &error) {
        systemError = error.systemError();
    } catch (const MediaError &error) {
        systemError = error.systemError();
    } catch (const std::filesystem::filesystem_error &error) {
        systemError = error.code().value();
    } catch (...) {
    }
    return systemError == ENOSPC || systemError == EDQUOT;
}

// Mixes the capture files into the merged file and tells the folder's callers how that went.
// The folder counts as being merged until then, also for callers that come while the mix runs.
QCoro::Task<void> runMerge(std::shared_ptr<AudioMixing> mixer, QString microphone, QString system, QString merged,
    std::shared_ptr<RunningMerges> running, QString folder, std::shared_ptr<QPromise<MergeOutcome>> outcome)
{
    MergeOutcome result = MergeOutcome::made;
    try {
        co_await mixer->mixAudio(microphone, system, merged);
    } catch (...) {
        // The capture files stay, so a later listing tries again.
        result = lackedRoom(std::current_exception()) ? MergeOutcome::noRoom : MergeOutcome::failed;
    }
    running->remove(folder);
    outcome->addResult(result);
    outcome->finish();
}

} // namespace

RecordingRecoveryStore::RecordingRecoveryStore(QString rootFolder, std::shared_ptr<AudioMixing> audioMixer,
    CurrentUserId currentUserId, LocalDatabase localDatabase)
    : m_rootFolder(QDir::cleanPath(rootFolder))
    , m_audioMixer(std::move(audioMixer))
    , m_currentUserId(std::move(currentUserId))
    , m_localDatabase(std::move(localDatabase))
    , m_runningMerges(std::make_shared<RunningMerges>())
{
}

QUrl RecordingRecoveryStore::recoveryRootDirectory()
{
    // Also tightens a root an earlier version left readable by others. A root that cannot be made
    // lists nothing, and recordings then go to a fallback folder.
    static_cast<void>(ownerOnly::makeFolder(m_rootFolder));
    return QUrl::fromLocalFile(m_rootFolder);
}

QUrl RecordingRecoveryStore::createRecordingDirectory()
{
    const QString name = u"recording-"_s + QString::number(QDateTime::currentSecsSinceEpoch()) + u'-'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = folderPath(recoveryRootDirectory()) + u'/' + name;
    const std::optional<qint64> user = m_currentUserId ? m_currentUserId() : std::nullopt;
    std::optional<WriteFailure> failure
        = ownerOnly::makeFolder(folder) ? claimFolder(folder, user) : std::optional(failureOf(errno));
    if (!failure && !hasRoomToRecord(folder)) {
        removeRegularFile(fileIn(folder, recoveryfile::userId));
        QDir().rmdir(folder);
        failure = failureOf(ENOSPC);
    }
    if (!failure) {
        return QUrl::fromLocalFile(fileIn(folder, recoveryfile::mergedAudio));
    }
    // A disk too full for the folder's first file would hold no audio either; the temporary folder is
    // often on another.
    try {
        return createFallbackRecordingDirectory();
    } catch (const RecordingRecoveryError &) {
        // The recovery root is where the user keeps their data: its failure is the one they can act on.
        throwFor(*failure);
    }
}

QUrl RecordingRecoveryStore::createFallbackRecordingDirectory()
{
    // Never the shared temporary folder itself: its other files would be taken for ours.
    const std::optional<QString> fallback = makeFallbackFolder();
    if (!fallback) {
        throwFor(failureOf(errno));
    }
    if (const std::optional<WriteFailure> failure
        = claimFolder(*fallback, m_currentUserId ? m_currentUserId() : std::nullopt)) {
        throwFor(*failure);
    }
    return QUrl::fromLocalFile(fileIn(*fallback, recoveryfile::mergedAudio));
}

QCoro::Task<std::optional<QUrl>> RecordingRecoveryStore::moveToFallbackDirectory(QUrl folder)
{
    const QString source = folderPath(folder);
    const QString microphone = fileIn(source, recoveryfile::microphoneAudio);
    const QString system = fileIn(source, recoveryfile::systemAudio);
    if (!isOwnFolder(source) || !isRegularFile(microphone) || !isRegularFile(system)) {
        co_return std::nullopt;
    }
    QString target;
    try {
        target = QFileInfo(createFallbackRecordingDirectory().toLocalFile()).absolutePath();
    } catch (const RecordingRecoveryError &) {
        co_return std::nullopt;
    }
    const QString merged = fileIn(target, recoveryfile::mergedAudio);
    // The merged file is what the old disk could not take, and a small part of the capture files' size.
    bool made = false;
    try {
        co_await m_audioMixer->mixAudio(microphone, system, merged);
        made = isRegularFile(merged);
    } catch (...) {
        // The capture files stay where they are, for a later attempt.
    }
    if (!made) {
        removeRecoveryFiles(QUrl::fromLocalFile(merged));
        co_return std::nullopt;
    }
    for (const QLatin1StringView name : { recoveryfile::recordingId, recoveryfile::recordingType, recoveryfile::notes,
             recoveryfile::transcriptSegments }) {
        if (const std::optional<QByteArray> bytes = readBytes(fileIn(source, name))) {
            writeAtomically(fileIn(target, name), *bytes);
        }
    }
    // Named before the old folder's files go: a disk that keeps them (turned read-only) keeps an older
    // copy of this recording, which must wait for this one and go with its upload, never be sent itself.
    const QString origin = fileIn(target, recoveryfile::movedFrom);
    writeAtomically(origin, source.toUtf8());
    removeRecoveryFiles(QUrl::fromLocalFile(fileIn(source, recoveryfile::mergedAudio)));
    if (!isRealFolder(source)) {
        removeRegularFile(origin);
    }
    co_return QUrl::fromLocalFile(merged);
}

bool RecordingRecoveryStore::belongsToAnotherUser(const QUrl &folder) const
{
    const std::optional<QString> owner = readText(fileIn(folderPath(folder), recoveryfile::userId));
    if (!owner) {
        return false;
    }
    const std::optional<qint64> current = m_currentUserId ? m_currentUserId() : std::nullopt;
    return !current || *owner != QString::number(*current);
}

bool RecordingRecoveryStore::saveRecordingId(const QString &recordingId, const QUrl &folder)
{
    return !writeAtomically(fileIn(folderPath(folder), recoveryfile::recordingId), recordingId.toUtf8());
}

bool RecordingRecoveryStore::saveRecordingType(qint64 recordingType, const QUrl &folder)
{
    return !writeAtomically(fileIn(folderPath(folder), recoveryfile::recordingType), QByteArray::number(recordingType));
}

void RecordingRecoveryStore::saveNotes(const QString &notes, const QUrl &folder)
{
    writeAtomically(fileIn(folderPath(folder), recoveryfile::notes), notes.toUtf8());
}

void RecordingRecoveryStore::saveTranscriptSegments(
    const QList<RecordingTranscriptSegment> &segments, const QUrl &folder)
{
    QJsonArray array;
    for (const RecordingTranscriptSegment &segment : segments) {
        array.append(segment.toJSON());
    }
    writeAtomically(fileIn(folderPath(folder), recoveryfile::transcriptSegments),
        QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QCoro::Task<std::optional<QUrl>> RecordingRecoveryStore::prepareMergedAudio(QUrl folder)
{
    const MergedAudio audio = co_await mergeAudio(std::move(folder));
    co_return audio.audioURL;
}

QCoro::Task<RecordingRecoveryStore::MergedAudio> RecordingRecoveryStore::mergeAudio(QUrl folder)
{
    const QString path = folderPath(folder);
    // A merge deletes the capture files: only in our own folders, and never through a link.
    if (!isOwnFolder(path)) {
        co_return MergedAudio {};
    }
    const QString merged = fileIn(path, recoveryfile::mergedAudio);
    const QString mark = QFileInfo(path).canonicalFilePath();
    QFuture<MergeOutcome> merging;
    if (const auto running = m_runningMerges->constFind(mark); running != m_runningMerges->cend()) {
        // One merge per folder: a second one would move its own result into place after the upload
        // of the first one's file had removed it, and the recording would be sent again.
        merging = *running;
    } else {
        // No merge of ours runs here: an export in the folder is what a killed mix left behind.
        removeStaleExports(path);
        if (isRegularFile(merged)) {
            co_return MergedAudio { QUrl::fromLocalFile(merged), false };
        }
        const QString microphone = fileIn(path, recoveryfile::microphoneAudio);
        const QString system = fileIn(path, recoveryfile::systemAudio);
        if (!isRegularFile(microphone) || !isRegularFile(system)) {
            co_return MergedAudio {};
        }
        const auto outcome = std::make_shared<QPromise<MergeOutcome>>();
        outcome->start();
        merging = outcome->future();
        m_runningMerges->insert(mark, merging);
        startDetached(runMerge(m_audioMixer, microphone, system, merged, m_runningMerges, mark, outcome));
    }
    const MergeOutcome outcome = co_await merging;
    // The file may be gone again by now: its upload went through while this caller waited.
    if (outcome != MergeOutcome::made || !isRegularFile(merged)) {
        co_return MergedAudio { std::nullopt, outcome == MergeOutcome::noRoom };
    }
    co_return MergedAudio { QUrl::fromLocalFile(merged), false };
}

QCoro::Task<std::optional<RecordingRecoveryItem>> RecordingRecoveryStore::loadRecoveryItem(QString folder)
{
    RecordingRecoveryItem item;
    item.directoryURL = QUrl::fromLocalFile(folder);
    // Capture files that hold nothing are not merged, nor is a merged file without a frame sent; they
    // stay until the folder goes, so every listing still tells a recording cut off before its first
    // buffer from one whose audio is gone.
    item.capturedNothing = capturedNothing(item.directoryURL);
    if (!item.capturedNothing) {
        const MergedAudio merged = co_await mergeAudio(item.directoryURL);
        item.audioURL = merged.audioURL;
        item.hasUnmergedAudio = !item.audioURL && isRegularFile(fileIn(folder, recoveryfile::microphoneAudio))
            && isRegularFile(fileIn(folder, recoveryfile::systemAudio));
        item.hasNoRoomToMerge = item.hasUnmergedAudio && merged.lackedRoom;
    }
    item.recordingId = readText(fileIn(folder, recoveryfile::recordingId));
    if (const std::optional<QString> type = readText(fileIn(folder, recoveryfile::recordingType))) {
        item.recordingType = parseDecimalInteger(*type);
    }
    item.notes = readText(fileIn(folder, recoveryfile::notes));
    item.transcriptSegments = readSegments(fileIn(folder, recoveryfile::transcriptSegments));
    // A recording cut off before anything reached it, which has no service recording to join: as a
    // note it would be an empty one, so the folder goes.
    const bool hasServiceId = item.recordingId && !item.recordingId->isEmpty();
    const bool hasNotes = item.notes && !item.notes->trimmed().isEmpty();
    const bool hasSegments = item.transcriptSegments && !item.transcriptSegments->isEmpty();
    if (item.capturedNothing && !hasServiceId && !hasNotes && !hasSegments) {
        removeRecoveryFiles(QUrl::fromLocalFile(fileIn(folder, recoveryfile::mergedAudio)));
        co_return std::nullopt;
    }
    if (!item.audioURL && !item.recordingId && !item.recordingType && !item.notes && !item.transcriptSegments) {
        co_return std::nullopt;
    }
    co_return item;
}

bool RecordingRecoveryStore::capturedNothing(const QUrl &folderURL) const
{
    const QString folder = folderPath(folderURL);
    // Captures without a frame mix into a file without one, which is as blank as they were.
    if (const QString merged = fileIn(folder, recoveryfile::mergedAudio); isRegularFile(merged)) {
        return holdsNoAudio(merged);
    }
    QStringList captures;
    for (const QLatin1StringView name : { recoveryfile::microphoneAudio, recoveryfile::systemAudio }) {
        if (const QString path = fileIn(folder, name); isRegularFile(path)) {
            captures.append(path);
        }
    }
    // One stream with audio and one without still merge into a recording.
    return !captures.isEmpty() && std::all_of(captures.cbegin(), captures.cend(), holdsNoAudio);
}

bool RecordingRecoveryStore::isBeingRecorded(const QString &folder)
{
    return AudioFileOutput::isBeingWritten(fileIn(folder, recoveryfile::microphoneAudio))
        || AudioFileOutput::isBeingWritten(fileIn(folder, recoveryfile::systemAudio));
}

QCoro::Task<QList<RecordingRecoveryItem>> RecordingRecoveryStore::loadRecoveryItems()
{
    const QDir root(folderPath(recoveryRootDirectory()));
    // A link under the root is never a recording folder: whatever it points at is not ours to merge or delete.
    QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Folders made in the temporary folder when the root could not be used hold recordings too; only
    // this account's own count, as others may make folders of that name there.
    const QFileInfoList fallbacks = QDir(QDir::tempPath())
                                        .entryInfoList({ fallbackFolderPrefix + u'*' },
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &fallback : fallbacks) {
        if (fallback.ownerId() == ::getuid() && isOwnFolder(fallback.absoluteFilePath())) {
            entries.append(fallback);
        }
    }
    const QHash<QString, QString> uploadedInDatabase = co_await uploadedFolderRecords();
    QSet<QString> movedAway;
    for (const QFileInfo &entry : entries) {
        if (const std::optional<QString> origin
            = readText(fileIn(QDir::cleanPath(entry.absoluteFilePath()), recoveryfile::movedFrom))) {
            movedAway.insert(QDir::cleanPath(*origin));
        }
    }
    QList<RecordingRecoveryItem> items;
    for (const QFileInfo &entry : entries) {
        const QString folder = QDir::cleanPath(entry.absoluteFilePath());
        // A recording still running is no recording to recover: merging it would take its files away.
        if (belongsToAnotherUser(QUrl::fromLocalFile(folder)) || isBeingRecorded(folder)) {
            continue;
        }
        // The database's mark counts only for the recording it was made for; a folder without an id is
        // one whose new recording got its id elsewhere (the folder it was moved to).
        const auto recorded = uploadedInDatabase.constFind(entry.fileName());
        const std::optional<QString> recordingId = readText(fileIn(folder, recoveryfile::recordingId));
        const bool recordedAsUploaded = recorded != uploadedInDatabase.cend()
            && (!recordingId || recordingId->isEmpty() || *recordingId == recorded.value());
        if (recordedAsUploaded) {
            m_uploadsInDatabase.insert(folder);
        }
        if (recordedAsUploaded || isRegularFile(fileIn(folder, recoveryfile::uploaded))) {
            co_await settleUploadedFolder(folder, uploadedInDatabase);
            continue;
        }
        if (movedAway.contains(folder)) {
            continue;
        }
        // One folder after the other, so at most one merge runs at a time.
        if (std::optional<RecordingRecoveryItem> item = co_await loadRecoveryItem(folder)) {
            items.append(std::move(*item));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const RecordingRecoveryItem &a, const RecordingRecoveryItem &b) {
        return a.directoryURL.fileName() < b.directoryURL.fileName();
    });
    co_return items;
}

QCoro::Task<std::optional<RecordingRecoveryItem>> RecordingRecoveryStore::recoveryItem(QString recordingId)
{
    const QList<RecordingRecoveryItem> items = co_await loadRecoveryItems();
    for (const RecordingRecoveryItem &item : items) {
        if (item.recordingId && *item.recordingId == recordingId) {
            co_return item;
        }
    }
    co_return std::nullopt;
}

bool RecordingRecoveryStore::isOwnFolder(const QString &folder) const
{
    // A link named like one of our folders would let a removal reach whatever it points at.
    if (!isRealFolder(folder)) {
        return false;
    }
    const QFileInfo info(folder);
    // Canonical paths, as the root may be one the user moved and linked back, and a folder's path
    // may be spelled differently from the root's.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) {
        return false;
    }
    if (parent == QFileInfo(m_rootFolder).canonicalFilePath()) {
        return true;
    }
    return parent == QFileInfo(QDir::tempPath()).canonicalFilePath()
        && info.fileName().startsWith(fallbackFolderPrefix);
}

void RecordingRecoveryStore::removeFile(const QString &fileName, const QUrl &folder)
{
    const QString path = folderPath(folder);
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName == u"."_s || fileName == u".."_s
        || !isOwnFolder(path)) {
        return;
    }
    removeRegularFile(path + u'/' + fileName);
}

void RecordingRecoveryStore::removeFolderIfEmpty(const QUrl &folder)
{
    const QString path = folderPath(folder);
    if (!isOwnFolder(path)) {
        return;
    }
    removeFolderIfEmptyAt(path);
}

void RecordingRecoveryStore::removeFolderIfEmptyAt(const QString &folder)
{
    // rmdir removes only an empty folder; a folder still holding anything stays.
    if (!QDir().rmdir(folder) || !m_uploadsInDatabase.remove(folder)) {
        return;
    }
    const std::shared_ptr<RecordingsDBRepository> database = m_localDatabase ? m_localDatabase() : nullptr;
    if (!database) {
        return;
    }
    startDetached([](std::shared_ptr<RecordingsDBRepository> database, QString name) -> QCoro::Task<void> {
        try {
            co_await database->deleteUploadedRecoveryFolder(name);
        } catch (...) {
            // Kept, it only names a folder that no longer exists.
        }
    }(database, QFileInfo(folder).fileName()));
}

void RecordingRecoveryStore::removeRecoveryFiles(const QUrl &audioURL)
{
    const QFileInfo audio(audioURL.toLocalFile());
    const QUrl folder = QUrl::fromLocalFile(QDir::cleanPath(audio.absolutePath()));
    if (!isOwnFolder(folderPath(folder))) {
        return;
    }
    removeFile(audio.fileName(), folder);
    for (const QLatin1StringView name : { recoveryfile::microphoneAudio, recoveryfile::systemAudio,
             recoveryfile::transcriptSegments, recoveryfile::notes, recoveryfile::recordingId,
             recoveryfile::recordingType, recoveryfile::userId, recoveryfile::movedFrom, recoveryfile::uploaded }) {
        removeFile(name, folder);
    }
    removeFolderIfEmpty(folder);
}

void RecordingRecoveryStore::removeUploadedFolder(const QString &folder)
{
    removeStaleExports(folder);
    removeRecoveryFiles(QUrl::fromLocalFile(fileIn(folder, recoveryfile::mergedAudio)));
}

std::optional<QString> RecordingRecoveryStore::originOf(const QString &folder) const
{
    const std::optional<QString> origin = readText(fileIn(folder, recoveryfile::movedFrom));
    if (!origin) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(*origin);
    return path != folder && isOwnFolder(path) ? std::optional(path) : std::nullopt;
}

QCoro::Task<void> RecordingRecoveryStore::markUploaded(QUrl folder, QString recordingId)
{
    const QString path = folderPath(folder);
    if (!isOwnFolder(path) || recordingId.isEmpty()) {
        co_return;
    }
    const std::optional<QString> origin = originOf(path);
    co_await markFolderUploaded(path, recordingId);
    if (!origin) {
        co_return;
    }
    const bool originMarked = co_await markFolderUploaded(*origin, recordingId);
    removeUploadedFolder(*origin);
    if (!isRealFolder(*origin) || originMarked) {
        co_return;
    }
    // Neither its disk nor the database takes the mark (the database on the same read-only disk, say): a
    // folder of its own in the temporary folder keeps it, and the older copy is never listed while it is there.
    try {
        const QString keeper = QFileInfo(createFallbackRecordingDirectory().toLocalFile()).absolutePath();
        if (!writeAtomically(fileIn(keeper, recoveryfile::uploaded), recordingId.toUtf8())) {
            writeAtomically(fileIn(keeper, recoveryfile::movedFrom), origin->toUtf8());
        }
    } catch (const RecordingRecoveryError &) {
        // The temporary folder refuses it too: nowhere is left to keep the mark.
    }
}

QCoro::Task<bool> RecordingRecoveryStore::markFolderUploaded(QString folder, QString recordingId)
{
    if (!writeAtomically(fileIn(folder, recoveryfile::uploaded), recordingId.toUtf8())) {
        co_return true;
    }
    // A disk that takes not even this (full, or turned read-only) would have the recording sent again,
    // over what the service holds: the local database keeps the mark instead.
    const std::shared_ptr<RecordingsDBRepository> database = m_localDatabase ? m_localDatabase() : nullptr;
    if (!database) {
        co_return false;
    }
    try {
        co_await database->saveUploadedRecoveryFolder(QFileInfo(folder).fileName(), recordingId);
        m_uploadsInDatabase.insert(folder);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> RecordingRecoveryStore::settleUploadedFolder(
    QString folder, QHash<QString, QString> uploadedInDatabase)
{
    if (const std::optional<QString> origin = originOf(folder)) {
        bool originMarked = isRegularFile(fileIn(*origin, recoveryfile::uploaded));
        if (uploadedInDatabase.contains(QFileInfo(*origin).fileName())) {
            m_uploadsInDatabase.insert(*origin);
            originMarked = true;
        }
        if (!originMarked) {
            const QString recordingId = readText(fileIn(folder, recoveryfile::uploaded)).value_or(QString());
            originMarked = co_await markFolderUploaded(*origin, recordingId);
        }
        removeUploadedFolder(*origin);
        // The only mark of the older copy left behind stays as long as that copy does.
        if (isRealFolder(*origin) && !originMarked) {
            co_return;
        }
    }
    removeUploadedFolder(folder);
}

QCoro::Task<QHash<QString, QString>> RecordingRecoveryStore::uploadedFolderRecords() const
{
    const std::shared_ptr<RecordingsDBRepository> database = m_localDatabase ? m_localDatabase() : nullptr;
    if (!database) {
        co_return {};
    }
    try {
        co_return co_await database->fetchUploadedRecoveryFolders();
    } catch (...) {
        co_return {};
    }
}

} // namespace kestrelune
