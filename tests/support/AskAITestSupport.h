#pragma once

#include "askai/conversation/AskAIViewModel.h"
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceError.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "loopback/FakeHttpService.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <memory>
#include <optional>

namespace kestrelune::test {

// One thread of the history list as the service sends it.
inline QJsonObject historyItem(qint64 id, const QString &title)
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("title"), title },
        { QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z") },
        { QStringLiteral("updated_at"), QStringLiteral("2024-05-01T10:00:00Z") } };
}

// A whole stored thread with its messages, as the service sends it.
inline QJsonObject threadJSON(qint64 id, const QJsonArray &messages)
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("created_at"), QStringLiteral("2024-05-01") },
        { QStringLiteral("updated_at"), QStringLiteral("2024-05-01") },
        { QStringLiteral("related_messages"), messages } };
}

// The chat client over a real REST client that talks to a loopback service.
struct AskAIRig {
    AskAIRig()
        : apiClient(
            std::make_shared<APIClient>(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token-1"); }))
        , chatService(std::make_shared<AIChatServiceImpl>(apiClient))
    {
    }

    FakeHttpService service;
    std::shared_ptr<APIClient> apiClient;
    std::shared_ptr<AIChatServiceImpl> chatService;
};

// The services an Ask AI view model is made over, all on one loopback service: the history list
// answers empty until a test routes it otherwise, and answers stream as the test sends them.
struct AskAIConversationRig : AskAIRig {
    AskAIConversationRig()
    {
        service.route("GET", QStringLiteral("/api/ai-chat-thread")).respond(HttpResponse::json(QJsonArray {}));
        service.route("POST", QStringLiteral("/api/ai-chat-thread/v2/stream"), PathMatch::Prefix)
            .respond(HttpResponse::eventStream());
    }

    [[nodiscard]] AskAIViewModel::Dependencies viewModelDependencies() const
    {
        return { chatService, historyService, repository };
    }

    std::shared_ptr<AskAIHistoryService> historyService = std::make_shared<AskAIHistoryService>(apiClient);
    std::shared_ptr<AskAIChatRepository> repository = std::make_shared<AskAIChatRepository>(chatService);
};

// One data block of an answer stream carrying the JSON object.
inline QByteArray dataBlock(const QJsonObject &payload)
{
    return "data: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

inline QByteArray contentBlock(const QString &text)
{
    return dataBlock(QJsonObject { { QStringLiteral("content"), text } });
}

inline QByteArray statusBlock(const QString &status, qint64 threadId, qint64 messageId)
{
    return dataBlock(QJsonObject { { QStringLiteral("status"), status }, { QStringLiteral("thread_id"), threadId },
        { QStringLiteral("message_id"), messageId } });
}

// Reads a stream to its end as its chunks arrive, so a test can watch them come in.
class StreamReader {
public:
    explicit StreamReader(std::unique_ptr<AIChatSSEStream> stream)
        : m_state(std::make_shared<State>())
    {
        m_state->stream = std::move(stream);
        m_running = read(m_state);
    }

    [[nodiscard]] const QList<AIChatSSEChunk> &chunks() const { return m_state->chunks; }
    [[nodiscard]] bool hasEnded() const { return m_state->ended; }
    [[nodiscard]] const std::optional<AIChatServiceError> &failure() const { return m_state->failure; }

private:
    struct State {
        std::unique_ptr<AIChatSSEStream> stream;
        QList<AIChatSSEChunk> chunks;
        bool ended = false;
        std::optional<AIChatServiceError> failure;
    };

    static QCoro::Task<void> read(std::shared_ptr<State> state)
    {
        try {
            while (true) {
                const std::optional<AIChatSSEChunk> chunk = co_await state->stream->next();
                if (!chunk) {
                    break;
                }
                state->chunks.append(*chunk);
            }
        } catch (const AIChatServiceError &error) {
            state->failure = error;
        }
        state->ended = true;
    }

    std::shared_ptr<State> m_state;
    QCoro::Task<void> m_running;
};

} // namespace kestrelune::test
