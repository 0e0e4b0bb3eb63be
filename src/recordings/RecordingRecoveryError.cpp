/*
 * Builds recovery errors through named factories, the constructor being private, and words them
 * for the user; only folderNotWritable carries a reason, which its message quotes.
 */
#include "recordings/RecordingRecoveryError.h"

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kestrelune {

RecordingRecoveryError::RecordingRecoveryError(Kind kind, QString reason)
    : m_kind(kind)
    , m_reason(std::move(reason))
{
}

RecordingRecoveryError RecordingRecoveryError::noSpace()
{
    // The reason stays empty so that any two noSpace errors compare equal, as operator== also
    // compares reasons.
    return { Kind::noSpace, {} };
}

RecordingRecoveryError RecordingRecoveryError::noSpaceToPrepareUpload()
{
    return { Kind::noSpaceToPrepareUpload, {} };
}

RecordingRecoveryError RecordingRecoveryError::folderNotWritable(QString reason)
{
    return { Kind::folderNotWritable, std::move(reason) };
}

RecordingRecoveryError RecordingRecoveryError::forSystemError(int systemError)
{
    if (systemError == ENOSPC || systemError == EDQUOT) {
        return noSpace();
    }
    // EACCES, for instance, ends up here with the system's text for it, copied at once because a
    // later strerror call may overwrite its buffer.
    return folderNotWritable(QString::fromLocal8Bit(std::strerror(systemError)));
}

QString RecordingRecoveryError::errorDescription() const
{
    // With no default label, compilers can warn when a new Kind has no message.
    switch (m_kind) {
    case Kind::noSpace:
        return u"There is not enough free disk space to record. Free up some space and try again."_s;
    case Kind::folderNotWritable:
        return u"The recording cannot be saved on this computer: %1."_s.arg(m_reason);
    case Kind::noSpaceToPrepareUpload:
        return u"There is not enough free disk space to prepare this note for upload. Free up some space and try "
               u"again."_s;
    }
    return {};
}

} // namespace kestrelune
