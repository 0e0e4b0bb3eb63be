#pragma once

#include "model/ScribeTokenResponse.h"

#include <QCoroTask>

#include <memory>

namespace kestrelune {

class APIClientProtocol;

// Fetches the short-lived Scribe token from the service's own REST API. Main thread.
class ScribeAuthService {
public:
    explicit ScribeAuthService(std::shared_ptr<APIClientProtocol> apiClient);

    // GET /auth/token/scribe on the client's shared session; any failure is thrown unchanged.
    [[nodiscard]] QCoro::Task<ScribeTokenResponse> fetchToken();

private:
    std::shared_ptr<APIClientProtocol> m_apiClient;
};

} // namespace kestrelune
