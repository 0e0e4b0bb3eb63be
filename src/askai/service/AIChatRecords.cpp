/*
 * Translates the Ask AI chat records to and from JSON: request bodies are only encoded, stream
 * events only decoded, and stored messages and threads go both ways. Decoding asks a
 * JSONObjectReader for each field as required or optional, so these calls settle what a record can
 * do without. The string keys are the wire names, and a two-way record needs the same ones in its
 * decode and its toJSON.
 */
#include "askai/service/AIChatRecords.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Leaves the key out when there is no value instead of writing null; a present but empty string is
// still written, as "".
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value) {
        object.insert(key, *value);
    }
}

} // namespace

QJsonObject CreateRealtimeThreadRequest::toJSON() const
{
    return QJsonObject {
        { u"question"_s, question },
        { u"worldly_knowledge"_s, worldlyKnowledge },
        { u"deep_think"_s, deepThink },
        { u"time_period"_s, timePeriod },
    };
}

QJsonObject RealtimeMessageRequest::toJSON() const
{
    QJsonObject object {
        { u"question"_s, question },
        { u"worldly_knowledge"_s, worldlyKnowledge },
        { u"deep_think"_s, deepThink },
        { u"time_period"_s, timePeriod },
    };
    // Without a transcript the body has just the four members above, the same keys as
    // CreateRealtimeThreadRequest's.
    insertIfPresent(object, u"transcript"_s, transcript);
    return object;
}

QJsonObject RecordingAskThreadRequest::toJSON() const
{
    return QJsonObject { { u"recording_id"_s, recordingId } };
}

SSEStatusResponse SSEStatusResponse::decode(const JSONObjectReader &reader)
{
    // Filled by position, so the order must follow the struct's declaration: the two ids share a
    // type, and swapping them would still compile.
    return SSEStatusResponse {
        reader.required<QString>(u"status"),
        reader.required<qint64>(u"thread_id"),
        reader.required<qint64>(u"message_id"),
    };
}

SSEContentResponse SSEContentResponse::decode(const JSONObjectReader &reader)
{
    return SSEContentResponse { reader.required<QString>(u"content") };
}

AIChatMessageResponse AIChatMessageResponse::decode(const JSONObjectReader &reader)
{
    AIChatMessageResponse message;
    message.id = reader.required<qint64>(u"id");
    message.question = reader.required<QString>(u"question");
    message.answer = reader.optional<QString>(u"answer");
    message.questionUrl = reader.optional<QString>(u"question_url");
    message.answerUrl = reader.optional<QString>(u"answer_url");
    message.createdAt = reader.optional<QString>(u"created_at");
    message.updatedAt = reader.optional<QString>(u"updated_at");
    return message;
}

QJsonObject AIChatMessageResponse::toJSON() const
{
    QJsonObject object { { u"id"_s, id }, { u"question"_s, question } };
    insertIfPresent(object, u"answer"_s, answer);
    insertIfPresent(object, u"question_url"_s, questionUrl);
    insertIfPresent(object, u"answer_url"_s, answerUrl);
    insertIfPresent(object, u"created_at"_s, createdAt);
    insertIfPresent(object, u"updated_at"_s, updatedAt);
    return object;
}

AIChatThreadResponse AIChatThreadResponse::decode(const JSONObjectReader &reader)
{
    AIChatThreadResponse thread;
    thread.id = reader.required<qint64>(u"id");
    thread.title = reader.optional<QString>(u"title");
    thread.createdAt = reader.required<QString>(u"created_at");
    thread.updatedAt = reader.required<QString>(u"updated_at");
    thread.relatedMessages = reader.required<QList<AIChatMessageResponse>>(u"related_messages");
    thread.recordingIds = reader.optional<QStringList>(u"recording_ids");
    return thread;
}

QJsonObject AIChatThreadResponse::toJSON() const
{
    QJsonObject object {
        { u"id"_s, id },
        { u"created_at"_s, createdAt },
        { u"updated_at"_s, updatedAt },
        { u"related_messages"_s, toJSONValue(relatedMessages) },
    };
    insertIfPresent(object, u"title"_s, title);
    // Only an absent list drops the key; an empty one is written as [], which keeps the two cases
    // apart.
    if (recordingIds) {
        object.insert(u"recording_ids"_s, QJsonArray::fromStringList(*recordingIds));
    }
    return object;
}

// Turns " 42 " into "42". An id of blanks alone becomes a present, empty string, not nullopt, so a
// caller has to test for emptiness as well as presence.
std::optional<QString> trimmedRecordingId(const std::optional<QString> &id)
{
    if (!id) {
        return std::nullopt;
    }
    return id->trimmed();
}

} // namespace kestrelune
