#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

// The media libraries are opened when the media layer first needs them, not when the program starts:
// their dependencies are most of what a start would otherwise load. Each function the layer calls is
// reached through a pointer of the same name and signature in this namespace, resolved at its first
// call. Resolving throws MediaError when the libraries cannot be opened. Any thread.
namespace kestrelune::ffmpeg {

enum class Library { avutil, avcodec, avformat, swresample };

// The library's function of that name; throws MediaError when the library or the function is missing.
[[nodiscard]] void *resolveFunction(Library library, const char *name);

// Some functions are declared to warn when their result is unused; a function type used as a template
// argument drops that attribute, which is what the compiler would otherwise point out for each of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

template <typename Function> struct Forwarder;

template <typename Result, typename... Parameters> struct Forwarder<Result (*)(Parameters...)> {
    template <const char *Name, Library Of> static Result call(Parameters... parameters)
    {
        // An exception leaves the pointer unset, so a later call tries again.
        static const auto real = reinterpret_cast<Result (*)(Parameters...)>(resolveFunction(Of, Name));
        return real(parameters...);
    }
};

// The name is declared, not evaluated, so it cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KESTRELUNE_FFMPEG_FUNCTION(library, name)                                                                      \
    inline constexpr char name##Name[] = #name;                                                                        \
    inline constexpr auto name = &Forwarder<decltype(&::name)>::template call<name##Name, Library::library>;
// NOLINTEND(bugprone-macro-parentheses)

KESTRELUNE_FFMPEG_FUNCTION(avutil, av_channel_layout_compare)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_channel_layout_copy)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_channel_layout_default)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_channel_layout_uninit)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_dict_free)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_dict_set)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_frame_alloc)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_frame_free)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_frame_get_buffer)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_frame_make_writable)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_frame_unref)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_get_packed_sample_fmt)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_log_set_level)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_sample_fmt_is_planar)
KESTRELUNE_FFMPEG_FUNCTION(avutil, av_strerror)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, av_packet_alloc)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, av_packet_free)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, av_packet_rescale_ts)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, av_packet_unref)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_alloc_context3)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_find_decoder)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_find_encoder_by_name)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_free_context)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_get_name)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_open2)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_parameters_from_context)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_parameters_to_context)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_receive_frame)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_receive_packet)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_send_frame)
KESTRELUNE_FFMPEG_FUNCTION(avcodec, avcodec_send_packet)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_find_best_stream)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_guess_format)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_interleaved_write_frame)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_read_frame)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_write_frame)
KESTRELUNE_FFMPEG_FUNCTION(avformat, av_write_trailer)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_alloc_output_context2)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_close_input)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_find_stream_info)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_free_context)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_new_stream)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_open_input)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_query_codec)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avformat_write_header)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avio_closep)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avio_flush)
KESTRELUNE_FFMPEG_FUNCTION(avformat, avio_open)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_alloc_set_opts2)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_convert)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_free)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_get_out_samples)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_init)
KESTRELUNE_FFMPEG_FUNCTION(swresample, swr_set_matrix)

#pragma GCC diagnostic pop

#undef KESTRELUNE_FFMPEG_FUNCTION

} // namespace kestrelune::ffmpeg
