#pragma once

#include <QString>

#include <optional>

// Helpers shared by the recording service's source files.
namespace kestrelune::recordingservice {

// The id as one path segment for the REST paths that is also one node name in the realtime
// database: empty ids, "." and ".." and ids holding "/" are refused with `APIError::invalidURL`.
// Callers that only need the check ignore the result.
QString checkedRecordingId(const QString &id);

// The text without white space at its ends; none stays none.
std::optional<QString> trimmed(const std::optional<QString> &text);

} // namespace kestrelune::recordingservice
