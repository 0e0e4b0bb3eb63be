/*
 * Serves the app's recordings: it creates, lists, edits, shares and deletes them, hands out upload
 * and audio addresses, and makes summaries. A recording is a JSON detail in the store; handlers
 * take a copy, change it and save it back. Completing an upload starts a chain of timed stages,
 * which writes each status to the store and then to the realtime database. The title and the
 * summary are made from the transcript during that chain or on request. `m_processing` holds the
 * ids whose chain is running, so a recording has one chain at a time.
 */
#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"
#include "NoteDigest.h"

#include "model/AICreationResponse.h"
#include "model/AttachmentAPI.h"
#include "model/CreateRecordingResponse.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "recordings/CreationServiceProtocol.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// Shared by the slice, the page count and the paging meta of the recordings list, which have to
// agree.
constexpr int recordingsPerPage = 20;

// The text fields of a multipart/form-data body by name.
QHash<QString, QString> formFields(const RecordedRequest &request)
{
    QHash<QString, QString> fields;
    const QHash<QString, QByteArray> parts = formParts(request);
    for (auto part = parts.begin(); part != parts.end(); ++part) {
        fields.insert(part.key(), QString::fromUtf8(part.value()));
    }
    return fields;
}

// The app sends notes as `note` and shows a note's notes from its added note. The Notes tab sends its
// whole text each time, so an edit replaces the added note and an empty text takes it away.
void setAddedNote(QJsonObject &detail, const QString &recordingId, const QString &text)
{
    // A copy of the array: the edits below reach the detail through the insert at the end.
    QJsonArray attachments = detail.value(u"attachments"_s).toArray();
    const auto isAddedNote = [](const QJsonValue &attachment) {
        return attachment.toObject().value(u"type"_s).toInteger() == qint64(AttachmentType::added_note);
    };
    const auto found = std::find_if(attachments.begin(), attachments.end(), isAddedNote);
    if (text.trimmed().isEmpty()) {
        if (found != attachments.end()) {
            attachments.erase(found);
        }
    } else if (found != attachments.end()) {
        // An edit keeps the attachment's id, creation time and other fields; the text and the
        // update time change.
        QJsonObject addedNote = found->toObject();
        addedNote.insert(u"description"_s, text);
        addedNote.insert(u"updated_at"_s, now());
        *found = addedNote;
    } else {
        AttachmentAPI addedNote;
        addedNote.description = text;
        addedNote.id = QDateTime::currentMSecsSinceEpoch();
        addedNote.type = AttachmentType::added_note;
        addedNote.recording_id = recordingId;
        addedNote.created_at = now();
        addedNote.updated_at = addedNote.created_at;
        attachments.append(addedNote.toJSON());
    }
    detail.insert(u"attachments"_s, attachments);
}

// Notes taken while recording arrive with the recording's upload; a recording without notes sends an
// empty text, which leaves the note's notes as they are.
void keepRecordingNotes(QJsonObject &detail, const QString &recordingId, const QString &text)
{
    if (!text.trimmed().isEmpty()) {
        setAddedNote(detail, recordingId, text);
    }
}

} // namespace

// The statuses a recording passes through, in order; `advanceProcessing` and `resumeProcessing`
// use positions in this list as stage numbers. A meeting or a summarised note has eight, other
// types seven, without `summaryGenerated`. The summary itself is written at `titleGenerated`,
// whatever the type.
QList<qint64> DevService::processingStages(qint64 recordingType)
{
    QList<qint64> stages { rawValue(FirebaseRecordingStatus::audioUploaded),
        rawValue(FirebaseRecordingStatus::transcriptGenerationStarted),
        rawValue(FirebaseRecordingStatus::transcriptGenerated), rawValue(FirebaseRecordingStatus::titleGenerated),
        rawValue(FirebaseRecordingStatus::formatTranscriptStarted),
        rawValue(FirebaseRecordingStatus::transcriptFormatted) };
    if (recordingType == recordTypeCode(RecordType::meeting)
        || recordingType == recordTypeCode(RecordType::summarisedNote)) {
        stages.append(rawValue(FirebaseRecordingStatus::summaryGenerated));
    }
    stages.append(rawValue(FirebaseRecordingStatus::processCompleted));
    return stages;
}

// A recording of another user gives the same 404 as one that does not exist, so the answer does
// not tell that the id is taken. The result is a copy: changes to it last once `saveRecording` is
// called.
StoredRecording DevService::ownedRecording(const QString &id, const Caller &caller)
{
    std::optional<StoredRecording> recording = m_store.recording(id);
    if (!recording || recording->userId != caller.session.userId) {
        throw DevServiceError(404, u"Recording not found."_s);
    }
    return *recording;
}

// Makes a recording that waits for its audio and saves it before returning. The fields of `extra`
// are laid over the defaults, so a `title` or `duration` given there wins. A caller that changes
// the returned copy has to save it again.
StoredRecording DevService::createRecording(const Caller &caller, qint64 recordingType, const QJsonObject &extra)
{
    const std::optional<StoredUser> user = m_store.user(caller.session.userId);
    RecordingDetail detail;
    detail.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    detail.recording_id = detail.id;
    detail.transcript = QString();
    // Statuses are kept as decimal text, not as numbers; `resumeProcessing` compares this one as
    // text to tell a recording that still waits for its upload.
    detail.status = QString::number(rawValue(FirebaseRecordingStatus::uploadingAudio));
    detail.created_at = now();
    detail.recorded_at = detail.created_at;
    detail.recording_type = recordingType;
    detail.user_id = caller.session.userId;
    detail.user_name = user ? user->name : QString();
    detail.is_processed = false;
    detail.is_published = 0;
    detail.tags = QList<RecordingDetail::Tag>();
    detail.attachments = QList<AttachmentAPI>();
    detail.creations = QList<AICreationResponse>();
    detail.subnotes = QList<Subnote>();
    detail.related_notes = QList<RelatedNote>();
    QJsonObject json = detail.toJSON();
    for (auto field = extra.begin(); field != extra.end(); ++field) {
        json.insert(field.key(), field.value());
    }
    StoredRecording stored { detail.id, caller.session.userId, json, randomHex(16), std::nullopt };
    m_store.saveRecording(stored);
    return stored;
}

// Registers a fresh upload id for the caller and returns its address. With a recording id the
// upload belongs to that recording; without one, the id is claimed later by the `recordings/new`
// request. The id has to stay the last part of the address, because the `signed-url` answer cuts
// it out from there.
QString DevService::newUploadURL(const Caller &caller, const std::optional<QString> &recordingId)
{
    const QString uploadId = randomHex(16);
    m_store.saveUpload(uploadId, caller.session.userId, recordingId);
    return m_http.url(u"/upload/"_s + uploadId).toString();
}

// The branches are tried from top to bottom and the order matters: fixed words such as `all` and
// `new` have to be tested before the second part of the path is looked up as a recording id.
// `path` must hold at least one part, since its first is read at once.
HttpResponse DevService::answerRecordings(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QByteArray &method = request.method;
    const QJsonObject body = jsonBody(request);
    if (path.first() == u"shared-users"_s && path.size() == 2 && method == "GET") {
        // Called for its check alone: it throws a 404 unless the recording is the caller's.
        ownedRecording(path[1], caller);
        QJsonArray users;
        for (const QString &email : m_store.shares(path[1])) {
            users.append(SharedUser { email, std::nullopt, std::nullopt, u"accepted"_s }.toJSON());
        }
        return HttpResponse::json(QJsonObject { { u"users"_s, users } });
    }
    if (path.first() == u"recording"_s && path.size() == 3 && method == "POST") {
        ownedRecording(path[1], caller);
        if (path[2] == u"share"_s) {
            for (const QJsonValue email : body.value(u"emails"_s).toArray()) {
                m_store.addShare(path[1], email.toString().trimmed().toLower());
            }
            return message(u"Shared."_s);
        }
        if (path[2] == u"revoke"_s) {
            m_store.removeShare(path[1], requiredText(body, u"email"_s).toLower());
            return message(u"Access revoked."_s);
        }
    }
    if (path.first() != u"recordings"_s) {
        throw DevServiceError(404, u"Not found."_s);
    }
    if (path.size() == 1 && method == "GET") {
        // A missing, unreadable or negative page number becomes page 1.
        const int page = std::max(1, request.query.queryItemValue(u"page"_s).toInt());
        const QString type = request.query.queryItemValue(u"type"_s);
        const QStringList tags = request.query.allQueryItemValues(u"tags[]"_s, QUrl::FullyDecoded);
        QList<QJsonObject> matching;
        for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
            // A recording without a type counts as type 1, the same default as in the upload form
            // and the processing stages.
            const qint64 recordingType = recording.detail.value(u"recording_type"_s).toInteger(1);
            const bool isMeeting = recordingType == recordTypeCode(RecordType::meeting);
            // `memo` means whatever is not a meeting, and another or missing `type` lets both
            // kinds through. Any tag in the query leaves all recordings out, so a tag filter
            // answers with an empty list.
            if ((type == u"memo"_s && isMeeting) || (type == u"meeting"_s && !isMeeting) || !tags.isEmpty()) {
                continue;
            }
            matching.append(recording.detail);
        }
        const qint64 total = matching.size();
        // Rounds up, and an empty list still has one page: 41 recordings give (41 + 19) / 20 = 3,
        // none give 1.
        const qint64 lastPage = std::max<qint64>(1, (total + recordingsPerPage - 1) / recordingsPerPage);
        QJsonArray data;
        // Page 2 covers positions 20 to 39, cut at the total. A page past the last runs no round
        // and answers with empty data, not an error.
        for (qsizetype i = qsizetype(page - 1) * recordingsPerPage;
             i < std::min<qsizetype>(total, qsizetype(page) * recordingsPerPage); ++i) {
            data.append(matching[i]);
        }
        const QString base = apiRoot().toString() + u"/recordings?page="_s;
        PaginatedRecordingsResponse answer;
        answer.links = PaginationLinks { base + u'1', base + QString::number(lastPage),
            page > 1 ? std::optional(base + QString::number(page - 1)) : std::nullopt,
            page < lastPage ? std::optional(base + QString::number(page + 1)) : std::nullopt };
        answer.meta = PaginationMeta { page, lastPage, recordingsPerPage, total };
        QJsonObject json = answer.toJSON();
        // Put in after the model is turned to JSON, so the stored details go out as they are, with
        // any field the model does not know.
        json.insert(u"data"_s, data);
        return HttpResponse::json(json);
    }
    if (path.size() == 2 && path[1] == u"all"_s && method == "GET") {
        QJsonArray all;
        for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
            all.append(recording.detail);
        }
        return HttpResponse::json(all);
    }
    if (path.size() == 2 && path[1] == u"new-blank"_s && method == "POST") {
        QJsonObject extra;
        if (body.contains(u"parent_id"_s)) {
            extra.insert(u"parent_id"_s, body.value(u"parent_id"_s));
        }
        // No processing starts here: a blank recording keeps its waiting status until
        // `complete/upload` is called for it.
        const StoredRecording created = createRecording(
            caller, body.value(u"recording_type"_s).toInteger(recordTypeCode(RecordType::note)), extra);
        return HttpResponse::json(QJsonObject { { u"recording"_s, created.detail } });
    }
    if (path.size() == 2 && path[1] == u"signed-url"_s && method == "GET") {
        const QString url = newUploadURL(caller, std::nullopt);
        // The upload id is the part after the last slash; the app sends it back as `upload_id`
        // when it creates the recording.
        const QString uploadId = url.section(u'/', -1);
        return HttpResponse::json(SignedUrlResponse { u"Upload address created."_s, url, uploadId }.toJSON());
    }
    if (path.size() == 2 && path[1] == u"new"_s && method == "POST") {
        const QHash<QString, QString> fields = formFields(request);
        const QString uploadId = fields.value(u"upload_id"_s);
        const auto upload = m_store.upload(uploadId);
        // An empty, unknown or foreign upload id gets the same 422 answer. `first` is the user the
        // upload was registered for.
        if (uploadId.isEmpty() || !upload || upload->first != caller.session.userId) {
            throw DevServiceError(422, u"The upload id is invalid."_s);
        }
        // Form fields are text: "1500" becomes 1500, and a missing or unreadable duration becomes
        // 0.
        QJsonObject extra { { u"duration"_s, fields.value(u"duration"_s).toLongLong() } };
        if (fields.contains(u"title"_s)) {
            extra.insert(u"title"_s, fields.value(u"title"_s));
        }
        if (fields.contains(u"parent_id"_s)) {
            extra.insert(u"parent_id"_s, fields.value(u"parent_id"_s));
        }
        StoredRecording created
            = createRecording(caller, fields.value(u"recording_type"_s, u"1"_s).toLongLong(), extra);
        keepRecordingNotes(created.detail, created.id, fields.value(u"note"_s));
        // The upload was stored under its upload id, before there was a recording; now the file
        // takes the recording's id. When no file is there, the recording goes on without audio.
        const QString uploadedFile = m_store.audioFolder() + u'/' + uploadId + u".m4a"_s;
        if (QFile::exists(uploadedFile)) {
            const QString file = m_store.audioFolder() + u'/' + created.id + u".m4a"_s;
            QFile::rename(uploadedFile, file);
            created.audioFile = file;
        }
        // The second save, since `createRecording` stored the detail before the notes and the
        // audio file were added. It has to come before `startProcessing`, which reads the
        // recording from the store and would otherwise work on, and save, the older one.
        m_store.saveRecording(created);
        const std::optional<StoredUser> user = m_store.user(caller.session.userId);
        CreateRecordingResponse::Recording recording;
        recording.id = created.id;
        recording.recording_id = created.id;
        recording.created_at = created.detail.value(u"created_at"_s).toString();
        recording.updated_at = recording.created_at;
        recording.recorded_at = recording.created_at;
        // Left unset when the form had no title, as opposed to a title sent empty.
        recording.title = extra.contains(u"title"_s) ? std::optional(fields.value(u"title"_s)) : std::nullopt;
        recording.duration = extra.value(u"duration"_s).toInteger();
        recording.recording_type = created.detail.value(u"recording_type"_s).toInteger();
        recording.user_id = caller.session.userId;
        recording.user_name = user ? user->name : QString();
        recording.firebase_token = QString();
        // The first stage runs within this call, so the stored status has already moved on when
        // the answer is sent.
        startProcessing(created.id);
        CreateRecordingResponse answer { u"Recording created."_s, recording, fields.value(u"recording_identifier"_s) };
        return HttpResponse::json(answer.toJSON());
    }
    // Stops a bare `recordings` path with a method other than GET before the second part is read.
    if (path.size() < 2) {
        throw DevServiceError(404, u"Not found."_s);
    }
    // From here on the path names one recording, and the ownership check covers all the actions
    // below.
    StoredRecording recording = ownedRecording(path[1], caller);
    if (path.size() == 2) {
        if (method == "GET") {
            return HttpResponse::json(recording.detail);
        }
        if (method == "PATCH") {
            // Keys the body leaves out keep their stored value.
            for (const QString &key : { u"title"_s, u"transcript"_s }) {
                if (body.contains(key)) {
                    recording.detail.insert(key, body.value(key));
                }
            }
            if (body.contains(u"note"_s)) {
                setAddedNote(recording.detail, recording.id, body.value(u"note"_s).toString());
            }
            // Segments come after the plain transcript, so they win when both are sent. Their
            // trimmed texts are joined by a space: "Hello " and "there." become "Hello there."
            if (body.contains(u"transcript_segments"_s)) {
                QStringList texts;
                for (const QJsonValue segment : body.value(u"transcript_segments"_s).toArray()) {
                    texts.append(segment.toObject().value(u"text"_s).toString().trimmed());
                }
                recording.detail.insert(u"transcript"_s, texts.join(u' '));
            }
            m_store.saveRecording(recording);
            return HttpResponse::json(recording.detail);
        }
        if (method == "DELETE") {
            // The file goes first, while the record that knows its path is still at hand. A
            // processing chain still running finds the recording gone at its next stage and ends
            // there.
            if (recording.audioFile) {
                QFile::remove(*recording.audioFile);
            }
            m_store.removeRecording(recording.id);
            return message(u"Recording deleted."_s);
        }
    }
    const QString action = path[2];
    if (path.size() == 3 && action == u"upload-audio"_s && method == "POST") {
        if (body.contains(u"duration"_s)) {
            recording.detail.insert(u"duration"_s, body.value(u"duration"_s));
        }
        if (body.contains(u"title"_s)) {
            recording.detail.insert(u"title"_s, body.value(u"title"_s));
        }
        // Segments win over a plain transcript here too. With neither in the body the stored
        // transcript stays.
        if (body.contains(u"transcript_segments"_s)) {
            QStringList texts;
            for (const QJsonValue segment : body.value(u"transcript_segments"_s).toArray()) {
                texts.append(segment.toObject().value(u"text"_s).toString().trimmed());
            }
            recording.detail.insert(u"transcript"_s, texts.join(u' '));
        } else if (body.contains(u"transcript"_s)) {
            recording.detail.insert(u"transcript"_s, body.value(u"transcript"_s));
        }
        m_store.saveRecording(recording);
        // The upload is tied to this recording from the start, unlike one from
        // `recordings/signed-url`, so no upload id has to be sent back in a form.
        return HttpResponse::json(QJsonObject { { u"url"_s, newUploadURL(caller, recording.id) } });
    }
    if (path.size() == 4 && action == u"complete"_s && method == "POST") {
        if (path[3] != u"upload"_s && path[3] != u"transcript"_s) {
            throw DevServiceError(404, u"Not found."_s);
        }
        if (body.contains(u"duration"_s)) {
            recording.detail.insert(u"duration"_s, body.value(u"duration"_s));
        }
        // Saved before processing starts, because the chain reads the recording from the store
        // again.
        keepRecordingNotes(recording.detail, recording.id, body.value(u"note"_s).toString());
        m_store.saveRecording(recording);
        // `complete/transcript` saves the duration and the notes and leaves the status alone;
        // `complete/upload` also sets the stages going.
        if (path[3] == u"upload"_s) {
            startProcessing(recording.id);
        }
        return message(u"Recording completed."_s);
    }
    if (path.size() == 3 && action == u"signed-url"_s && method == "GET") {
        if (!recording.audioFile) {
            throw DevServiceError(404, u"The recording has no audio."_s);
        }
        QUrl url = m_http.url(u"/audio/"_s + recording.id);
        // The address carries the recording's own key in its query, next to the id in its path.
        url.setQuery(QUrlQuery { { u"key"_s, recording.audioKey } });
        return HttpResponse::json(
            SignedUrlResponse { u"Audio address created."_s, url.toString(), QString() }.toJSON());
    }
    if (path.size() == 3 && action == u"toggle-type"_s && method == "PATCH") {
        const qint64 meeting = recordTypeCode(RecordType::meeting);
        const qint64 current = recording.detail.value(u"recording_type"_s).toInteger(1);
        // Any type that is not a meeting becomes one, and a meeting becomes a plain note.
        recording.detail.insert(u"recording_type"_s, current == meeting ? recordTypeCode(RecordType::note) : meeting);
        m_store.saveRecording(recording);
        return message(u"Type changed."_s);
    }
    if (path.size() == 3 && action == u"title"_s && method == "PATCH") {
        // Asked for outright, so even a title the user typed is replaced. The summary is made
        // again along with it.
        digestTranscript(recording, true);
        m_store.saveRecording(recording);
        // Sets the realtime node alone, after the save, so an app that reads the recording on this
        // signal finds the new title. The status in the stored detail stays as it was.
        m_realtimeDatabase.setValue(
            u"/processStatuses/recording/"_s + recording.id, qint64(rawValue(FirebaseRecordingStatus::titleGenerated)));
        return message(u"Title regenerated."_s);
    }
    if (path.size() == 3 && action == u"continue"_s && method == "PATCH") {
        // Speech is recognised live only: the transcript the app sent is the one there is.
        m_realtimeDatabase.setValue(u"/processStatuses/recording/"_s + recording.id,
            qint64(rawValue(FirebaseRecordingStatus::transcriptGenerated)));
        return message(u"Transcript regenerated."_s);
    }
    if (path.size() == 3 && action == u"public"_s && method == "PATCH") {
        // Both words publish; any other status, or none, takes the note back.
        const bool publish
            = body.value(u"status"_s).toString() == u"publish"_s || body.value(u"status"_s).toString() == u"public"_s;
        recording.detail.insert(u"is_published"_s, publish ? 1 : 0);
        // The slug is made at the first publishing and kept when the note is taken back, so
        // publishing it again gives the same one.
        if (publish && !recording.detail.value(u"public_slug"_s).isString()) {
            recording.detail.insert(u"public_slug"_s, randomHex(8));
        }
        m_store.saveRecording(recording);
        return HttpResponse::json(QJsonObject { { u"recording"_s, recording.detail } });
    }
    throw DevServiceError(404, u"Not found."_s);
}

// Creations have no table of their own, so the id is searched for through the caller's recordings.
// The answer returns at once; the new summary follows a stage interval later and is announced
// through the creation's node.
HttpResponse DevService::regenerateCreation(const QString &creationId, const Caller &caller)
{
    for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
        for (const QJsonValue creation : recording.detail.value(u"creations"_s).toArray()) {
            if (QString::number(creation.toObject().value(u"id"_s).toInteger()) != creationId) {
                continue;
            }
            // A creation's node speaks its own statuses, not a recording's: started now, finished
            // once the summary is made again.
            const QString node = u"/processStatuses/aicreate/"_s + creationId;
            m_realtimeDatabase.setValue(node, qint64(AICreationStatus::started));
            // The recording is read again when the timer fires, since it may have been edited or
            // deleted in the meantime. If it is gone, the node is still set to finished, so that
            // the app does not wait for ever. With `this` as context, the timer does not fire once
            // the service is destroyed.
            QTimer::singleShot(m_options.stageInterval, this, [this, node, recordingId = recording.id] {
                if (std::optional<StoredRecording> current = m_store.recording(recordingId)) {
                    digestTranscript(*current, false);
                    m_store.saveRecording(*current);
                }
                m_realtimeDatabase.setValue(node, qint64(AICreationStatus::finished));
            });
            return message(u"Regeneration started."_s);
        }
    }
    throw DevServiceError(404, u"Creation not found."_s);
}

HttpResponse DevService::updateCreation(const QString &creationId, const QJsonObject &body, const Caller &caller)
{
    const QString content = requiredText(body, u"content"_s);
    // A text of blanks alone is refused too, with the same 422 status.
    if (content.trimmed().isEmpty()) {
        throw DevServiceError(422, u"The content field is required."_s);
    }
    // Taken by value, as the matching recording is changed. The creation, the array and the detail
    // are copies in turn, so the edit has to be put back through each of them before the save.
    for (StoredRecording recording : m_store.recordings(caller.session.userId)) {
        QJsonArray creations = recording.detail.value(u"creations"_s).toArray();
        for (qsizetype index = 0; index < creations.size(); ++index) {
            QJsonObject creation = creations[index].toObject();
            if (QString::number(creation.value(u"id"_s).toInteger()) != creationId) {
                continue;
            }
            // The text is kept in two forms that have to stay in step. The chat answers read
            // `markdown_content`.
            creation.insert(u"content"_s, AICreationContent { CreationData { content } }.toJSON());
            creation.insert(u"markdown_content"_s, content);
            creation.insert(u"updated_at"_s, now());
            creations[index] = creation;
            recording.detail.insert(u"creations"_s, creations);
            m_store.saveRecording(recording);
            return message(u"Saved."_s);
        }
    }
    throw DevServiceError(404, u"Creation not found."_s);
}

// Makes the summary, and on request the title, from the stored transcript. It changes the passed
// recording and saves nothing, so the caller has to. Text the user edited into the summary is
// overwritten.
void DevService::digestTranscript(StoredRecording &recording, bool replaceTitle)
{
    const NoteDigest digest = NoteDigest::of(recording.detail.value(u"transcript"_s).toString());
    if (replaceTitle) {
        recording.detail.insert(u"title"_s, digest.title);
    }
    // The summary keeps its id when made again, so a regeneration of it finds it.
    qint64 summaryId = QDateTime::currentMSecsSinceEpoch();
    for (const QJsonValue creation : recording.detail.value(u"creations"_s).toArray()) {
        if (creation.toObject().value(u"type"_s) == u"team-summary"_s) {
            summaryId = creation.toObject().value(u"id"_s).toInteger(summaryId);
        }
    }
    AICreationResponse summary;
    summary.id = summaryId;
    summary.type = u"team-summary"_s;
    summary.title = u"Summary"_s;
    // As text, the form the notes list previews (a list-shaped summary has no preview).
    summary.content = AICreationContent { CreationData { digest.markdown() } };
    summary.markdown_content = digest.markdown();
    summary.created_at = now();
    summary.updated_at = summary.created_at;
    summary.recording_ids = { recording.id };
    summary.status = u"completed"_s;
    // Replaces the whole array, leaving the summary as the single creation.
    recording.detail.insert(u"creations"_s, QJsonArray { summary.toJSON() });
}

// Does nothing while a chain for this recording is running, so completing an upload twice does not
// run the stages side by side. Once a chain has ended, a new call starts again from the first
// stage.
void DevService::startProcessing(const QString &recordingId)
{
    if (m_processing.contains(recordingId)) {
        return;
    }
    m_processing.insert(recordingId);
    advanceProcessing(recordingId, 0);
}

void DevService::resumeProcessing()
{
    // A blank recording waits for its upload; one whose upload was completed has a status past that.
    const QString waitingForUpload = QString::number(rawValue(FirebaseRecordingStatus::uploadingAudio));
    // Picks up the chains that were cut off, as their timers do not outlive the service. Finished
    // recordings and those with a running chain are passed over.
    for (const StoredRecording &recording : m_store.allRecordings()) {
        const QString status = recording.detail.value(u"status"_s).toString();
        if (recording.detail.value(u"is_processed"_s).toBool() || status.isEmpty() || status == waitingForUpload
            || m_processing.contains(recording.id)) {
            continue;
        }
        const QList<qint64> stages = processingStages(recording.detail.value(u"recording_type"_s).toInteger(1));
        // The stage last saved is run again, not the one after it: a status of
        // `transcriptGenerated` goes on at position 2. A status that is not in the list for this
        // type starts from 0.
        const auto reached = stages.indexOf(status.toLongLong());
        m_processing.insert(recording.id);
        advanceProcessing(recording.id, reached < 0 ? 0 : int(reached));
    }
}

// Runs one stage and sets a timer for the next, so the app sees the statuses arrive one by one.
// The recording is read from the store each time, which keeps edits made between two stages and
// ends the chain when it was deleted. The id must already be in `m_processing`.
void DevService::advanceProcessing(const QString &recordingId, int stage)
{
    std::optional<StoredRecording> recording = m_store.recording(recordingId);
    if (!recording) {
        m_processing.remove(recordingId);
        return;
    }
    const QList<qint64> stages = processingStages(recording->detail.value(u"recording_type"_s).toInteger(1));
    const qint64 code = stages.at(stage);
    recording->detail.insert(u"status"_s, QString::number(code));
    if (code == rawValue(FirebaseRecordingStatus::titleGenerated)) {
        const QJsonValue title = recording->detail.value(u"title"_s);
        // A title the user gave stays.
        digestTranscript(*recording, !title.isString() || title.toString().isEmpty());
    }
    // With the seven stages of a plain note, stage 6 is the last.
    const bool last = stage + 1 == stages.size();
    if (last) {
        recording->detail.insert(u"is_processed"_s, true);
    }
    // The store comes before the realtime database, so whoever follows the status there reads a
    // recording that has already reached it.
    m_store.saveRecording(*recording);
    m_realtimeDatabase.setValue(u"/processStatuses/recording/"_s + recordingId, qint64(code));
    if (last) {
        // Taken out before the signal goes out, so a slot that answers it can start processing
        // this recording again.
        m_processing.remove(recordingId);
        // The id only: titles and transcripts are the user's content.
        print(u"Note finished: "_s + recordingId);
        Q_EMIT processingFinished(recordingId);
        return;
    }
    // Carries the id and not the recording, which may change before the timer fires. The first
    // stage has no wait, so the eight stages of a meeting take seven intervals.
    QTimer::singleShot(
        m_options.stageInterval, this, [this, recordingId, stage] { advanceProcessing(recordingId, stage + 1); });
}

} // namespace kestrelune::devservice
