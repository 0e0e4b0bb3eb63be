#include "model/RelatedNote.h"

#include "model/InternetDateTime.h"
#include "model/LenientDecoding.h"
#include "model/RecordHashing.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

bool decodeIsPinned(const JSONObjectReader &reader)
{
    if (const auto pinned = attemptOptional<bool>(reader, u"isPinned")) {
        return *pinned;
    }
    return attemptOptional<qint64>(reader, u"is_pinned") == 1;
}

std::optional<qint64> decodeRecordedAtMilliseconds(const JSONObjectReader &reader)
{
    const auto text = attemptOptional<QString>(reader, u"recorded_at");
    if (!text) {
        return std::nullopt;
    }
    const auto instant = parseInternetDateTimeEitherForm(*text);
    if (!instant) {
        return std::nullopt;
    }
    // The instant holds whole milliseconds, digits past them dropped: the cut toward zero for every time
    // after 1970, without the rounding error of scaling a floating-point seconds count.
    return instant->toMSecsSinceEpoch();
}

} // namespace

Tag Tag::decode(const JSONObjectReader &reader)
{
    return Tag {
        .id = reader.required<qint64>(u"id"),
        .name = reader.required<QString>(u"name"),
        .emoji = reader.optional<QString>(u"emoji"),
        .recordingsCount = reader.optional<qint64>(u"recordingsCount"),
        .isPinned = decodeIsPinned(reader),
        .keywords = reader.optional<QStringList>(u"keywords"),
    };
}

QJsonObject Tag::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"name"_s, name)
        .add(u"emoji"_s, emoji)
        .add(u"recordingsCount"_s, recordingsCount)
        .add(u"isPinned"_s, isPinned)
        .object();
}

RelatedNote RelatedNote::decode(const JSONObjectReader &reader)
{
    return RelatedNote {
        .id = reader.required<QString>(u"id"),
        .title = reader.optional<QString>(u"title"),
        .transcript = reader.optional<QString>(u"transcript"),
        .status = reader.optional<QString>(u"status"),
        .parent_id = reader.optional<QString>(u"parent_id"),
        .recorded_at = decodeRecordedAtMilliseconds(reader),
        .recording_type = reader.optional<qint64>(u"recording_type"),
        .text_note = reader.optional<QString>(u"text_note"),
        .attachments = reader.optional<QList<AttachmentAPI>>(u"attachments"),
    };
}

QJsonObject RelatedNote::toJSON() const
{
    std::optional<QString> recordedAtText;
    if (recorded_at) {
        recordedAtText = formatInternetDateTime(QDateTime::fromMSecsSinceEpoch(*recorded_at, Qt::UTC));
    }
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"title"_s, title)
        .add(u"transcript"_s, transcript)
        .add(u"status"_s, status)
        .add(u"parent_id"_s, parent_id)
        .add(u"recorded_at"_s, recordedAtText)
        .add(u"recording_type"_s, recording_type)
        .add(u"text_note"_s, text_note)
        .add(u"attachments"_s, attachments)
        .object();
}

Subnote Subnote::decode(const JSONObjectReader &reader)
{
    return Subnote {
        .id = reader.required<QString>(u"id"),
        .title = reader.optional<QString>(u"title"),
        .transcript = reader.optional<QString>(u"transcript"),
        .duration = reader.optional<qint64>(u"duration"),
        .status = reader.optional<QString>(u"status"),
        .created_at = reader.required<QString>(u"created_at"),
        .recorded_at = reader.optional<QString>(u"recorded_at"),
        .deleted_at = reader.optional<QString>(u"deleted_at"),
        .is_starred = reader.optional<bool>(u"is_starred"),
        .recording_type = reader.optional<qint64>(u"recording_type"),
        .parent_id = reader.optional<QString>(u"parent_id"),
        .attachments = reader.optional<QList<AttachmentAPI>>(u"attachments"),
        .tags = reader.optional<QList<Tag>>(u"tags"),
    };
}

QJsonObject Subnote::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"title"_s, title)
        .add(u"transcript"_s, transcript)
        .add(u"duration"_s, duration)
        .add(u"status"_s, status)
        .add(u"created_at"_s, created_at)
        .add(u"recorded_at"_s, recorded_at)
        .add(u"deleted_at"_s, deleted_at)
        .add(u"is_starred"_s, is_starred)
        .add(u"recording_type"_s, recording_type)
        .add(u"parent_id"_s, parent_id)
        .add(u"attachments"_s, attachments)
        .add(u"tags"_s, tags)
        .object();
}

std::size_t qHash(const Tag &tag, std::size_t seed)
{
    return RecordHasher(seed)
        .add(tag.id)
        .add(tag.name)
        .add(tag.emoji)
        .add(tag.recordingsCount)
        .add(tag.isPinned)
        .add(tag.keywords)
        .result();
}

std::size_t qHash(const RelatedNote &note, std::size_t seed)
{
    return RecordHasher(seed)
        .add(note.id)
        .add(note.title)
        .add(note.transcript)
        .add(note.status)
        .add(note.parent_id)
        .add(note.recorded_at)
        .add(note.recording_type)
        .add(note.text_note)
        .add(note.attachments)
        .result();
}

std::size_t qHash(const Subnote &subnote, std::size_t seed)
{
    return RecordHasher(seed)
        .add(subnote.id)
        .add(subnote.title)
        .add(subnote.transcript)
        .add(subnote.duration)
        .add(subnote.status)
        .add(subnote.created_at)
        .add(subnote.recorded_at)
        .add(subnote.deleted_at)
        .add(subnote.is_starred)
        .add(subnote.recording_type)
        .add(subnote.parent_id)
        .add(subnote.attachments)
        .add(subnote.tags)
        .result();
}

} // namespace kestrelune
