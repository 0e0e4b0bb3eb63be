#include "model/AICreationResponse.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace kestrelune {

EmailContent EmailContent::decode(const JSONObjectReader &reader)
{
    return EmailContent {
        .subject = reader.required<QString>(u"subject"),
        .body = reader.required<QString>(u"body"),
    };
}

QJsonObject EmailContent::toJSON() const
{
    return JSONObjectBuilder().add(u"subject"_s, subject).add(u"body"_s, body).object();
}

CreationData CreationData::decode(const JSONDecoder &decoder)
{
    // Each shape has one JSON type, so only the matching attempt is made; its own error says nothing
    // useful about a value that matches no shape and is dropped.
    const QJsonValue &value = decoder.value();
    try {
        if (value.isObject()) {
            return CreationData { decoder.decode<EmailContent>() };
        }
        if (value.isArray()) {
            return CreationData { decoder.decode<QStringList>() };
        }
        if (value.isString()) {
            return CreationData { decoder.decode<QString>() };
        }
    } catch (const DecodingError &) {
    }
    throw decoder.dataCorruptedError(u"Unknown content type"_s);
}

QJsonValue CreationData::toJSON() const
{
    return std::visit([](const auto &value) { return toJSONValue(value); }, payload);
}

AICreationContent AICreationContent::decode(const JSONObjectReader &reader)
{
    // A missing "data" is read as an undefined value, so it too ends in "Unknown content type" at "data".
    return AICreationContent {
        .data = CreationData::decode(
            JSONDecoder(reader.object().value(u"data"), reader.codingPath() + QStringList { u"data"_s })),
    };
}

QJsonObject AICreationContent::toJSON() const
{
    return JSONObjectBuilder().add(u"data"_s, data).object();
}

AICreationResponse AICreationResponse::decode(const JSONObjectReader &reader)
{
    return AICreationResponse {
        .id = reader.required<qint64>(u"id"),
        .type = reader.required<QString>(u"type"),
        .title = reader.required<QString>(u"title"),
        .content = reader.required<AICreationContent>(u"content"),
        .markdown_content = reader.optional<QString>(u"markdown_content"),
        .created_at = reader.required<QString>(u"created_at"),
        .updated_at = reader.required<QString>(u"updated_at"),
        .recording_ids = reader.required<QStringList>(u"recording_ids"),
        .status = reader.optional<QString>(u"status"),
        .message = reader.optional<QString>(u"message"),
    };
}

QJsonObject AICreationResponse::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"type"_s, type)
        .add(u"title"_s, title)
        .add(u"content"_s, content)
        .add(u"markdown_content"_s, markdown_content)
        .add(u"created_at"_s, created_at)
        .add(u"updated_at"_s, updated_at)
        .add(u"recording_ids"_s, recording_ids)
        .add(u"status"_s, status)
        .add(u"message"_s, message)
        .object();
}

} // namespace kestrelune
