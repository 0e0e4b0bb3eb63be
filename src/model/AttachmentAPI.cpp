#include "model/AttachmentAPI.h"

#include "model/LenientDecoding.h"
#include "model/RecordHashing.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

std::optional<QString> decodeRecordingId(const JSONObjectReader &reader)
{
    if (auto text = attemptOptional<QString>(reader, u"recording_id")) {
        return text;
    }
    if (const auto number = attemptOptional<qint64>(reader, u"recording_id")) {
        return QString::number(*number);
    }
    return std::nullopt;
}

} // namespace

AttachmentType decodeJSONValue(const JSONDecoder &decoder, std::type_identity<AttachmentType> /*type*/)
{
    const auto number = decoder.decode<qint64>();
    switch (number) {
    case 1:
        return AttachmentType::link;
    case 2:
        return AttachmentType::image;
    case 3:
        return AttachmentType::added_note;
    default:
        throw decoder.dataCorruptedError(u"Cannot initialize AttachmentType from invalid Int value %1"_s.arg(number));
    }
}

QJsonValue encodeJSONValue(AttachmentType type)
{
    return QJsonValue(static_cast<qint64>(type));
}

AttachmentAPI AttachmentAPI::decode(const JSONObjectReader &reader)
{
    return AttachmentAPI {
        .description = reader.optional<QString>(u"description"),
        .id = reader.required<qint64>(u"id"),
        .type = reader.required<AttachmentType>(u"type"),
        .url = reader.optional<QString>(u"url"),
        .recording_id = decodeRecordingId(reader),
        .public_url = reader.optional<QString>(u"public_url"),
        .created_at = reader.required<QString>(u"created_at"),
        .updated_at = reader.optional<QString>(u"updated_at"),
    };
}

QJsonObject AttachmentAPI::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"description"_s, description)
        .add(u"id"_s, id)
        .add(u"type"_s, type)
        .add(u"url"_s, url)
        .add(u"recording_id"_s, recording_id)
        .add(u"public_url"_s, public_url)
        .add(u"created_at"_s, created_at)
        .add(u"updated_at"_s, updated_at)
        .object();
}

std::size_t qHash(const AttachmentAPI &attachment, std::size_t seed)
{
    return RecordHasher(seed)
        .add(attachment.description)
        .add(attachment.id)
        .add(attachment.type)
        .add(attachment.url)
        .add(attachment.recording_id)
        .add(attachment.public_url)
        .add(attachment.created_at)
        .add(attachment.updated_at)
        .result();
}

} // namespace kestrelune
