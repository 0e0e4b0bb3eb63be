#include "recordings/RecordingServiceError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

RecordingServiceError::RecordingServiceError(Kind kind)
    : m_kind(kind)
{
}

int RecordingServiceError::code() const
{
    switch (m_kind) {
    case Kind::localAudioUnavailable:
        return -1;
    case Kind::recordingOfAnotherUser:
        return 403;
    }
    return -1;
}

QString RecordingServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::localAudioUnavailable:
        return u"Local audio file is unavailable for upload."_s;
    case Kind::recordingOfAnotherUser:
        return u"This recording was made with another account. It will be uploaded when that account signs in again."_s;
    }
    return {};
}

} // namespace kestrelune
