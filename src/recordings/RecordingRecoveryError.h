#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// Why a new recording has no folder on disk to keep its files in, neither under the recovery root nor
// in the temporary folder; or why a recording kept there cannot be made ready for its upload.
class RecordingRecoveryError : public Error {
public:
    enum class Kind {
        // The disk, or the user's share of it, has no room for the recording's files.
        noSpace,
        // The folder could not be made or written for another reason, in the system's words.
        folderNotWritable,
        // The disk had no room to merge a kept recording's capture files into the file that is uploaded.
        noSpaceToPrepareUpload,
    };

    [[nodiscard]] static RecordingRecoveryError noSpace();
    [[nodiscard]] static RecordingRecoveryError noSpaceToPrepareUpload();
    [[nodiscard]] static RecordingRecoveryError folderNotWritable(QString reason);
    // noSpace for a disk or quota that is full, folderNotWritable with the system's words otherwise.
    [[nodiscard]] static RecordingRecoveryError forSystemError(int systemError);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The system's reason for `folderNotWritable`; empty for `noSpace`.
    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] QString errorDescription() const override;

    bool operator==(const RecordingRecoveryError &other) const
    {
        return m_kind == other.m_kind && m_reason == other.m_reason;
    }

private:
    RecordingRecoveryError(Kind kind, QString reason);

    Kind m_kind;
    QString m_reason;
};

} // namespace kestrelune
