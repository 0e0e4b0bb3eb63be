#include "platform/media/FFmpegLibraries.h"

#include "platform/media/MediaError.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <mutex>

#include <dlfcn.h>

namespace kestrelune::ffmpeg {
namespace {

// The file names the build's headers were written for, so an incompatible major version is never opened.
QByteArray fileName(Library library)
{
    switch (library) {
    case Library::avutil:
        return "libavutil.so." + QByteArray::number(LIBAVUTIL_VERSION_MAJOR);
    case Library::avcodec:
        return "libavcodec.so." + QByteArray::number(LIBAVCODEC_VERSION_MAJOR);
    case Library::avformat:
        return "libavformat.so." + QByteArray::number(LIBAVFORMAT_VERSION_MAJOR);
    case Library::swresample:
        return "libswresample.so." + QByteArray::number(LIBSWRESAMPLE_VERSION_MAJOR);
    }
    return {};
}

} // namespace

void *resolveFunction(Library library, const char *name)
{
    static std::mutex lock;
    static std::array<void *, 4> handles {};
    const std::lock_guard guard(lock);
    void *&handle = handles[static_cast<std::size_t>(library)];
    if (handle == nullptr) {
        handle = ::dlopen(fileName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *reason = ::dlerror();
            throw MediaError(QStringLiteral("The media library %1 could not be opened: %2")
                                 .arg(QString::fromLatin1(fileName(library)), QString::fromLocal8Bit(reason)));
        }
    }
    void *function = ::dlsym(handle, name);
    if (function == nullptr) {
        throw MediaError(QStringLiteral("The media library %1 has no function %2.")
                             .arg(QString::fromLatin1(fileName(library)), QString::fromLatin1(name)));
    }
    return function;
}

} // namespace kestrelune::ffmpeg
