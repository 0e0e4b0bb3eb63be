#pragma once

#include "platform/media/AudioFormat.h"

#include <QByteArray>
#include <QString>

#include "platform/media/FFmpegLibraries.h"

#include <memory>

// Owning handles and small conversions shared by the media layer's sources; not for use outside it.
namespace kestrelune::ffmpeg {

struct InputContextDeleter {
    void operator()(AVFormatContext *context) const { ffmpeg::avformat_close_input(&context); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// An output context owns the file it writes through its `pb`.
struct OutputContextDeleter {
    void operator()(AVFormatContext *context) const
    {
        ffmpeg::avio_closep(&context->pb);
        ffmpeg::avformat_free_context(context);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext *context) const { ffmpeg::avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame *frame) const { ffmpeg::av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket *packet) const { ffmpeg::av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct ResamplerDeleter {
    void operator()(SwrContext *context) const { ffmpeg::swr_free(&context); }
};
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

// The libraries' sample format for a PCM format (packed when interleaved, planar otherwise).
[[nodiscard]] AVSampleFormat sampleFormat(const AudioFormat &format);

// The usual layout for that many channels.
[[nodiscard]] AVChannelLayout defaultLayout(int channelCount);

// A converter between two sample formats, rates and layouts, or nothing when the libraries refuse.
// Going to or from one channel uses our own matrix (see the source for why).
[[nodiscard]] ResamplerPtr makeResampler(const AVChannelLayout &inputLayout, AVSampleFormat inputFormat, int inputRate,
    const AVChannelLayout &outputLayout, AVSampleFormat outputFormat, int outputRate);

// Keeps the libraries' own console output to errors: everything we act on comes back as an error
// code, and their notes on ordinary files (such as a length estimated from the bit rate) are noise.
// Idempotent; called by everything in the media layer that opens a file.
void limitLibraryLogging();

// A local path as the libraries' file URL. The explicit "file:" keeps a name containing a colon from
// being read as some other protocol.
[[nodiscard]] QByteArray fileURL(const QString &path);

// Creates or truncates a local file for writing and makes it owner-only (0600) before anything is
// written to it: the libraries create files with the umask's mode, and recordings are private to their
// owner. Returns zero or the libraries' negative error number.
[[nodiscard]] int openOwnerOnlyOutput(AVIOContext **output, const QString &path);

} // namespace kestrelune::ffmpeg
