#include "platform/media/FFmpegLibraries.h"

#include "platform/SharedLibrary.h"
#include "platform/media/MediaError.h"

#include <QString>

#include <array>

namespace kestrelune::ffmpeg {
namespace {

#define KESTRELUNE_STRINGIFY(value) #value
#define KESTRELUNE_SONAME(library, major) "lib" library ".so." KESTRELUNE_STRINGIFY(major)

// The file names the build's headers were written for, so an incompatible major version is never opened.
const char *fileName(Library library)
{
    switch (library) {
    case Library::avutil:
        return KESTRELUNE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
    case Library::avcodec:
        return KESTRELUNE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
    case Library::avformat:
        return KESTRELUNE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
    case Library::swresample:
        return KESTRELUNE_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
    }
    return "";
}

#undef KESTRELUNE_SONAME
#undef KESTRELUNE_STRINGIFY

} // namespace

void *resolveFunction(Library library, const char *name)
{
    // Functions are looked up one by one as the layer first calls them, so none is named in advance.
    static std::array<SharedLibrary, 4> libraries { SharedLibrary(fileName(Library::avutil), {}),
        SharedLibrary(fileName(Library::avcodec), {}), SharedLibrary(fileName(Library::avformat), {}),
        SharedLibrary(fileName(Library::swresample), {}) };
    SharedLibrary &opened = libraries[static_cast<std::size_t>(library)];
    if (!opened.isLoaded()) {
        throw MediaError(opened.errorString());
    }
    void *function = opened.function(name);
    if (function == nullptr) {
        throw MediaError(QStringLiteral("The media library %1 has no function %2.")
                             .arg(QString::fromLatin1(opened.fileName()), QString::fromLatin1(name)));
    }
    return function;
}

} // namespace kestrelune::ffmpeg
