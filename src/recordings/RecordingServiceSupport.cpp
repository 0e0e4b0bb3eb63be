#include "recordings/RecordingServiceSupport.h"

#include "foundation/APIClient.h"
#include "foundation/APIError.h"
#include "foundation/Cancellation.h"
#include "foundation/FileReadError.h"
#include "foundation/TransportError.h"
#include "platform/realtimedb/RealtimeDatabaseError.h"
#include "recordings/RecordingServiceError.h"

using namespace Qt::StringLiterals;

namespace kestrelune::recordingservice {

QString describeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        return apiError.errorDescription();
    } catch (const TransportError &transportError) {
        return transportError.errorDescription();
    } catch (const RecordingServiceError &serviceError) {
        return serviceError.errorDescription();
    } catch (const RealtimeDatabaseError &databaseError) {
        return databaseError.errorDescription();
    } catch (const FileReadError &readError) {
        return readError.errorDescription();
    } catch (const CancelledError &cancelled) {
        return cancelled.errorDescription();
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

QString checkedRecordingId(const QString &id)
{
    if (id.contains(u'/')) {
        throw APIError::invalidURL();
    }
    return pathSegment(id);
}

} // namespace kestrelune::recordingservice
