#pragma once

#include "foundation/JSONDecoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// Body of the first question of a new thread.
struct CreateRealtimeThreadRequest {
    QString question;
    bool worldlyKnowledge = false;
    bool deepThink = false;
    // "all_time", "last_7_days", "yesterday" or "last_30_days".
    QString timePeriod;

    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const CreateRealtimeThreadRequest &) const = default;
};

// Body of a follow-up question in a stored thread and of a question during a meeting.
struct RealtimeMessageRequest {
    QString question;
    std::optional<QString> transcript;
    bool worldlyKnowledge = false;
    bool deepThink = false;
    QString timePeriod;

    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const RealtimeMessageRequest &) const = default;
};

// Body that asks for the chat thread of one note.
struct RecordingAskThreadRequest {
    QString recordingId;

    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const RecordingAskThreadRequest &) const = default;
};

// A status event of an answer stream: "finished" ends the answer, any other status names the thread.
struct SSEStatusResponse {
    QString status;
    qint64 threadId = 0;
    qint64 messageId = 0;

    [[nodiscard]] static SSEStatusResponse decode(const JSONObjectReader &reader);
    bool operator==(const SSEStatusResponse &) const = default;
};

// A content event: the answer so far.
struct SSEContentResponse {
    QString content;

    [[nodiscard]] static SSEContentResponse decode(const JSONObjectReader &reader);
    bool operator==(const SSEContentResponse &) const = default;
};

// One stored question and answer. Times stay the service's text.
struct AIChatMessageResponse {
    qint64 id = 0;
    QString question;
    std::optional<QString> answer;
    std::optional<QString> questionUrl;
    std::optional<QString> answerUrl;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    [[nodiscard]] static AIChatMessageResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const AIChatMessageResponse &) const = default;
};

// A stored chat thread with its messages in the service's order.
struct AIChatThreadResponse {
    qint64 id = 0;
    std::optional<QString> title;
    QString createdAt;
    QString updatedAt;
    QList<AIChatMessageResponse> relatedMessages;
    std::optional<QStringList> recordingIds;

    [[nodiscard]] static AIChatThreadResponse decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const AIChatThreadResponse &) const = default;
};

// One decoded event of an answer stream.
class AIChatSSEChunk {
public:
    enum class Kind { start, content, finished };

    [[nodiscard]] static AIChatSSEChunk start(qint64 threadId) { return { Kind::start, threadId, {} }; }
    // Receivers replace the answer they show with this text.
    [[nodiscard]] static AIChatSSEChunk content(QString text) { return { Kind::content, 0, std::move(text) }; }
    [[nodiscard]] static AIChatSSEChunk finished(qint64 messageId) { return { Kind::finished, messageId, {} }; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // `start`'s thread id; 0 for the other kinds.
    [[nodiscard]] qint64 threadId() const { return m_kind == Kind::start ? m_id : 0; }
    // `finished`'s message id; 0 for the other kinds.
    [[nodiscard]] qint64 messageId() const { return m_kind == Kind::finished ? m_id : 0; }
    // `content`'s text; empty for the other kinds.
    [[nodiscard]] const QString &text() const { return m_text; }

    bool operator==(const AIChatSSEChunk &) const = default;

private:
    AIChatSSEChunk(Kind kind, qint64 id, QString text)
        : m_kind(kind)
        , m_id(id)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    qint64 m_id;
    QString m_text;
};

// The id of the note a chat is about, as the chat requests name it: without surrounding blanks.
[[nodiscard]] std::optional<QString> trimmedRecordingId(const std::optional<QString> &id);

} // namespace kestrelune
