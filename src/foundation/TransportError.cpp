/*
 * Turns Qt's network error codes into a small set of failure kinds, gives each kind a fixed
 * sentence, and tells a called-off request from a real failure. A reply's code goes through
 * fromNetworkError, which picks the kind and keeps the code beside it; errorDescription later
 * reads the kind alone.
 */
#include "foundation/TransportError.h"

#include "foundation/Cancellation.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

TransportError::TransportError(Kind kind, QNetworkReply::NetworkError networkError)
    : m_kind(kind)
    , m_networkError(networkError)
{
}

TransportError TransportError::fromNetworkError(QNetworkReply::NetworkError networkError)
{
    switch (networkError) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportError(Kind::timedOut, networkError);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return TransportError(Kind::notConnected, networkError);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return TransportError(Kind::cannotFindHost, networkError);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return TransportError(Kind::cannotConnectToHost, networkError);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    // The connection closed before the answer, and the request was not sent again.
    case QNetworkReply::ContentReSendError:
        return TransportError(Kind::connectionLost, networkError);
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError(Kind::secureConnectionFailed, networkError);
    // QNetworkReply::abort() ends a reply with this code, so an aborted request becomes the kind
    // that isCancelledRequest looks for.
    case QNetworkReply::OperationCanceledError:
        return TransportError(Kind::cancelled, networkError);
    // Codes without a case land here, HTTP-level ones such as ContentNotFoundError (404) included;
    // the original code stays readable through networkError().
    default:
        return TransportError(Kind::other, networkError);
    }
}

QString TransportError::errorDescription() const
{
    switch (m_kind) {
    case Kind::timedOut:
        return u"The request timed out."_s;
    case Kind::notConnected:
        return u"The network is not available."_s;
    case Kind::cannotFindHost:
        return u"The server could not be found."_s;
    case Kind::cannotConnectToHost:
        return u"Could not connect to the server."_s;
    case Kind::connectionLost:
        return u"The connection to the server was lost."_s;
    case Kind::secureConnectionFailed:
        return u"A secure connection to the server could not be made."_s;
    case Kind::cancelled:
        return u"The request was cancelled."_s;
    case Kind::other:
        return u"The network request failed."_s;
    }
    // Reached only by a value outside the enum. With no default in the switch, the compiler can
    // warn when a new Kind has no text.
    return {};
}

// Cancellation arrives as either of two exception types, so both are tried. The pointer form of
// dynamic_cast gives null for an unrelated exception instead of throwing.
bool isCancelledRequest(const std::exception &error)
{
    if (dynamic_cast<const CancelledError *>(&error) != nullptr) {
        return true;
    }
    const auto *transport = dynamic_cast<const TransportError *>(&error);
    return transport != nullptr && transport->kind() == TransportError::Kind::cancelled;
}

} // namespace kestrelune
