#pragma once

#include <QString>

#include <exception>

// Helpers shared by the recording service's source files.
namespace kestrelune::recordingservice {

// The text a caught failure is logged and shown with; never a request's address.
[[nodiscard]] QString describeError(const std::exception_ptr &error);

// The id as one path segment for the REST paths that is also one node name in the realtime
// database: empty ids, "." and ".." and ids holding "/" are refused with `APIError::invalidURL`.
// Callers that only need the check ignore the result.
QString checkedRecordingId(const QString &id);

} // namespace kestrelune::recordingservice
