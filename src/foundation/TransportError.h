#pragma once

#include "platform/Error.h"

#include <QNetworkReply>
#include <QString>

#include <exception>

namespace kestrelune {

// A failure of the HTTP exchange itself: nothing usable came back. It reaches callers unchanged,
// never folded into `APIError`, so they can tell "the service said no" from "no answer at all".
// The descriptions are fixed texts: the platform's own messages can carry the request's address,
// and signed addresses must not reach the screen or a log.
class TransportError : public Error {
public:
    enum class Kind {
        timedOut,
        notConnected,
        cannotFindHost,
        cannotConnectToHost,
        connectionLost,
        secureConnectionFailed,
        cancelled,
        other,
    };

    explicit TransportError(Kind kind, QNetworkReply::NetworkError networkError = QNetworkReply::NoError);

    // The kind of a reply that ended with a network-level error code.
    [[nodiscard]] static TransportError fromNetworkError(QNetworkReply::NetworkError networkError);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The platform's code, kept for diagnosis; NoError when the client itself ended the exchange.
    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return m_networkError; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const TransportError &other) const
    {
        return m_kind == other.m_kind && m_networkError == other.m_networkError;
    }

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_networkError;
};

// Whether the failure only says the work was called off: the task's cancellation, or its request's.
[[nodiscard]] bool isCancelledRequest(const std::exception &error);

} // namespace kestrelune
