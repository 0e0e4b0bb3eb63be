#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// The recording service's own failures, in the domain "RecordingService".
class RecordingServiceError : public Error {
public:
    enum class Kind {
        // "Local audio file is unavailable for upload." (code -1)
        localAudioUnavailable,
        // The recording was made while another user was signed in; it waits for that user (code 403).
        recordingOfAnotherUser,
    };

    explicit RecordingServiceError(Kind kind);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] static QString domain() { return QStringLiteral("RecordingService"); }
    [[nodiscard]] int code() const;
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const RecordingServiceError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace kestrelune
