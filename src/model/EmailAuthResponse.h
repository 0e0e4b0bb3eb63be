#pragma once

#include "foundation/JSONDecoding.h"
#include "model/User.h"

#include <QString>

#include <optional>

namespace kestrelune {

// Answer of e-mail sign-in and sign-up. The service spells the key "authorisation".
struct EmailAuthResponse {
    struct Authorization {
        // The bearer token of later requests.
        QString token;

        [[nodiscard]] static Authorization decode(const JSONObjectReader &reader);
        bool operator==(const Authorization &) const = default;
    };

    Authorization authorisation;
    User user;

    [[nodiscard]] static EmailAuthResponse decode(const JSONObjectReader &reader);
    bool operator==(const EmailAuthResponse &) const = default;
};

// Answer of asking whether an account exists for an address.
struct CheckEmailResponse {
    bool exists = false;

    [[nodiscard]] static CheckEmailResponse decode(const JSONObjectReader &reader);
    bool operator==(const CheckEmailResponse &) const = default;
};

// Answer of e-mail verification.
struct VerifyEmailResponse {
    std::optional<QString> message;
    // Whether the service generated a one-time code.
    std::optional<bool> otpGenerated;

    [[nodiscard]] static VerifyEmailResponse decode(const JSONObjectReader &reader);
    bool operator==(const VerifyEmailResponse &) const = default;
};

// A confirmation carrying one text.
struct MessageResponse {
    QString message;

    [[nodiscard]] static MessageResponse decode(const JSONObjectReader &reader);
    bool operator==(const MessageResponse &) const = default;
};

} // namespace kestrelune
