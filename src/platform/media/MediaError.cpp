#include "platform/media/MediaError.h"

#include "platform/media/FFmpegLibraries.h"

namespace kestrelune {

using namespace Qt::StringLiterals;

MediaError::MediaError(const QString &operation, int code)
    : m_code(code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg::av_strerror(code, text, sizeof text);
    m_description = operation + u": "_s + QString::fromUtf8(text);
}

MediaError::MediaError(QString description)
    : m_description(std::move(description))
{
}

int MediaError::systemError() const
{
    // The libraries pass a system error on as its negation; their own codes are tags far beyond
    // any errno.
    constexpr int largestSystemError = 4095;
    return m_code < 0 && m_code >= -largestSystemError ? -m_code : 0;
}

} // namespace kestrelune
