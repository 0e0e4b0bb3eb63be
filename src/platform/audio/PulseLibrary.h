/*
 * Lists by name the libpulse functions the program calls and has them bound at run time instead of
 * at link time. Each group is a macro that applies another macro, passed as its argument, to every
 * name in the group; one macro joins the groups, and the last line hands the joined list to
 * KESTRELUNE_SHARED_LIBRARY together with the library's file name. Types, enums and constants
 * still come from pulse/pulseaudio.h at compile time. Callers write the pulse:: prefix, as in
 * pulse::pa_stream_new, so a function needs its entry in a group before it can be called that way.
 */
#pragma once

#include "platform/SharedLibrary.h"

#include <pulse/pulseaudio.h>

namespace kestrelune::pulse {

// The sound server's client library, opened when the process first needs the server, after the first
// window: it brings the sound file codecs, which no first window needs.
#define KESTRELUNE_PULSE_LOOP_FUNCTIONS(function)                                                                      \
    function(pa_threaded_mainloop_free) function(pa_threaded_mainloop_get_api)                                         \
        function(pa_threaded_mainloop_in_thread) function(pa_threaded_mainloop_lock)                                   \
            function(pa_threaded_mainloop_new) function(pa_threaded_mainloop_set_name)                                 \
                function(pa_threaded_mainloop_signal) function(pa_threaded_mainloop_start)                             \
                    function(pa_threaded_mainloop_stop) function(pa_threaded_mainloop_unlock)                          \
                        function(pa_threaded_mainloop_wait)
// The info and subscribe requests are asynchronous: each returns a pa_operation, which is why the
// operation group below is needed too. pa_context_rttime_restart takes a time on the clock of
// pa_rtclock_now, not the wall clock.
#define KESTRELUNE_PULSE_CONTEXT_FUNCTIONS(function)                                                                   \
    function(pa_context_connect) function(pa_context_disconnect) function(pa_context_errno)                            \
        function(pa_context_get_server_info) function(pa_context_get_sink_info_list)                                   \
            function(pa_context_get_source_info_list) function(pa_context_get_source_output_info_list)                 \
                function(pa_context_get_state) function(pa_context_new_with_proplist)                                  \
                    function(pa_context_rttime_restart) function(pa_context_set_state_callback)                        \
                        function(pa_context_set_subscribe_callback) function(pa_context_subscribe)                     \
                            function(pa_context_unref)
// Whoever gets an operation owns a reference and must unref it. The state callback also reports a
// cancelled operation, whose result callback may never run.
#define KESTRELUNE_PULSE_OPERATION_FUNCTIONS(function)                                                                 \
    function(pa_operation_get_state) function(pa_operation_set_state_callback) function(pa_operation_unref)
// pa_proplist_iterate yields only keys; the text for a key comes from pa_proplist_gets, which
// gives null for a value that isn't text.
#define KESTRELUNE_PULSE_PROPLIST_FUNCTIONS(function)                                                                  \
    function(pa_proplist_free) function(pa_proplist_gets) function(pa_proplist_iterate) function(pa_proplist_new)      \
        function(pa_proplist_sets)
// Recording only: there is a connect for record streams but none for playback.
#define KESTRELUNE_PULSE_STREAM_FUNCTIONS(function)                                                                    \
    function(pa_stream_connect_record) function(pa_stream_disconnect) function(pa_stream_drop)                         \
        function(pa_stream_get_context) function(pa_stream_get_device_name) function(pa_stream_get_sample_spec)        \
            function(pa_stream_get_state) function(pa_stream_is_suspended) function(pa_stream_new)                     \
                function(pa_stream_peek) function(pa_stream_set_moved_callback) function(pa_stream_set_read_callback)  \
                    function(pa_stream_set_state_callback) function(pa_stream_set_suspended_callback)                  \
                        function(pa_stream_unref)
// Two clocks are at work here: pa_gettimeofday and pa_timeval_add deal in wall-clock timevals,
// pa_rtclock_now in microseconds of the monotonic clock where there is one.
#define KESTRELUNE_PULSE_UTILITY_FUNCTIONS(function)                                                                   \
    function(pa_gettimeofday) function(pa_rtclock_now) function(pa_sample_spec_valid) function(pa_strerror)            \
        function(pa_timeval_add) function(pa_usec_to_bytes)
// A new group has to be added here as well, or its functions never reach the library declaration
// below.
#define KESTRELUNE_PULSE_FUNCTIONS(function)                                                                           \
    KESTRELUNE_PULSE_LOOP_FUNCTIONS(function)                                                                          \
    KESTRELUNE_PULSE_CONTEXT_FUNCTIONS(function)                                                                       \
    KESTRELUNE_PULSE_OPERATION_FUNCTIONS(function)                                                                     \
    KESTRELUNE_PULSE_PROPLIST_FUNCTIONS(function)                                                                      \
    KESTRELUNE_PULSE_STREAM_FUNCTIONS(function) KESTRELUNE_PULSE_UTILITY_FUNCTIONS(function)

KESTRELUNE_SHARED_LIBRARY("libpulse.so.0", KESTRELUNE_PULSE_FUNCTIONS)

} // namespace kestrelune::pulse
