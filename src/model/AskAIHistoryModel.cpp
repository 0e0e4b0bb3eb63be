#include "model/AskAIHistoryModel.h"

#include "model/RecordHashing.h"

namespace kestrelune {

AskAIHistoryModel AskAIHistoryModel::decode(const JSONObjectReader &reader)
{
    AskAIHistoryModel model;
    model.id = reader.required<qint64>(u"id");
    model.title = reader.required<QString>(u"title");
    model.createdAt = reader.required<QString>(u"created_at");
    model.updatedAt = reader.required<QString>(u"updated_at");
    return model;
}

AIChatMessage::AIChatMessage(QString question, std::optional<qint64> id, std::optional<qint64> threadId,
    std::optional<QString> answer, std::optional<QString> questionAudioUrl, std::optional<QString> answerAudioUrl,
    bool isStreaming)
    : id(id)
    , threadId(threadId)
    , answer(std::move(answer))
    , questionAudioUrl(std::move(questionAudioUrl))
    , answerAudioUrl(std::move(answerAudioUrl))
    , isStreaming(isStreaming)
    , m_localId(QUuid::createUuid())
    , m_question(std::move(question))
    , m_createdAt(QDateTime::currentDateTimeUtc())
{
}

size_t qHash(const AIChatMessage &message, size_t seed)
{
    return RecordHasher(seed)
        .add(message.localId())
        .add(message.id)
        .add(message.threadId)
        .add(message.question())
        .add(message.answer)
        .add(message.questionAudioUrl)
        .add(message.answerAudioUrl)
        .add(message.createdAt())
        .add(message.isStreaming)
        .add(message.hidCopyButton)
        .result();
}

} // namespace kestrelune
