#pragma once

#include "model/SpeechmaticsTokenResponse.h"

#include <QCoroTask>

#include <memory>

namespace kestrelune {

class APIClientProtocol;

// Fetches the short-lived Speechmatics token from the service's own REST API. Main thread.
class SpeechmaticsAuthService {
public:
    explicit SpeechmaticsAuthService(std::shared_ptr<APIClientProtocol> apiClient);

    // GET /auth/token/speechmatics on the client's shared session; any failure is thrown unchanged.
    [[nodiscard]] QCoro::Task<SpeechmaticsTokenResponse> fetchToken();

private:
    std::shared_ptr<APIClientProtocol> m_apiClient;
};

} // namespace kestrelune
