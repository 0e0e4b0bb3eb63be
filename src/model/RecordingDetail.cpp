#include "model/RecordingDetail.h"

#include "model/LenientDecoding.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

std::optional<qint64> decodeIsPublished(const JSONObjectReader &reader)
{
    if (const auto number = attemptOptional<qint64>(reader, u"is_published")) {
        return number;
    }
    if (const auto flag = attemptOptional<bool>(reader, u"is_published")) {
        return *flag ? 1 : 0;
    }
    return std::nullopt;
}

std::optional<QUrl> decodeFileURL(const JSONObjectReader &reader)
{
    const auto text = reader.optional<QString>(u"file_url");
    if (!text) {
        return std::nullopt;
    }
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid()) {
        throw reader.dataCorruptedError(u"file_url", u"Invalid URL string."_s);
    }
    return url;
}

} // namespace

RecordingDetail::Tag::TagPivot RecordingDetail::Tag::TagPivot::decode(const JSONObjectReader &reader)
{
    return TagPivot {
        .recording_id = reader.optional<qint64>(u"recording_id"),
        .tag_id = reader.optional<qint64>(u"tag_id"),
    };
}

QJsonObject RecordingDetail::Tag::TagPivot::toJSON() const
{
    return JSONObjectBuilder().add(u"recording_id"_s, recording_id).add(u"tag_id"_s, tag_id).object();
}

RecordingDetail::Tag RecordingDetail::Tag::decode(const JSONObjectReader &reader)
{
    return Tag {
        .id = reader.required<qint64>(u"id"),
        .user_id = reader.optional<qint64>(u"user_id"),
        .name = reader.required<QString>(u"name"),
        .keywords = reader.optional<QStringList>(u"keywords"),
        .is_pinned = reader.required<qint64>(u"is_pinned"),
        .display_order = reader.optional<qint64>(u"display_order"),
        .emoji = reader.optional<QString>(u"emoji"),
        .created_at = reader.required<QString>(u"created_at"),
        .updated_at = reader.optional<QString>(u"updated_at"),
        .workspace_id = reader.optional<QString>(u"workspace_id"),
        .recordings_count = reader.optional<qint64>(u"recordings_count"),
        .pivot = reader.optional<TagPivot>(u"pivot"),
    };
}

QJsonObject RecordingDetail::Tag::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"user_id"_s, user_id)
        .add(u"name"_s, name)
        .add(u"keywords"_s, keywords)
        .add(u"is_pinned"_s, is_pinned)
        .add(u"display_order"_s, display_order)
        .add(u"emoji"_s, emoji)
        .add(u"created_at"_s, created_at)
        .add(u"updated_at"_s, updated_at)
        .add(u"workspace_id"_s, workspace_id)
        .add(u"recordings_count"_s, recordings_count)
        .add(u"pivot"_s, pivot)
        .object();
}

RecordingDetail RecordingDetail::decode(const JSONObjectReader &reader)
{
    return RecordingDetail {
        .id = reader.required<QString>(u"id"),
        .recording_id = reader.optional<QString>(u"recording_id"),
        .title = reader.optional<QString>(u"title"),
        .transcript = reader.optional<QString>(u"transcript"),
        .duration = reader.required<double>(u"duration"),
        .status = reader.optional<QString>(u"status"),
        .created_at = reader.required<QString>(u"created_at"),
        .recorded_at = reader.optional<QString>(u"recorded_at"),
        .deleted_at = reader.optional<QString>(u"deleted_at"),
        .is_starred = reader.optional<bool>(u"is_starred"),
        .tags = reader.optional<QList<Tag>>(u"tags"),
        .related_notes = reader.optional<QList<RelatedNote>>(u"related_notes"),
        .subnotes = reader.optional<QList<Subnote>>(u"subnotes"),
        .creations = reader.optional<QList<AICreationResponse>>(u"creations"),
        .attachments = reader.optional<QList<AttachmentAPI>>(u"attachments"),
        .recording_type = reader.optional<qint64>(u"recording_type"),
        .parent_id = reader.optional<QString>(u"parent_id"),
        .public_slug = reader.optional<QString>(u"public_slug"),
        .public_slug_key = reader.optional<QString>(u"public_slug_key"),
        .is_published = decodeIsPublished(reader),
        .user_id = reader.optional<qint64>(u"user_id"),
        .user_name = reader.optional<QString>(u"user_name"),
        .user_image = reader.optional<QString>(u"user_image"),
        .is_processed = reader.optional<bool>(u"is_processed"),
        .file_type = reader.optional<QString>(u"file_type"),
        .file_url = decodeFileURL(reader),
    };
}

QJsonObject RecordingDetail::toJSON() const
{
    std::optional<QString> fileURLText;
    if (file_url) {
        fileURLText = file_url->toString(QUrl::FullyEncoded);
    }
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"recording_id"_s, recording_id)
        .add(u"title"_s, title)
        .add(u"transcript"_s, transcript)
        .add(u"duration"_s, duration)
        .add(u"status"_s, status)
        .add(u"created_at"_s, created_at)
        .add(u"recorded_at"_s, recorded_at)
        .add(u"deleted_at"_s, deleted_at)
        .add(u"is_starred"_s, is_starred)
        .add(u"tags"_s, tags)
        .add(u"related_notes"_s, related_notes)
        .add(u"subnotes"_s, subnotes)
        .add(u"creations"_s, creations)
        .add(u"attachments"_s, attachments)
        .add(u"recording_type"_s, recording_type)
        .add(u"parent_id"_s, parent_id)
        .add(u"public_slug"_s, public_slug)
        .add(u"public_slug_key"_s, public_slug_key)
        .add(u"is_published"_s, is_published)
        .add(u"user_id"_s, user_id)
        .add(u"user_name"_s, user_name)
        .add(u"user_image"_s, user_image)
        .add(u"is_processed"_s, is_processed)
        .add(u"file_type"_s, file_type)
        .add(u"file_url"_s, fileURLText)
        .object();
}

} // namespace kestrelune
