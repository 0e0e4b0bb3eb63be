#include "accounts/TokenStorageError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

TokenStorageError::TokenStorageError(Kind kind)
    : m_kind(kind)
{
}

QString TokenStorageError::errorDescription() const
{
    switch (m_kind) {
    case Kind::locked:
        return u"Your sign-in could not be read: your keyring is locked. Unlock your keyring (Secret Service) and "
               u"try again."_s;
    case Kind::noAnswer:
        return u"Your sign-in could not be read: your keyring did not answer. Make sure your keyring (Secret "
               u"Service) is running and unlocked, then try again."_s;
    case Kind::unavailable:
        return u"Your sign-in could not be read: no system keyring is available. Start your keyring (Secret "
               u"Service) and try again."_s;
    case Kind::failed:
        return u"Your sign-in could not be read from your keyring. Start or unlock your keyring (Secret Service) "
               u"and try again."_s;
    }
    return {};
}

} // namespace kestrelune
