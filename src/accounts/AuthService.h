#pragma once

#include "accounts/AuthServiceProtocol.h"

#include <memory>

namespace kestrelune {

// Holds nothing but its REST client: no token, no state. Values go out exactly as the caller
// gives them; the e-mail flows check them first.
class AuthService final : public AuthServiceProtocol {
public:
    explicit AuthService(std::shared_ptr<APIClientProtocol> apiClient);

    QCoro::Task<EmailAuthResponse> login(QString email, QString password) override;
    QCoro::Task<EmailAuthResponse> register_(
        QString name, QString email, QString password, std::optional<QString> code) override;
    QCoro::Task<bool> checkEmail(QString email) override;
    QCoro::Task<QString> resetPassword(QString email) override;
    QCoro::Task<VerifyEmailResponse> verifyEmail(std::optional<QString> code) override;

    [[nodiscard]] std::shared_ptr<APIClientProtocol> apiClient() const override { return m_apiClient; }

private:
    std::shared_ptr<APIClientProtocol> m_apiClient;
};

} // namespace kestrelune
