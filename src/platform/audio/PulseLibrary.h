#pragma once

#include "platform/SharedLibrary.h"

#include <pulse/pulseaudio.h>

// The sound server's client library, opened when a PulseContext is first made. Each function the audio
// layer calls is reached through a function of the same name and signature in this namespace; call
// them only once library().isLoaded() was true.
#define KESTRELUNE_PULSE_FUNCTIONS(function)                                                                           \
    function(pa_context_connect) function(pa_context_disconnect) function(pa_context_errno) function(                  \
        pa_context_get_server_info) function(pa_context_get_sink_info_list) function(pa_context_get_source_info_list)  \
        function(pa_context_get_source_output_info_list) function(pa_context_get_state) function(                      \
            pa_context_new_with_proplist) function(pa_context_rttime_restart) function(pa_context_set_state_callback)  \
            function(pa_context_set_subscribe_callback) function(pa_context_subscribe) function(pa_context_unref)      \
                function(pa_gettimeofday) function(pa_operation_get_state) function(pa_operation_set_state_callback)   \
                    function(pa_operation_unref) function(pa_proplist_free) function(pa_proplist_gets)                 \
                        function(pa_proplist_iterate) function(pa_proplist_new) function(pa_proplist_sets) function(   \
                            pa_rtclock_now) function(pa_sample_spec_valid) function(pa_stream_connect_record)          \
                            function(pa_stream_disconnect) function(pa_stream_drop) function(pa_stream_get_context)    \
                                function(pa_stream_get_device_name) function(pa_stream_get_sample_spec) function(      \
                                    pa_stream_get_state) function(pa_stream_is_suspended) function(pa_stream_new)      \
                                    function(pa_stream_peek) function(pa_stream_set_moved_callback) function(          \
                                        pa_stream_set_read_callback) function(pa_stream_set_state_callback)            \
                                        function(pa_stream_set_suspended_callback) function(pa_stream_unref)           \
                                            function(pa_strerror) function(pa_threaded_mainloop_free) function(        \
                                                pa_threaded_mainloop_get_api) function(pa_threaded_mainloop_in_thread) \
                                                function(pa_threaded_mainloop_lock) function(pa_threaded_mainloop_new) \
                                                    function(pa_threaded_mainloop_set_name)                            \
                                                        function(pa_threaded_mainloop_signal)                          \
                                                            function(pa_threaded_mainloop_start)                       \
                                                                function(pa_threaded_mainloop_stop)                    \
                                                                    function(pa_threaded_mainloop_unlock)              \
                                                                        function(pa_threaded_mainloop_wait)            \
                                                                            function(pa_timeval_add)                   \
                                                                                function(pa_usec_to_bytes)

namespace kestrelune::pulse {

inline SharedLibrary &library()
{
    static SharedLibrary library("libpulse.so.0", { KESTRELUNE_PULSE_FUNCTIONS(KESTRELUNE_SHARED_LIBRARY_NAME) });
    return library;
}

#define KESTRELUNE_PULSE_FUNCTION(name) KESTRELUNE_SHARED_LIBRARY_FUNCTION(library, name)
KESTRELUNE_PULSE_FUNCTIONS(KESTRELUNE_PULSE_FUNCTION)
#undef KESTRELUNE_PULSE_FUNCTION

} // namespace kestrelune::pulse
