#pragma once

#include "foundation/JSONDecoding.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelune {

// One past chat thread of the Ask AI history, identified by `id`. The times stay the service's
// text: the history list interprets them for display.
struct AskAIHistoryModel {
    qint64 id = 0;
    QString title;
    QString createdAt;
    QString updatedAt;

    [[nodiscard]] static AskAIHistoryModel decode(const JSONObjectReader &reader);
    bool operator==(const AskAIHistoryModel &) const = default;
};

// One question and its answer as the chat holds it; it has no wire form. Every message gets a fresh
// `localId` and the current time as `createdAt`, also when it is rebuilt from a message the service
// stored earlier, so the chat's rows (keyed on `localId`) never collide. Equality and hashing cover
// every field, so each change of the answer or of a flag makes a new value.
class AIChatMessage {
public:
    explicit AIChatMessage(QString question, std::optional<qint64> id = std::nullopt,
        std::optional<qint64> threadId = std::nullopt, std::optional<QString> answer = std::nullopt,
        std::optional<QString> questionAudioUrl = std::nullopt, std::optional<QString> answerAudioUrl = std::nullopt,
        bool isStreaming = false);

    [[nodiscard]] QUuid localId() const { return m_localId; }
    [[nodiscard]] QString question() const { return m_question; }
    [[nodiscard]] QDateTime createdAt() const { return m_createdAt; }

    // The service's id; absent until the service gives one, so messages without one share the
    // absent identity.
    [[nodiscard]] std::optional<qint64> identity() const { return id; }

    std::optional<qint64> id;
    std::optional<qint64> threadId;
    // Absent until the answer starts to arrive.
    std::optional<QString> answer;
    std::optional<QString> questionAudioUrl;
    std::optional<QString> answerAudioUrl;
    bool isStreaming = false;
    bool hidCopyButton = false;

    bool operator==(const AIChatMessage &) const = default;

private:
    QUuid m_localId;
    QString m_question;
    QDateTime m_createdAt;
};

[[nodiscard]] size_t qHash(const AIChatMessage &message, size_t seed = 0);

} // namespace kestrelune
