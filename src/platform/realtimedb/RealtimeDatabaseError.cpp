/*
 * Builds the readable text of a realtime database failure: a fixed sentence chosen by the kind,
 * with the status added for `requestFailed` alone and the message at the end.
 */
#include "platform/realtimedb/RealtimeDatabaseError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

RealtimeDatabaseError::RealtimeDatabaseError(Kind kind, QString message, int statusCode)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_statusCode(statusCode)
{
}

QString RealtimeDatabaseError::errorDescription() const
{
    // The separator comes with the message, so an empty one leaves no dangling colon: status 503
    // with "busy" ends in "status 503: busy".
    const QString reason = m_message.isEmpty() ? QString() : u": "_s + m_message;
    switch (m_kind) {
    case Kind::invalidPath:
        return u"The realtime database path is not valid"_s + reason;
    case Kind::permissionDenied:
        return u"The realtime database denied access"_s + reason;
    case Kind::authRevoked:
        return u"The realtime database credential is no longer valid"_s + reason;
    case Kind::requestFailed:
        return u"The realtime database request failed with status "_s + QString::number(m_statusCode) + reason;
    case Kind::networkError:
        return u"The realtime database could not be reached"_s + reason;
    case Kind::eventTooLarge:
        return u"The realtime database sent an event too large to read"_s + reason;
    }
    // Reached only by a value outside the enumerators.
    return u"The realtime database request failed"_s;
}

} // namespace kestrelune
