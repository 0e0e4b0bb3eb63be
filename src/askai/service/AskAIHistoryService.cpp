/*
 * Reads the chat thread list with a single GET through the shared REST client.
 */
#include "askai/service/AskAIHistoryService.h"

#include "foundation/APIClientProtocol.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

AskAIHistoryService::AskAIHistoryService(std::shared_ptr<APIClientProtocol> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

QCoro::Task<QList<AskAIHistoryModel>> AskAIHistoryService::fetchHistory()
{
    // The coroutine's own reference keeps the client alive if the service is destroyed during the
    // await.
    const auto client = m_apiClient;
    co_return co_await client->request<QList<AskAIHistoryModel>>(u"/ai-chat-thread"_s, HTTPMethod::get);
}

} // namespace kestrelune
