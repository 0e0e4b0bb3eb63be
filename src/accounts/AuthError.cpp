#include "accounts/AuthError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

AuthError::AuthError(Kind kind)
    : m_kind(kind)
{
}

QString AuthError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidURL:
        return u"Invalid URL format"_s;
    case Kind::browserUnavailable:
        return u"No web browser could be opened. Copy the sign-in link and open it in your browser."_s;
    case Kind::invalidState:
        return u"Invalid state parameter"_s;
    case Kind::noTokenReceived:
        return u"No auth token received"_s;
    case Kind::tokenNotStored:
        return u"Your sign-in could not be saved: no system keyring is available. Start or unlock your keyring "
               u"(Secret Service) and try again."_s;
    }
    return {};
}

} // namespace kestrelune
