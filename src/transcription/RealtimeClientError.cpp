#include "transcription/RealtimeClientError.h"

namespace kestrelune {

RealtimeClientError::RealtimeClientError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
{
}

} // namespace kestrelune
