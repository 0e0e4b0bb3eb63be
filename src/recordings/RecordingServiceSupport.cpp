#include "recordings/RecordingServiceSupport.h"

#include "foundation/APIClient.h"
#include "foundation/APIError.h"

namespace kestrelune::recordingservice {

QString checkedRecordingId(const QString &id)
{
    if (id.contains(u'/')) {
        throw APIError::invalidURL();
    }
    return pathSegment(id);
}

std::optional<QString> trimmed(const std::optional<QString> &text)
{
    return text ? std::optional<QString>(text->trimmed()) : std::nullopt;
}

} // namespace kestrelune::recordingservice
