#include "model/CreateRecordingResponse.h"

#include "model/DecimalInteger.h"
#include "model/LenientDecoding.h"
#include "model/RecordHashing.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

qint64 decodeRecordingType(const JSONObjectReader &reader)
{
    if (const auto number = attemptOptional<qint64>(reader, u"recording_type")) {
        return *number;
    }
    if (const auto text = attemptOptional<QString>(reader, u"recording_type")) {
        if (const auto number = parseDecimalInteger(*text)) {
            return *number;
        }
    }
    throw DecodingError::typeMismatch(jsonTypeName<qint64>(),
        { reader.codingPath() + QStringList { u"recording_type"_s },
            u"recording_type must be an Int or a String representation of an Int"_s });
}

} // namespace

SignedUrlResponse SignedUrlResponse::decode(const JSONObjectReader &reader)
{
    return SignedUrlResponse {
        .message = reader.required<QString>(u"message"),
        .url = reader.required<QString>(u"url"),
        .upload_id = reader.required<QString>(u"upload_id"),
    };
}

QJsonObject SignedUrlResponse::toJSON() const
{
    return JSONObjectBuilder().add(u"message"_s, message).add(u"url"_s, url).add(u"upload_id"_s, upload_id).object();
}

CreateRecordingResponse::Recording CreateRecordingResponse::Recording::decode(const JSONObjectReader &reader)
{
    Recording recording {
        .id = reader.required<QString>(u"id"),
        .recording_id = reader.required<QString>(u"recording_id"),
        .parent_id = reader.optional<QString>(u"parent_id"),
        .created_at = reader.required<QString>(u"created_at"),
        .updated_at = reader.required<QString>(u"updated_at"),
        .recorded_at = reader.required<QString>(u"recorded_at"),
        .title = reader.optional<QString>(u"title"),
        .transcript = reader.required<QString>(u"transcript"),
        .duration = reader.required<qint64>(u"duration"),
        .public_slug = reader.optional<QString>(u"public_slug"),
        .public_slug_key = reader.optional<QString>(u"public_slug_key"),
        .is_published = reader.optional<bool>(u"is_published"),
        .related_notes = reader.optional<QList<RelatedNote>>(u"related_notes"),
        .tags = reader.required<QList<Tag>>(u"tags"),
        .creations = reader.optional<QList<AICreationResponse>>(u"creations"),
        .subnotes = reader.optional<QList<Subnote>>(u"subnotes"),
        .attachments = reader.required<QList<AttachmentAPI>>(u"attachments"),
        .user_id = reader.required<qint64>(u"user_id"),
        .user_name = reader.required<QString>(u"user_name"),
        .user_image = reader.optional<QString>(u"user_image"),
        .publication_ids = reader.required<QStringList>(u"publication_ids"),
        .has_chat_thread = reader.required<bool>(u"has_chat_thread"),
        .firebase_token = reader.required<QString>(u"firebase_token"),
    };
    recording.recording_type = decodeRecordingType(reader);
    return recording;
}

QJsonObject CreateRecordingResponse::Recording::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"recording_id"_s, recording_id)
        .add(u"parent_id"_s, parent_id)
        .add(u"created_at"_s, created_at)
        .add(u"updated_at"_s, updated_at)
        .add(u"recorded_at"_s, recorded_at)
        .add(u"title"_s, title)
        .add(u"transcript"_s, transcript)
        .add(u"duration"_s, duration)
        .add(u"public_slug"_s, public_slug)
        .add(u"public_slug_key"_s, public_slug_key)
        .add(u"is_published"_s, is_published)
        .add(u"related_notes"_s, related_notes)
        .add(u"tags"_s, tags)
        .add(u"creations"_s, creations)
        .add(u"subnotes"_s, subnotes)
        .add(u"attachments"_s, attachments)
        .add(u"recording_type"_s, recording_type)
        .add(u"user_id"_s, user_id)
        .add(u"user_name"_s, user_name)
        .add(u"user_image"_s, user_image)
        .add(u"publication_ids"_s, publication_ids)
        .add(u"has_chat_thread"_s, has_chat_thread)
        .add(u"firebase_token"_s, firebase_token)
        .object();
}

CreateRecordingResponse CreateRecordingResponse::decode(const JSONObjectReader &reader)
{
    return CreateRecordingResponse {
        .message = reader.required<QString>(u"message"),
        .recording = reader.required<Recording>(u"recording"),
        .recording_identifier = reader.optional<QString>(u"recording_identifier"),
    };
}

QJsonObject CreateRecordingResponse::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"message"_s, message)
        .add(u"recording"_s, recording)
        .add(u"recording_identifier"_s, recording_identifier)
        .object();
}

PaginationLinks PaginationLinks::decode(const JSONObjectReader &reader)
{
    return PaginationLinks {
        .first = reader.optional<QString>(u"first"),
        .last = reader.optional<QString>(u"last"),
        .prev = reader.optional<QString>(u"prev"),
        .next = reader.optional<QString>(u"next"),
    };
}

QJsonObject PaginationLinks::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"first"_s, first)
        .add(u"last"_s, last)
        .add(u"prev"_s, prev)
        .add(u"next"_s, next)
        .object();
}

PaginationMeta PaginationMeta::decode(const JSONObjectReader &reader)
{
    return PaginationMeta {
        .current_page = reader.required<qint64>(u"current_page"),
        .last_page = reader.optional<qint64>(u"last_page"),
        .per_page = reader.optional<qint64>(u"per_page"),
        .total = reader.optional<qint64>(u"total"),
    };
}

QJsonObject PaginationMeta::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"current_page"_s, current_page)
        .add(u"last_page"_s, last_page)
        .add(u"per_page"_s, per_page)
        .add(u"total"_s, total)
        .object();
}

PaginatedRecordingsResponse PaginatedRecordingsResponse::decode(const JSONObjectReader &reader)
{
    return PaginatedRecordingsResponse {
        .data = reader.required<QList<RecordingDetail>>(u"data"),
        .links = reader.optional<PaginationLinks>(u"links"),
        .meta = reader.optional<PaginationMeta>(u"meta"),
    };
}

QJsonObject PaginatedRecordingsResponse::toJSON() const
{
    return JSONObjectBuilder().add(u"data"_s, data).add(u"links"_s, links).add(u"meta"_s, meta).object();
}

SharedUser SharedUser::decode(const JSONObjectReader &reader)
{
    return SharedUser {
        .email = reader.required<QString>(u"email"),
        .name = reader.optional<QString>(u"name"),
        .photo_url = reader.optional<QString>(u"photo_url"),
        .status = reader.required<QString>(u"status"),
    };
}

QJsonObject SharedUser::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"email"_s, email)
        .add(u"name"_s, name)
        .add(u"photo_url"_s, photo_url)
        .add(u"status"_s, status)
        .object();
}

std::size_t qHash(const SharedUser &user, std::size_t seed)
{
    return RecordHasher(seed).add(user.email).add(user.name).add(user.photo_url).add(user.status).result();
}

SharedUsersResponse SharedUsersResponse::decode(const JSONObjectReader &reader)
{
    return SharedUsersResponse { .users = reader.optional<QList<SharedUser>>(u"users").value_or(QList<SharedUser> {}) };
}

QJsonObject SharedUsersResponse::toJSON() const
{
    return JSONObjectBuilder().add(u"users"_s, users).object();
}

} // namespace kestrelune
