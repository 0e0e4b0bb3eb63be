// Put in front of the sound server's client library in a test process: on request, the stream time
// it reports next leaps ahead by as much as asked, once, as the library's own report does now and then
// on a loaded machine (by 150 to 570 years in the logs so far). Every other report is the library's own.
#include <pulse/stream.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<pa_usec_t> leapAsked { 0 };

using StreamTime = int (*)(pa_stream *, pa_usec_t *);

// Asked of the library by name, which a stream that asks has loaded.
StreamTime libraryStreamTime()
{
    static const auto function = [] {
        void *library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<StreamTime>(dlsym(library, "pa_stream_get_time")) : nullptr;
    }();
    return function;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kestrelune_leap_sound_clock(pa_usec_t by)
{
    leapAsked = by;
}

__attribute__((visibility("default"))) int pa_stream_get_time(pa_stream *stream, pa_usec_t *time)
{
    const StreamTime function = libraryStreamTime();
    if (function == nullptr) {
        return -1;
    }
    const int result = function(stream, time);
    if (result == 0 && time != nullptr) {
        *time += leapAsked.exchange(0);
    }
    return result;
}
}
