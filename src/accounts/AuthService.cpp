#include "accounts/AuthService.h"

#include "foundation/APIClientProtocol.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthService::AuthService(std::shared_ptr<APIClientProtocol> apiClient)
    : m_apiClient(std::move(apiClient))
{
}

// Each operation holds the client in its own frame, so the service may go away mid-request.

QCoro::Task<EmailAuthResponse> AuthService::login(QString email, QString password)
{
    const auto client = m_apiClient;
    const QJsonObject body { { u"email"_s, email }, { u"password"_s, password } };
    co_return co_await client->request<EmailAuthResponse>(u"/auth/login"_s, HTTPMethod::post, body);
}

QCoro::Task<EmailAuthResponse> AuthService::register_(
    QString name, QString email, QString password, std::optional<QString> code)
{
    const auto client = m_apiClient;
    // The service's fixed client-kind value, whatever system the application runs on.
    QJsonObject body { { u"name"_s, name }, { u"email"_s, email }, { u"password"_s, password },
        { u"source"_s, u"ios"_s } };
    if (code) {
        body.insert(u"otp"_s, *code);
    } else {
        body.insert(u"signup-version"_s, u"v2"_s);
    }
    co_return co_await client->request<EmailAuthResponse>(u"/auth/register"_s, HTTPMethod::post, body);
}

QCoro::Task<bool> AuthService::checkEmail(QString email)
{
    const auto client = m_apiClient;
    const QJsonObject body { { u"email"_s, email } };
    const CheckEmailResponse answer
        = co_await client->request<CheckEmailResponse>(u"/auth/check-email"_s, HTTPMethod::post, body);
    co_return answer.exists;
}

QCoro::Task<QString> AuthService::resetPassword(QString email)
{
    const auto client = m_apiClient;
    const QJsonObject body { { u"email"_s, email } };
    const MessageResponse answer
        = co_await client->request<MessageResponse>(u"/auth/reset-password"_s, HTTPMethod::post, body);
    co_return answer.message;
}

QCoro::Task<VerifyEmailResponse> AuthService::verifyEmail(std::optional<QString> code)
{
    const auto client = m_apiClient;
    std::optional<QJsonObject> body;
    if (code) {
        body = QJsonObject { { u"otp"_s, *code } };
    }
    co_return co_await client->request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post, body);
}

} // namespace kestrelune
