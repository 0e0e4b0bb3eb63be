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

} // namespace kestrelune::recordingservice
