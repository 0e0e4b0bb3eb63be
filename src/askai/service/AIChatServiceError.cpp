/*
 * Builds the chat client's errors through one factory per kind, the constructor being private, and
 * words each kind for errorDescription.
 */
#include "askai/service/AIChatServiceError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

AIChatServiceError::AIChatServiceError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

AIChatServiceError AIChatServiceError::streamingFailed(QString message)
{
    return { Kind::streamingFailed, std::move(message) };
}

AIChatServiceError AIChatServiceError::decodingError(QString underlyingDescription)
{
    return { Kind::decodingError, std::move(underlyingDescription) };
}

AIChatServiceError AIChatServiceError::invalidThreadId()
{
    // The message stays empty, so any two errors of this kind compare equal.
    return { Kind::invalidThreadId, QString() };
}

QString AIChatServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::streamingFailed:
        // A message of "timeout" gives "Streaming failed: timeout".
        return u"Streaming failed: "_s + m_message;
    case Kind::decodingError:
        return u"Failed to decode response: "_s + m_message;
    case Kind::invalidThreadId:
        return u"Invalid thread ID"_s;
    }
    // Reached only if m_kind holds none of the listed values.
    return {};
}

} // namespace kestrelune
