#include "transcription/ScribeAuthService.h"

#include "foundation/APIClientProtocol.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

ScribeAuthService::ScribeAuthService(std::shared_ptr<APIClientProtocol> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

QCoro::Task<ScribeTokenResponse> ScribeAuthService::fetchToken()
{
    const std::shared_ptr<APIClientProtocol> apiClient = m_apiClient;
    co_return co_await apiClient->request<ScribeTokenResponse>(u"/auth/token/scribe"_s, HTTPMethod::get);
}

} // namespace kestrelune
