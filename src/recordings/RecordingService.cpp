/*
 * Creates, reads, changes, shares and deletes recordings over the web API, and uploads finished
 * local recordings with their audio and text. uploadRecording makes a new recording on the service
 * and retries; uploadExistingRecording fills one that already has an id. Both check the folder's
 * owner first, publish an entry in `m_activeRecordings`, start a status listener, and mark the
 * folder as uploaded before clearing it. The map is changed by copying it and sending the whole
 * copy. Code that a timer or listener may resume after the service is gone tests `m_lifetime`
 * before touching a member.
 */
#include "recordings/RecordingService.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/APIError.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/ClientDiagnostics.h"
#include "platform/Error.h"
#include "platform/realtimedb/RealtimeDatabaseError.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingServiceError.h"
#include "recordings/RecordingServiceSupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QTime>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using recordingservice::checkedRecordingId;

// Counts the first try as well, so an upload waits at most twice between attempts.
constexpr int maximumUploadAttempts = 3;
constexpr std::chrono::seconds activeRecordingRemovalDelay { 3 };

// An empty list counts as no segments, which lets the uploads fall back to the plain transcript.
bool hasSegments(const std::optional<QList<RecordingTranscriptSegment>> &segments)
{
    return segments && !segments->isEmpty();
}

QJsonArray segmentsJSON(const QList<RecordingTranscriptSegment> &segments)
{
    QJsonArray array;
    for (const RecordingTranscriptSegment &segment : segments) {
        array.append(segment.toJSON());
    }
    return array;
}

// The folder is worked out from the path alone: for "/tmp/rec/audio.m4a" it is "/tmp/rec", whether
// or not the file exists. The audio file must therefore lie directly in its recording folder.
QUrl folderOf(const QUrl &audioURL)
{
    return QUrl::fromLocalFile(QFileInfo(audioURL.toLocalFile()).absolutePath());
}

// Describes the file that is really sent, which after a merge may differ from the one the caller
// named. A URL that is not local has an empty path and is logged as not existing.
void setAudioDiagnostics(AppLogMetadata &metadata, const QUrl &audioURL)
{
    const QString path = audioURL.toLocalFile();
    metadata.insert(u"audioFile"_s, audioURL.fileName());
    metadata.insert(u"audioURL"_s, audioURL.toString());
    metadata.insert(u"audioPath"_s, path);
    metadata.insert(u"isFileURL"_s, logFlagText(audioURL.isLocalFile()));
    metadata.insert(u"fileExists"_s, logFlagText(!path.isEmpty() && QFileInfo::exists(path)));
}

} // namespace

// Empty text counts as none, so the uploads leave out an empty title or transcript instead of
// sending it.
bool RecordingService::hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

BlankRecordingResponse BlankRecordingResponse::decode(const JSONObjectReader &reader)
{
    return BlankRecordingResponse { reader.required<RecordingDetail>(u"recording") };
}

UploadAudioURLResponse UploadAudioURLResponse::decode(const JSONObjectReader &reader)
{
    return UploadAudioURLResponse { reader.required<QString>(u"url") };
}

// Inside the class this type hides the namespace's type of the same name. createRecording needs
// the other one, which also carries an `upload_id`, and so spells out `kestrelune::`.
RecordingService::SignedUrlResponse RecordingService::SignedUrlResponse::decode(const JSONObjectReader &reader)
{
    return SignedUrlResponse { reader.required<QString>(u"url") };
}

RecordingService::TogglePublicShareResponse RecordingService::TogglePublicShareResponse::decode(
    const JSONObjectReader &reader)
{
    return TogglePublicShareResponse { reader.required<RecordingDetail>(u"recording") };
}

// Does not look at the reader, so the content of the answer does not matter. It too hides a
// namespace type, and callers that mean that one must qualify the name.
RecordingService::EmptyResponse RecordingService::EmptyResponse::decode(const JSONObjectReader &)
{
    return EmptyResponse {};
}

RecordingService::RecordingService(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    // The two function dependencies get defaults here because later code calls them without
    // testing them. The logger may stay absent, since log() tests it.
    if (!m_dependencies.deviceInfo) {
        m_dependencies.deviceInfo = [] { return DeviceInfo::current(AppInfo::main()); };
    }
    if (!m_dependencies.sleeper) {
        m_dependencies.sleeper = [](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            co_await sleepFor(duration, CancellationToken {});
        };
    }
    // Each status gets a task of its own; the task checks the service's lifetime after every wait.
    m_statusHandler = [this](FirebaseRecordingStatus status, const QString &recordingId, RecordType recordType) {
        startDetached(handleProcessingStatus(status, recordingId, recordType));
    };
}

// Applies a change to one entry and publishes the result in a single send. An id that is not in
// the map changes and sends nothing, so a late update cannot bring back an entry that was already
// removed.
void RecordingService::updateActiveRecording(const QString &id, const std::function<void(RecordingState &)> &change)
{
    ActiveRecordings recordings = m_activeRecordings.value();
    const auto found = recordings.find(id);
    if (found == recordings.end()) {
        return;
    }
    change(found.value());
    m_activeRecordings.send(std::move(recordings));
}

void RecordingService::log(const QString &message, AppLogLevel level, const AppLogMetadata &metadata) const
{
    if (m_dependencies.appLogger) {
        m_dependencies.appLogger->log(message, AppLogCategory::recording, level, metadata);
    }
}

QString RecordingService::deviceInfoJSON() const
{
    return m_dependencies.deviceInfo().jsonText();
}

// Client errors are final, except 408 (request timeout) and 429 (too many requests), which may
// pass with time. So 404 gives false, while 429, 503 and codes outside the HTTP range give true.
bool RecordingService::isRetryableErrorCode(qint64 code)
{
    return code < 400 || code > 499 || code == 408 || code == 429;
}

// Rethrows the stored exception to find out its type, so the pointer must not be null. An APIError
// is judged by its kind and a RecordingServiceError by its code; an exception of another type is
// taken as passing and worth another try.
bool RecordingService::isRetryableUploadError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        const APIError::Kind kind = apiError.kind();
        return kind != APIError::Kind::validationError && kind != APIError::Kind::unauthorized
            && kind != APIError::Kind::invalidURL;
    } catch (const RecordingServiceError &serviceError) {
        return isRetryableErrorCode(serviceError.code());
    } catch (...) {
        return true;
    }
}

// Prefers the merged file of the recovery folder and falls back to the caller's audio when the
// merge gives nothing. Whichever is chosen must be an existing local file, not a directory, or
// localAudioUnavailable is thrown. No member is touched after the wait.
QCoro::Task<QUrl> RecordingService::resolveUploadAudioURL(QUrl audioURL, std::optional<QUrl> recoveryFolderURL)
{
    QUrl candidate = audioURL;
    if (recoveryFolderURL) {
        const auto store = m_dependencies.recordingRecoveryStore;
        if (const std::optional<QUrl> merged = co_await store->prepareMergedAudio(*recoveryFolderURL)) {
            candidate = *merged;
        }
    }
    const QString path = candidate.isLocalFile() ? candidate.toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        throw RecordingServiceError(RecordingServiceError::Kind::localAudioUnavailable);
    }
    co_return candidate;
}

QCoro::Task<RecordingDetail> RecordingService::fetchRecording(QString id)
{
    // The path is finished before the wait, and the id goes through checkedRecordingId before it
    // becomes part of it. The other requests that put an id in their path do the same.
    const QString path = u"/recordings/"_s + checkedRecordingId(id);
    const auto client = m_dependencies.apiClient;
    co_return co_await client->request<RecordingDetail>(path, HTTPMethod::get);
}

QCoro::Task<QString> RecordingService::fetchSignedURL(QString id)
{
    const QString path = u"/recordings/"_s + checkedRecordingId(id) + u"/signed-url"_s;
    const auto client = m_dependencies.apiClient;
    const SignedUrlResponse response = co_await client->request<SignedUrlResponse>(path, HTTPMethod::get);
    co_return response.url;
}

QCoro::Task<void> RecordingService::deleteRecording(QString id)
{
    // The entry goes before the request is sent, so observers see it vanish at once, and a failed
    // request does not put it back.
    ActiveRecordings recordings = m_activeRecordings.value();
    recordings.remove(id);
    m_activeRecordings.send(std::move(recordings));
    const QString path = u"/recordings/"_s + checkedRecordingId(id);
    const auto client = m_dependencies.apiClient;
    co_await client->request<kestrelune::EmptyResponse>(path, HTTPMethod::delete_);
}

QCoro::Task<RecordingDetail> RecordingService::toggleRecordingType(QString id, TypeToggleStatusCallback onStatus)
{
    const QString path = u"/recordings/"_s + checkedRecordingId(id) + u"/toggle-type"_s;
    // Listening starts before the request, so a status set while the service handles the toggle is
    // not missed. The path above is built first, so the id has been checked by then.
    if (onStatus) {
        startTypeToggleListener(id, std::move(onStatus));
    }
    const auto client = m_dependencies.apiClient;
    co_await client->request<kestrelune::EmptyResponse>(path, HTTPMethod::patch);
    // The toggle's own answer is not used; the detail returned is read afresh afterwards.
    co_return co_await fetchRecording(id);
}

QCoro::Task<QString> RecordingService::createBlankRecording(qint64 recordingType, std::optional<QString> parentId)
{
    QJsonObject parameters {
        { u"device_info"_s, deviceInfoJSON() },
        { u"recording_type"_s, recordingType },
    };
    // Without a parent the key is left out altogether rather than sent as null.
    if (parentId) {
        parameters.insert(u"parent_id"_s, *parentId);
    }
    const auto client = m_dependencies.apiClient;
    const BlankRecordingResponse response = co_await client->request<BlankRecordingResponse>(
        u"/recordings/new-blank"_s, HTTPMethod::post, parameters, false);
    // The id becomes a session key, a folder's recording id and a status node name.
    checkedRecordingId(response.recording.id);
    co_return response.recording.id;
}

// Sends only the fields that are given, so absent ones are not mentioned to the service. An empty
// title, transcript or note still counts as given and is sent, whereas an empty segment list is
// left out.
QCoro::Task<RecordingDetail> RecordingService::updateRecording(QString id, std::optional<QString> title,
    std::optional<QString> transcript, std::optional<QList<RecordingTranscriptSegment>> transcriptSegments,
    std::optional<QString> note)
{
    const QString path = u"/recordings/"_s + checkedRecordingId(id);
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
    if (hasSegments(transcriptSegments)) {
        parameters.insert(u"transcript_segments"_s, segmentsJSON(*transcriptSegments));
    }
    const auto client = m_dependencies.apiClient;
    co_return co_await client->request<RecordingDetail>(path, HTTPMethod::patch, parameters);
}

QCoro::Task<RecordingDetail> RecordingService::togglePublicShare(QString id, QString status)
{
    const QString path = u"/recordings/"_s + checkedRecordingId(id) + u"/public"_s;
    // `include_audio_public` is sent as true whatever the status is.
    const QJsonObject parameters { { u"status"_s, status }, { u"include_audio_public"_s, true } };
    const auto client = m_dependencies.apiClient;
    const TogglePublicShareResponse response
        = co_await client->request<TogglePublicShareResponse>(path, HTTPMethod::patch, parameters);
    co_return response.recording;
}

QCoro::Task<QList<SharedUser>> RecordingService::fetchSharedUsers(QString id)
{
    const QString path = u"/shared-users/"_s + checkedRecordingId(id);
    const auto client = m_dependencies.apiClient;
    const SharedUsersResponse response = co_await client->request<SharedUsersResponse>(path, HTTPMethod::get);
    co_return response.users;
}

QCoro::Task<void> RecordingService::shareRecording(QString id, QStringList emails)
{
    // Sharing and revoking use "/recording/" in the singular, unlike the "/recordings/" paths
    // elsewhere.
    const QString path = u"/recording/"_s + checkedRecordingId(id) + u"/share"_s;
    const QJsonObject parameters { { u"emails"_s, QJsonArray::fromStringList(emails) } };
    const auto client = m_dependencies.apiClient;
    co_await client->request<kestrelune::EmptyResponse>(path, HTTPMethod::post, parameters);
}

QCoro::Task<void> RecordingService::revokeShare(QString id, QString email)
{
    const QString path = u"/recording/"_s + checkedRecordingId(id) + u"/revoke"_s;
    const QJsonObject parameters { { u"email"_s, email } };
    const auto client = m_dependencies.apiClient;
    co_await client->request<kestrelune::EmptyResponse>(path, HTTPMethod::post, parameters);
}

// The kind picks the last part of the path. uploadExistingRecording calls this twice, with
// `transcript` before the audio is sent and with `upload` after it.
QCoro::Task<void> RecordingService::completeRecording(
    QString id, std::optional<QString> note, std::optional<qint64> duration, CompletionKind kind)
{
    const QString kindText = kind == CompletionKind::transcript ? u"transcript"_s : u"upload"_s;
    ClientDiagnostics::printLine(
        u"completeRecording "_s + kindText + u" called at: "_s + QTime::currentTime().toString(u"HH:mm:ss.zzz"_s));
    const QString path = u"/recordings/"_s + checkedRecordingId(id) + u"/complete/"_s + kindText;
    // Stays absent when there is neither note nor duration, so the request then has no body rather
    // than an empty object. A duration of 65 without a note gives {"duration": 65}.
    std::optional<QJsonObject> parameters;
    if (note || duration) {
        parameters.emplace();
        if (note) {
            parameters->insert(u"note"_s, *note);
        }
        if (duration) {
            parameters->insert(u"duration"_s, *duration);
        }
    }
    const auto client = m_dependencies.apiClient;
    co_await client->request<EmptyResponse>(path, HTTPMethod::post, parameters);
}

// Takes copies of the lifetime and the sleeper before waiting, because the service may be
// destroyed during the delay. Once the lifetime has expired, `this` must not be used.
QCoro::Task<void> RecordingService::removeActiveRecordingLater(QString id)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    const Sleeper sleeper = m_dependencies.sleeper;
    try {
        co_await sleeper(activeRecordingRemovalDelay);
    } catch (const CancelledError &) {
        // A cancelled wait still removes the entry.
    }
    if (lifetime.expired()) {
        co_return;
    }
    // Read after the wait, not before it, so entries added or changed during the delay are kept.
    ActiveRecordings recordings = m_activeRecordings.value();
    recordings.remove(id);
    m_activeRecordings.send(std::move(recordings));
}

// Looks at both the audio's own folder and the recovery folder, as a caller may pass two different
// ones. Both uploads call this before their first request, so nothing of another user's recording
// is sent.
void RecordingService::checkOwner(const QUrl &audioURL, const std::optional<QUrl> &recoveryFolderURL) const
{
    const auto &store = m_dependencies.recordingRecoveryStore;
    if (store->belongsToAnotherUser(folderOf(audioURL))
        || (recoveryFolderURL && store->belongsToAnotherUser(*recoveryFolderURL))) {
        throw RecordingServiceError(RecordingServiceError::Kind::recordingOfAnotherUser);
    }
}

// Takes references although it is a coroutine, so the caller must keep both arguments alive until
// it finishes; uploadRecording does, by awaiting it with values from its own frame. A failed
// attempt is repeated from the start with a new signed URL but the same identifier.
QCoro::Task<RecordingService::CreatedRecording> RecordingService::createRecording(
    const NewRecordingUpload &upload, const QString &identifier)
{
    const auto client = m_dependencies.apiClient;
    const QString signedURLPath
        = u"/recordings/signed-url?duration="_s + QString::number(upload.duration) + u"&file_extension=m4a"_s;
    const kestrelune::SignedUrlResponse signedURL
        = co_await client->request<kestrelune::SignedUrlResponse>(signedURLPath, HTTPMethod::get);
    // Merges the capture files if need be, and throws when there is no audio file to send.
    const QUrl file = co_await resolveUploadAudioURL(upload.audioURL, upload.recoveryFolderURL);
    if (upload.localSessionId) {
        m_dependencies.activeRecordingSessionStore->setMergedAudioAvailable(*upload.localSessionId, true);
    }
    // Must come before the form below, which refers to the audio only by its `upload_id`.
    co_await client->uploadToS3(signedURL.url, file.toLocalFile(), u"audio/m4a"_s, false);

    FormFields fields {
        { u"upload_id"_s, signedURL.upload_id },
        { u"recording_identifier"_s, identifier },
        { u"duration"_s, QString::number(upload.duration) },
        { u"recorded_at"_s, QString::number(QDateTime::currentMSecsSinceEpoch()) },
        { u"device_info"_s, deviceInfoJSON() },
        { u"recording_type"_s, QString::number(upload.recordingType) },
        { u"note"_s, upload.note },
    };
    if (upload.parentId) {
        fields.insert(u"parent_id"_s, *upload.parentId);
    }
    if (hasText(upload.title)) {
        fields.insert(u"title"_s, *upload.title);
    }
    const CreateRecordingResponse response
        = co_await client->uploadFormData<CreateRecordingResponse>(u"/recordings/new"_s, fields);
    checkedRecordingId(response.recording.id);
    co_return CreatedRecording { response.recording.id, response.recording.recording_type };
}

// Creates the recording once, then adds its text, trying again after passing failures. What it has
// achieved is kept by audio URL in `m_uploadIdentifiers` and `m_createdRecordings`, so a later
// call for the same audio continues where a failed one stopped. Both entries go only when the
// upload is through.
QCoro::Task<QString> RecordingService::uploadRecording(NewRecordingUpload upload)
{
    checkOwner(upload.audioURL, upload.recoveryFolderURL);
    const QString key = upload.audioURL.toString();
    // A retry, in this call or a later one, sends the same identifier; a new one is made only for
    // audio that has none yet.
    if (!m_uploadIdentifiers.contains(key)) {
        m_uploadIdentifiers.insert(key, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    }
    const QString identifier = m_uploadIdentifiers.value(key);
    const auto client = m_dependencies.apiClient;
    const Sleeper sleeper = m_dependencies.sleeper;

    std::optional<CreatedRecording> created;
    // An earlier call may have created the recording and then failed on the text; this call then
    // sends just the text.
    if (const auto found = m_createdRecordings.constFind(key); found != m_createdRecordings.cend()) {
        created = found.value();
    }
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            // Skipped once creation has succeeded, so a failure further down does not send the
            // audio again or make a second recording.
            if (!created) {
                created = co_await createRecording(upload, identifier);
                m_createdRecordings.insert(key, *created);
                // A run that ends before the upload is through then finishes this recording instead of
                // creating a second one.
                m_dependencies.recordingRecoveryStore->saveRecordingId(
                    created->id, upload.recoveryFolderURL.value_or(folderOf(upload.audioURL)));
            }
            const QString path = u"/recordings/"_s + checkedRecordingId(created->id);
            // Segments win over the plain transcript; only one of the two is sent, and with
            // neither the loop ends without a further request.
            if (hasSegments(upload.transcriptSegments)) {
                co_await updateRecording(
                    created->id, std::nullopt, std::nullopt, upload.transcriptSegments, std::nullopt);
            } else if (hasText(upload.transcript)) {
                QJsonObject parameters;
                parameters.insert(u"transcript"_s, *upload.transcript);
                co_await client->request<RecordingDetail>(path, HTTPMethod::patch, parameters);
            }
            break;
        } catch (...) {
            // Kept for use after the handler, because C++ does not allow co_await inside a catch
            // block and the pause before the next attempt needs one.
            failure = std::current_exception();
        }
        // With three attempts, a failure at attempt 0 waits 1 second, at attempt 1 waits 2
        // seconds, and at attempt 2 is thrown to the caller. A failure that is not retryable is
        // thrown at once.
        if (!isRetryableUploadError(failure) || attempt + 1 >= maximumUploadAttempts) {
            std::rethrow_exception(failure);
        }
        try {
            co_await sleeper(std::chrono::seconds(1LL << attempt));
        } catch (const CancelledError &) {
            // A cancelled wait is no reason to give up: the next attempt goes ahead.
        }
    }

    m_createdRecordings.remove(key);
    m_uploadIdentifiers.remove(key);
    const auto store = m_dependencies.recordingRecoveryStore;
    // Marked before the files are removed, so a folder that survives a removal cut short is still
    // known as uploaded.
    auto marking = store->markUploaded(folderOf(upload.audioURL), created->id);
    co_await std::move(marking);
    store->removeRecoveryFiles(upload.audioURL);
    ActiveRecordings recordings = m_activeRecordings.value();
    // Gives observers a first status before the listener has reported one.
    recordings.insert(created->id, RecordingState(created->id, FirebaseRecordingStatus::formatTranscriptStarted));
    m_activeRecordings.send(std::move(recordings));
    // A type value that maps to no RecordType is treated as a note.
    startProcessingStatusListener(created->id, recordTypeFromValue(created->recordingType).value_or(RecordType::note));
    co_return created->id;
}

// Uploads to a recording the service already knows, in two stages: text first, then audio. Unlike
// uploadRecording it makes one attempt, and a failure is logged and thrown on before the upload
// mark is set, so the audio is not removed here and the caller can try again.
QCoro::Task<QString> RecordingService::uploadExistingRecording(ExistingRecordingUpload upload)
{
    AppLogMetadata metadata {
        { u"recordingId"_s, upload.recordingId },
        { u"audioFile"_s, upload.audioURL.fileName() },
        { u"audioURL"_s, upload.audioURL.toString() },
        { u"isFileURL"_s, logFlagText(upload.audioURL.isLocalFile()) },
        { u"duration"_s, QString::number(upload.duration) },
        { u"recordingType"_s, QString::number(upload.recordingType) },
        { u"hasTitle"_s, logFlagText(hasText(upload.title)) },
        { u"hasTranscript"_s, logFlagText(hasText(upload.transcript)) },
    };
    log(u"Starting upload for existing recording"_s, AppLogLevel::info, metadata);

    const auto client = m_dependencies.apiClient;
    const auto store = m_dependencies.recordingRecoveryStore;
    const QUrl folder = folderOf(upload.audioURL);
    std::exception_ptr failure;
    try {
        // Inside the try block, so a refusal is logged like any other failure.
        checkOwner(upload.audioURL, upload.recoveryFolderURL);
        const QString id = checkedRecordingId(upload.recordingId);

        QJsonObject body { { u"duration"_s, upload.duration } };
        if (hasText(upload.title)) {
            body.insert(u"title"_s, *upload.title);
        }
        // Segments are preferred to the plain transcript here too. `transcription_type` goes along
        // only when one of them is sent.
        if (hasSegments(upload.transcriptSegments)) {
            body.insert(u"transcript_segments"_s, segmentsJSON(*upload.transcriptSegments));
            body.insert(u"transcription_type"_s, u"real-time"_s);
        } else if (hasText(upload.transcript)) {
            body.insert(u"transcript"_s, *upload.transcript);
            body.insert(u"transcription_type"_s, u"real-time"_s);
        }
        // Hands over the text and gets the address for the audio in the same request.
        const UploadAudioURLResponse target = co_await client->request<UploadAudioURLResponse>(
            u"/recordings/"_s + id + u"/upload-audio"_s, HTTPMethod::post, body);

        // Reached only when the request that carries the segments has succeeded; a failure before
        // this leaves the file in the folder. The folder itself stays while it holds anything
        // else.
        store->removeFile(recoveryfile::transcriptSegments, folder);
        store->removeFolderIfEmpty(folder);
        log(u"Received upload URL for existing recording"_s, AppLogLevel::info, metadata);

        // Completes the transcript stage before the merge and the audio transfer, so these do not
        // hold it up.
        co_await completeRecording(upload.recordingId, upload.note, upload.duration, CompletionKind::transcript);

        ActiveRecordings recordings = m_activeRecordings.value();
        recordings.insert(
            upload.recordingId, RecordingState(upload.recordingId, FirebaseRecordingStatus::formatTranscriptStarted));
        m_activeRecordings.send(std::move(recordings));
        startProcessingStatusListener(
            upload.recordingId, recordTypeFromValue(upload.recordingType).value_or(RecordType::note));

        // Missing audio shows only here, after the transcript stage is complete; the call then
        // fails although the service has the text.
        const QUrl file = co_await resolveUploadAudioURL(upload.audioURL, upload.recoveryFolderURL);
        // From here on the log entries describe the resolved file. A failure before this point is
        // logged with the caller's URL only.
        setAudioDiagnostics(metadata, file);
        if (upload.localSessionId) {
            m_dependencies.activeRecordingSessionStore->setMergedAudioAvailable(*upload.localSessionId, true);
        }
        co_await client->uploadToS3(target.url, file.toLocalFile(), u"audio/m4a"_s, false);
        log(u"Audio upload succeeded for existing recording"_s, AppLogLevel::info, metadata);

        // Tells the service the audio has arrived, so it must follow the transfer. Note and
        // duration are the same as in the first completion.
        co_await completeRecording(upload.recordingId, upload.note, upload.duration, CompletionKind::upload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLogMetadata failed = metadata;
        failed.insert(u"error"_s, describeError(failure));
        log(u"Upload failed for existing recording"_s, AppLogLevel::error, failed);
        std::rethrow_exception(failure);
    }

    // Before anything goes: a folder cut off halfway, or whose disk keeps its files, is never sent again.
    auto marking = store->markUploaded(folder, upload.recordingId);
    co_await std::move(marking);
    // The small files go first, while the owner file and the audio are still in place.
    for (const QLatin1StringView name :
        { recoveryfile::notes, recoveryfile::recordingId, recoveryfile::recordingType }) {
        store->removeFile(name, folder);
    }
    store->removeFolderIfEmpty(folder);
    log(u"Completed upload flow for existing recording"_s, AppLogLevel::info, metadata);
    // The owner file goes last, with the audio, so a folder never loses its owner while it still
    // holds a recording; the upload mark after everything else.
    for (const QLatin1StringView name : { recoveryfile::mergedAudio, recoveryfile::microphoneAudio,
             recoveryfile::systemAudio, recoveryfile::userId, recoveryfile::movedFrom, recoveryfile::uploaded }) {
        store->removeFile(name, folder);
    }
    // Asked again because the audio was still in the folder the first time. A file not named in
    // either list keeps the folder in existence.
    store->removeFolderIfEmpty(folder);
    co_return upload.recordingId;
}

// Replaces whatever listener the recording's status node has with a new one. A
// RealtimeDatabaseError is only logged, so an upload that has gone through does not fail because
// its progress cannot be followed.
void RecordingService::startProcessingStatusListener(const QString &recordingId, RecordType recordType)
{
    log(u"Firebase listener started"_s, AppLogLevel::info, { { u"recordingId"_s, recordingId } });
    const std::weak_ptr<int> lifetime = m_lifetime;
    try {
        // A second listener on the node would hand every status over twice.
        m_dependencies.firebaseManager->removeListener(FirebaseManager::recordingStatusPath(recordingId));
        m_dependencies.firebaseManager->observeRecordingStatus(
            recordingId, [this, lifetime, recordingId, recordType](qint64 number) {
                // The callback may come after the service is destroyed. It holds `this` without
                // owning it, so this test must stay ahead of any member access, logging included.
                if (lifetime.expired()) {
                    return;
                }
                log(u"Firebase status received"_s, AppLogLevel::info,
                    { { u"recordingId"_s, recordingId }, { u"status"_s, QString::number(number) } });
                const std::optional<FirebaseRecordingStatus> status = firebaseRecordingStatusFromCode(number);
                // A number with no matching status has been logged by now but goes no further.
                if (status && m_statusHandler) {
                    m_statusHandler(*status, recordingId, recordType);
                }
            });
    } catch (const RealtimeDatabaseError &error) {
        log(u"Firebase listener not started"_s, AppLogLevel::error,
            { { u"recordingId"_s, recordingId }, { u"error"_s, error.errorDescription() } });
    }
}

} // namespace kestrelune
