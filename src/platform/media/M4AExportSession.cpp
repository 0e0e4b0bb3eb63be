#include "platform/media/M4AExportSession.h"

#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrelune {

namespace {

struct Source {
    AudioFileReader *reader = nullptr;
    AudioPCMBuffer chunk;
};

class Encoder {
public:
    Encoder(const QString &path, int channelCount)
        : m_path(path)
    {
        ffmpeg::limitLibraryLogging();
        const AVCodec *codec = ffmpeg::avcodec_find_encoder_by_name("aac");
        if (codec == nullptr) {
            throw failure(AVERROR_ENCODER_NOT_FOUND);
        }
        const QByteArray url = ffmpeg::fileURL(path);
        AVFormatContext *context = nullptr;
        // "ipod" is the muxer of .m4a files: the MPEG-4 audio brand, whatever the path's extension.
        if (const int result = ffmpeg::avformat_alloc_output_context2(&context, nullptr, "ipod", url.constData());
            result < 0) {
            throw failure(result);
        }
        m_container.reset(context);
        m_stream = ffmpeg::avformat_new_stream(context, nullptr);
        m_encoder.reset(ffmpeg::avcodec_alloc_context3(codec));
        m_packet.reset(ffmpeg::av_packet_alloc());
        if (m_stream == nullptr || !m_encoder || !m_packet) {
            throw failure(AVERROR(ENOMEM));
        }
        m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_encoder->sample_rate = M4AExportSession::sampleRate;
        m_encoder->ch_layout = ffmpeg::defaultLayout(channelCount);
        m_encoder->bit_rate = M4AExportSession::bitRatePerChannel * channelCount;
        m_encoder->time_base = AVRational { 1, M4AExportSession::sampleRate };
        if ((context->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        // The encoder's fast coder runs at twice the speed of its default search for the best
        // quantisation (about 200 against 100 times real time on one core) and sounds the same for
        // speech at this bit rate; the merge is what the user waits for before the upload starts.
        AVDictionary *options = nullptr;
        ffmpeg::av_dict_set(&options, "aac_coder", M4AExportSession::aacCoder, 0);
        const int opened = ffmpeg::avcodec_open2(m_encoder.get(), codec, &options);
        ffmpeg::av_dict_free(&options);
        if (opened < 0) {
            throw failure(opened);
        }
        if (const int result = ffmpeg::avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get());
            result < 0) {
            throw failure(result);
        }
        m_stream->time_base = m_encoder->time_base;
        if (const int result = ffmpeg::openOwnerOnlyOutput(&context->pb, path); result < 0) {
            throw failure(result);
        }
        if (const int result = ffmpeg::avformat_write_header(context, nullptr); result < 0) {
            throw failure(result);
        }
    }

    [[nodiscard]] int frameSize() const { return m_encoder->frame_size; }

    // Encodes one frame, or with no frame flushes the encoder, writing whatever packets come out.
    void encode(const AVFrame *frame)
    {
        if (const int sent = ffmpeg::avcodec_send_frame(m_encoder.get(), frame); sent < 0) {
            throw failure(sent);
        }
        while (true) {
            const int received = ffmpeg::avcodec_receive_packet(m_encoder.get(), m_packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                throw failure(received);
            }
            m_packet->stream_index = m_stream->index;
            ffmpeg::av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
            if (const int written = ffmpeg::av_interleaved_write_frame(m_container.get(), m_packet.get());
                written < 0) {
                throw failure(written);
            }
        }
    }

    void finish()
    {
        encode(nullptr);
        if (const int result = ffmpeg::av_write_trailer(m_container.get()); result < 0) {
            throw failure(result);
        }
        // Closing writes what is still buffered, so its failure (a full disk) is a failed export.
        if (const int result = ffmpeg::avio_closep(&m_container->pb); result < 0) {
            throw failure(result);
        }
    }

private:
    [[nodiscard]] MediaError failure(int code) const
    {
        return MediaError(QStringLiteral("Could not export the audio to “%1”").arg(m_path), code);
    }

    QString m_path;
    ffmpeg::OutputContextPtr m_container;
    AVStream *m_stream = nullptr;
    ffmpeg::CodecContextPtr m_encoder;
    ffmpeg::PacketPtr m_packet;
};

} // namespace

M4AExportSession::M4AExportSession(AudioComposition composition)
    : m_composition(std::move(composition))
{
}

void M4AExportSession::exportAudio(const QString &outputPath)
{
    std::vector<AudioComposition::Track> &tracks = m_composition.tracks();
    const auto hasSeveralChannels = [](const AudioComposition::Track &track) {
        return track.reader.trackFormat().value_or(AudioFormat {}).channelCount > 1;
    };
    const bool stereo = std::ranges::any_of(tracks, hasSeveralChannels);
    const int channelCount = stereo ? 2 : 1;
    Encoder encoder(outputPath, channelCount);
    const int frameSize = encoder.frameSize();

    // A mono track is decoded as mono and added to every output channel at its own level.
    std::vector<Source> sources;
    sources.reserve(tracks.size());
    for (AudioComposition::Track &track : tracks) {
        const AudioFormat format { AudioCommonFormat::float32, sampleRate,
            hasSeveralChannels(track) ? quint32(channelCount) : 1, false };
        track.reader.startDecoding(format);
        sources.push_back(Source { &track.reader, AudioPCMBuffer(format, quint32(frameSize)) });
    }

    const ffmpeg::FramePtr frame(ffmpeg::av_frame_alloc());
    if (!frame) {
        throw MediaError(QStringLiteral("Could not export the audio to “%1”").arg(outputPath), AVERROR(ENOMEM));
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    frame->nb_samples = frameSize;
    frame->ch_layout = ffmpeg::defaultLayout(channelCount);
    if (const int result = ffmpeg::av_frame_get_buffer(frame.get(), 0); result < 0) {
        throw MediaError(QStringLiteral("Could not export the audio to “%1”").arg(outputPath), result);
    }

    qint64 position = 0;
    while (true) {
        quint32 longest = 0;
        for (Source &source : sources) {
            longest = std::max(longest, source.reader->read(source.chunk));
        }
        if (longest == 0) {
            break;
        }
        // The encoder may still hold the previous frame's data.
        if (const int result = ffmpeg::av_frame_make_writable(frame.get()); result < 0) {
            throw MediaError(QStringLiteral("Could not export the audio to “%1”").arg(outputPath), result);
        }
        for (int channel = 0; channel < channelCount; ++channel) {
            auto *mixed = reinterpret_cast<float *>(frame->data[channel]);
            std::fill_n(mixed, longest, 0.0F);
            for (const Source &source : sources) {
                const quint32 plane = std::min(quint32(channel), source.chunk.format().channelCount - 1);
                const std::span<const float> samples = source.chunk.samples<float>(plane);
                for (std::size_t index = 0; index < samples.size(); ++index) {
                    mixed[index] += samples[index];
                }
            }
            for (quint32 index = 0; index < longest; ++index) {
                mixed[index] = std::clamp(mixed[index], -1.0F, 1.0F);
            }
        }
        frame->nb_samples = int(longest);
        frame->pts = position;
        position += longest;
        encoder.encode(frame.get());
        // Only the last frame of the longest track comes out short.
        if (longest < quint32(frameSize)) {
            break;
        }
    }
    encoder.finish();
}

} // namespace kestrelune
