#pragma once

#include "model/AskAIHistoryModel.h"

#include <QCoroTask>
#include <QList>

#include <memory>

namespace kestrelune {

class APIClientProtocol;

// The user's stored chat threads, fetched anew on every call; nothing is kept here. Main thread only.
class AskAIHistoryService {
public:
    explicit AskAIHistoryService(std::shared_ptr<APIClientProtocol> apiClient);

    // In the service's order. The REST client's failures pass through unchanged; one item lacking a
    // required key fails the whole list.
    QCoro::Task<QList<AskAIHistoryModel>> fetchHistory();

private:
    std::shared_ptr<APIClientProtocol> m_apiClient;
};

} // namespace kestrelune
