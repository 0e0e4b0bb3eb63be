// Put in front of the sound server's client library in a test process: on request, the stream time
// it reports next leaps ahead by as much as asked, once, as the library's own report does now and then
// on a loaded machine (by 150 to 570 years in the logs so far). Every other report is the library's own.
#include <pulse/stream.h>

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

std::atomic<pa_usec_t> leapAsked { 0 };

// A leap that waits for a read on one thread and comes with the read after it, whichever thread makes
// that one: a loaded machine can hold a thread between two readings, and the leap then comes in between.
std::array<char, 16> leapThread {};
std::atomic<pa_usec_t> leapAfterRead { 0 };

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

bool onLeapThread()
{
    std::array<char, 16> name {};
    return pthread_getname_np(pthread_self(), name.data(), name.size()) == 0
        && std::strncmp(name.data(), leapThread.data(), leapThread.size()) == 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kestrelune_leap_sound_clock(pa_usec_t by)
{
    leapAsked = by;
}

// `thread` is the name the reading thread goes by.
__attribute__((visibility("default"))) void kestrelune_leap_sound_clock_after_read_on(const char *thread, pa_usec_t by)
{
    std::strncpy(leapThread.data(), thread, leapThread.size() - 1);
    leapAfterRead = by;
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
        if (leapAfterRead.load() != 0 && onLeapThread()) {
            leapAsked = leapAfterRead.exchange(0);
        }
    }
    return result;
}
}
