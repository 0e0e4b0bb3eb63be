#include "platform/media/AudioFileReader.h"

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

// The channel layout a resampler can work with: files without a channel layout of their own get the usual one.
AVChannelLayout usableLayout(const AVChannelLayout &layout)
{
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        return ffmpeg::defaultLayout(layout.nb_channels);
    }
    AVChannelLayout copy {};
    ffmpeg::av_channel_layout_copy(&copy, &layout);
    return copy;
}

} // namespace

struct AudioFileReader::Impl {
    QString path;
    ffmpeg::InputContextPtr container;
    int streamIndex = -1;

    std::optional<AudioFormat> outputFormat;
    ffmpeg::CodecContextPtr decoder;
    ffmpeg::PacketPtr packet;
    ffmpeg::FramePtr frame;
    ffmpeg::ResamplerPtr resampler;
    // What the resampler was made for, so a track that changes its format midway gets a new one.
    int resamplerInputFormat = AV_SAMPLE_FMT_NONE;
    int resamplerInputRate = 0;
    AVChannelLayout resamplerInputLayout {};
    // Converted frames not yet handed out.
    std::optional<AudioPCMBuffer> pending;
    quint32 pendingOffset = 0;
    bool inputEnded = false;
    bool finished = false;

    ~Impl() { ffmpeg::av_channel_layout_uninit(&resamplerInputLayout); }

    [[nodiscard]] AVStream *stream() const { return streamIndex >= 0 ? container->streams[streamIndex] : nullptr; }

    [[nodiscard]] MediaError failure(const QString &what, int code) const { return MediaError(what.arg(path), code); }

    void prepareResampler(const AVFrame &decoded)
    {
        if (resampler && decoded.format == resamplerInputFormat && decoded.sample_rate == resamplerInputRate
            && ffmpeg::av_channel_layout_compare(&decoded.ch_layout, &resamplerInputLayout) == 0) {
            return;
        }
        AVChannelLayout input = usableLayout(decoded.ch_layout);
        const AVChannelLayout output = ffmpeg::defaultLayout(int(outputFormat->channelCount));
        resampler = ffmpeg::makeResampler(input, AVSampleFormat(decoded.format), decoded.sample_rate, output,
            ffmpeg::sampleFormat(*outputFormat), int(outputFormat->sampleRate));
        ffmpeg::av_channel_layout_uninit(&input);
        if (!resampler) {
            throw failure(QStringLiteral("Could not convert the audio of “%1”"), AVERROR(EINVAL));
        }
        resamplerInputFormat = decoded.format;
        resamplerInputRate = decoded.sample_rate;
        ffmpeg::av_channel_layout_uninit(&resamplerInputLayout);
        ffmpeg::av_channel_layout_copy(&resamplerInputLayout, &decoded.ch_layout);
    }

    // Converts one decoded frame, or with no frame drains what the resampler still holds, into `pending`.
    void convert(const AVFrame *decoded)
    {
        const int inputFrames = decoded != nullptr ? decoded->nb_samples : 0;
        const int room = ffmpeg::swr_get_out_samples(resampler.get(), inputFrames);
        if (room < 0) {
            throw failure(QStringLiteral("Could not convert the audio of “%1”"), room);
        }
        if (!pending || pending->frameCapacity() < quint32(room)) {
            pending.emplace(*outputFormat, quint32(std::max(room, 1)));
        }
        std::vector<quint8 *> planes(outputFormat->planeCount());
        for (quint32 plane = 0; plane < planes.size(); ++plane) {
            planes[plane] = pending->plane(plane);
        }
        const int converted = ffmpeg::swr_convert(resampler.get(), planes.data(), int(pending->frameCapacity()),
            decoded != nullptr ? const_cast<const quint8 **>(decoded->extended_data) : nullptr, inputFrames);
        if (converted < 0) {
            throw failure(QStringLiteral("Could not convert the audio of “%1”"), converted);
        }
        pending->setFrameLength(quint32(converted));
        pendingOffset = 0;
    }

    // Refills `pending`; false once the track has nothing more.
    bool decodeMore()
    {
        while (!finished) {
            const int received = ffmpeg::avcodec_receive_frame(decoder.get(), frame.get());
            if (received == 0) {
                prepareResampler(*frame);
                convert(frame.get());
                ffmpeg::av_frame_unref(frame.get());
                if (pending->frameLength() > 0) {
                    return true;
                }
                continue;
            }
            if (received == AVERROR_EOF) {
                finished = true;
                if (resampler) {
                    convert(nullptr);
                    return pending->frameLength() > 0;
                }
                return false;
            }
            // A damaged packet, such as the torn last one of a file whose writer was killed, is
            // skipped: everything around it still decodes.
            if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) {
                throw failure(QStringLiteral("Could not decode “%1”"), received);
            }
            if (received == AVERROR(EAGAIN)) {
                feedDecoder();
            }
        }
        return false;
    }

    void feedDecoder()
    {
        if (inputEnded) {
            // The decoder was already told the input ended and still wants more: nothing will come.
            finished = true;
            return;
        }
        const int read = ffmpeg::av_read_frame(container.get(), packet.get());
        if (read == AVERROR_EOF) {
            inputEnded = true;
            ffmpeg::avcodec_send_packet(decoder.get(), nullptr);
            return;
        }
        if (read < 0) {
            throw failure(QStringLiteral("Could not read “%1”"), read);
        }
        if (packet->stream_index == streamIndex) {
            const int sent = ffmpeg::avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                ffmpeg::av_packet_unref(packet.get());
                throw failure(QStringLiteral("Could not decode “%1”"), sent);
            }
        }
        ffmpeg::av_packet_unref(packet.get());
    }
};

AudioFileReader::AudioFileReader(const QString &path)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->path = path;
    ffmpeg::limitLibraryLogging();
    const QByteArray url = ffmpeg::fileURL(path);
    AVDictionary *options = nullptr;
    ffmpeg::av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext *context = nullptr;
    const int opened = ffmpeg::avformat_open_input(&context, url.constData(), nullptr, &options);
    ffmpeg::av_dict_free(&options);
    if (opened < 0) {
        throw MediaError(QStringLiteral("Could not open “%1”").arg(path), opened);
    }
    m_impl->container.reset(context);
    if (const int found = ffmpeg::avformat_find_stream_info(context, nullptr); found < 0) {
        throw MediaError(QStringLiteral("Could not read “%1”").arg(path), found);
    }
    m_impl->streamIndex = ffmpeg::av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_impl->streamIndex < 0 && m_impl->streamIndex != AVERROR_STREAM_NOT_FOUND
        && m_impl->streamIndex != AVERROR_DECODER_NOT_FOUND) {
        throw MediaError(QStringLiteral("Could not read “%1”").arg(path), m_impl->streamIndex);
    }
    if (m_impl->streamIndex < 0) {
        // A track whose coding has no decoder still counts as a track.
        m_impl->streamIndex = -1;
        for (unsigned int index = 0; index < context->nb_streams; ++index) {
            if (context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                m_impl->streamIndex = int(index);
                break;
            }
        }
    }
}

AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader &&) noexcept = default;
AudioFileReader &AudioFileReader::operator=(AudioFileReader &&) noexcept = default;

QString AudioFileReader::path() const
{
    return m_impl->path;
}

bool AudioFileReader::hasAudioTrack() const
{
    return m_impl->stream() != nullptr;
}

int AudioFileReader::trackCount() const
{
    return int(m_impl->container->nb_streams);
}

bool AudioFileReader::canDecode() const
{
    const AVStream *stream = m_impl->stream();
    return stream != nullptr && ffmpeg::avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
}

std::optional<AudioFormat> AudioFileReader::trackFormat() const
{
    const AVStream *stream = m_impl->stream();
    if (stream == nullptr) {
        return std::nullopt;
    }
    const AVCodecParameters *parameters = stream->codecpar;
    const auto sample = AVSampleFormat(parameters->format);
    AudioFormat format;
    format.sampleRate = parameters->sample_rate;
    format.channelCount = quint32(std::max(parameters->ch_layout.nb_channels, 0));
    format.interleaved = ffmpeg::av_sample_fmt_is_planar(sample) == 0;
    switch (ffmpeg::av_get_packed_sample_fmt(sample)) {
    case AV_SAMPLE_FMT_S16:
        format.commonFormat = AudioCommonFormat::int16;
        break;
    case AV_SAMPLE_FMT_S32:
        format.commonFormat = AudioCommonFormat::int32;
        break;
    case AV_SAMPLE_FMT_DBL:
        format.commonFormat = AudioCommonFormat::float64;
        break;
    default:
        format.commonFormat = AudioCommonFormat::float32;
        break;
    }
    return format;
}

QString AudioFileReader::containerName() const
{
    return QString::fromUtf8(m_impl->container->iformat->name);
}

QString AudioFileReader::codecName() const
{
    const AVStream *stream = m_impl->stream();
    return stream != nullptr ? QString::fromUtf8(ffmpeg::avcodec_get_name(stream->codecpar->codec_id)) : QString();
}

std::optional<double> AudioFileReader::durationSeconds() const
{
    if (const AVStream *stream = m_impl->stream(); stream != nullptr && stream->duration != AV_NOPTS_VALUE) {
        return double(stream->duration) * av_q2d(stream->time_base);
    }
    if (m_impl->container->duration != AV_NOPTS_VALUE) {
        return double(m_impl->container->duration) / AV_TIME_BASE;
    }
    return std::nullopt;
}

void AudioFileReader::startDecoding(const AudioFormat &format)
{
    Impl &impl = *m_impl;
    if (!format.isValid()) {
        throw MediaError(QStringLiteral("Invalid audio format: ") + format.description());
    }
    const AVStream *stream = impl.stream();
    if (stream == nullptr) {
        throw MediaError(QStringLiteral("“%1” has no audio track").arg(impl.path));
    }
    const AVCodec *codec = ffmpeg::avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        throw impl.failure(QStringLiteral("No decoder for the audio of “%1”"), AVERROR_DECODER_NOT_FOUND);
    }
    if (impl.decoder) {
        throw MediaError(QStringLiteral("“%1” is already being decoded").arg(impl.path));
    }
    impl.decoder.reset(ffmpeg::avcodec_alloc_context3(codec));
    impl.packet.reset(ffmpeg::av_packet_alloc());
    impl.frame.reset(ffmpeg::av_frame_alloc());
    if (!impl.decoder || !impl.packet || !impl.frame) {
        throw impl.failure(QStringLiteral("Could not decode “%1”"), AVERROR(ENOMEM));
    }
    if (const int copied = ffmpeg::avcodec_parameters_to_context(impl.decoder.get(), stream->codecpar); copied < 0) {
        throw impl.failure(QStringLiteral("Could not decode “%1”"), copied);
    }
    if (const int opened = ffmpeg::avcodec_open2(impl.decoder.get(), codec, nullptr); opened < 0) {
        throw impl.failure(QStringLiteral("Could not decode “%1”"), opened);
    }
    impl.outputFormat = format;
    impl.resampler.reset();
    impl.pending.reset();
    impl.pendingOffset = 0;
    impl.inputEnded = false;
    impl.finished = false;
}

quint32 AudioFileReader::read(AudioPCMBuffer &buffer)
{
    Impl &impl = *m_impl;
    if (!impl.decoder || buffer.format() != *impl.outputFormat) {
        throw MediaError(
            QStringLiteral("“%1” is not being decoded into %2").arg(impl.path, buffer.format().description()));
    }
    const AudioFormat &format = *impl.outputFormat;
    const std::size_t frameBytes
        = std::size_t(format.bytesPerSample()) * (format.interleaved ? format.channelCount : 1);
    quint32 filled = 0;
    buffer.setFrameLength(buffer.frameCapacity());
    while (filled < buffer.frameCapacity()) {
        if (impl.pending && impl.pendingOffset < impl.pending->frameLength()) {
            const quint32 count
                = std::min(buffer.frameCapacity() - filled, impl.pending->frameLength() - impl.pendingOffset);
            for (quint32 plane = 0; plane < format.planeCount(); ++plane) {
                std::memcpy(buffer.plane(plane) + filled * frameBytes,
                    impl.pending->plane(plane) + impl.pendingOffset * frameBytes, count * frameBytes);
            }
            filled += count;
            impl.pendingOffset += count;
            continue;
        }
        if (!impl.decodeMore()) {
            break;
        }
    }
    buffer.setFrameLength(filled);
    return filled;
}

} // namespace kestrelune
