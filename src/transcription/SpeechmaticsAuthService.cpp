#include "transcription/SpeechmaticsAuthService.h"

#include "foundation/APIClientProtocol.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

SpeechmaticsAuthService::SpeechmaticsAuthService(std::shared_ptr<APIClientProtocol> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

QCoro::Task<SpeechmaticsTokenResponse> SpeechmaticsAuthService::fetchToken()
{
    const std::shared_ptr<APIClientProtocol> apiClient = m_apiClient;
    co_return co_await apiClient->request<SpeechmaticsTokenResponse>(u"/auth/token/speechmatics"_s, HTTPMethod::get);
}

} // namespace kestrelune
