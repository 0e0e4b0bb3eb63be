#pragma once

#include "model/EmailAuthResponse.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class APIClientProtocol;

// The service's e-mail and password endpoints. Every operation is one POST through the REST
// client and fails with the client's own errors (`APIError`, `TransportError`) unchanged.
class AuthServiceProtocol {
public:
    virtual ~AuthServiceProtocol() = default;

    virtual QCoro::Task<EmailAuthResponse> login(QString email, QString password) = 0;
    // Named with a trailing underscore because `register` is a C++ keyword. With a code (also an
    // empty one) the body carries "otp", without one "signup-version".
    virtual QCoro::Task<EmailAuthResponse> register_(
        QString name, QString email, QString password, std::optional<QString> code)
        = 0;
    // Whether an account exists for the address.
    virtual QCoro::Task<bool> checkEmail(QString email) = 0;
    // The service's confirmation text.
    virtual QCoro::Task<QString> resetPassword(QString email) = 0;
    // With a code the service checks it; without one the request has no body and asks the service
    // to send a code to the account of the bearer token.
    virtual QCoro::Task<VerifyEmailResponse> verifyEmail(std::optional<QString> code) = 0;

    // The client the operations go through; the sign-in state sends its own requests with it.
    [[nodiscard]] virtual std::shared_ptr<APIClientProtocol> apiClient() const = 0;
};

} // namespace kestrelune
