#include "platform/media/AudioFileOutput.h"

#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrelune {

// The float samples go to disk as they are in memory, which the little-endian file codec requires.
static_assert(std::endian::native == std::endian::little);

void AudioFileOutput::ContextDeleter::operator()(AVFormatContext *context) const
{
    ffmpeg::OutputContextDeleter {}(context);
}

AudioFileOutput::AudioFileOutput(const QString &path, const AudioFormat &format)
    : m_format(format)
{
    ffmpeg::limitLibraryLogging();
    if (!format.isValid() || format.commonFormat != AudioCommonFormat::float32) {
        throw MediaError(QStringLiteral("Invalid audio format: ") + format.description());
    }
    const AVOutputFormat *container = ffmpeg::av_guess_format(nullptr, QFile::encodeName(path).constData(), nullptr);
    if (container == nullptr) {
        throw MediaError(QStringLiteral("No audio file type is known for “%1”").arg(path));
    }
    if (ffmpeg::avformat_query_codec(container, AV_CODEC_ID_PCM_F32LE, FF_COMPLIANCE_NORMAL) != 1) {
        throw MediaError(QStringLiteral("The file type of “%1” cannot hold 32-bit float samples").arg(path));
    }
    const QByteArray url = ffmpeg::fileURL(path);
    AVFormatContext *context = nullptr;
    if (const int result = ffmpeg::avformat_alloc_output_context2(&context, container, nullptr, url.constData());
        result < 0) {
        throw MediaError(QStringLiteral("Could not prepare “%1”").arg(path), result);
    }
    m_context.reset(context);

    AVStream *stream = ffmpeg::avformat_new_stream(context, nullptr);
    if (stream == nullptr) {
        throw MediaError(QStringLiteral("Could not prepare “%1”").arg(path), AVERROR(ENOMEM));
    }
    AVCodecParameters *parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_F32LE;
    parameters->format = AV_SAMPLE_FMT_FLT;
    parameters->sample_rate = int(format.sampleRate);
    parameters->ch_layout = ffmpeg::defaultLayout(int(format.channelCount));
    parameters->bits_per_coded_sample = 32;
    parameters->block_align = int(4 * format.channelCount);
    parameters->bit_rate = qint64(parameters->sample_rate) * parameters->block_align * 8;
    stream->time_base = AVRational { 1, parameters->sample_rate };

    if (const int result = ffmpeg::openOwnerOnlyOutput(&context->pb, path); result < 0) {
        throw MediaError(QStringLiteral("Could not create “%1”").arg(path), result);
    }
    if (const int result = ffmpeg::avformat_write_header(context, nullptr); result < 0) {
        throw MediaError(QStringLiteral("Could not write the header of “%1”").arg(path), result);
    }
    ffmpeg::avio_flush(context->pb);
    if (context->pb->error < 0) {
        throw MediaError(QStringLiteral("Could not write the header of “%1”").arg(path), context->pb->error);
    }
    // Syncing any descriptor of a file flushes all of its cached data, whoever wrote it.
    m_syncHandle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_syncHandle < 0) {
        throw MediaError(QStringLiteral("Could not create “%1”").arg(path), AVERROR(errno));
    }
    // Advisory: only another writer of the same path could hold it, and the file is ours now either way.
    static_cast<void>(::flock(m_syncHandle, LOCK_EX | LOCK_NB));
}

AudioFileOutput::~AudioFileOutput()
{
    // The trailer records the final length where the header left it open; a failure here leaves a file
    // that still reads back to its end, so there is nothing better to do with it, nor with a failed sync.
    ffmpeg::av_write_trailer(m_context.get());
    static_cast<void>(::fdatasync(m_syncHandle));
    ::close(m_syncHandle);
}

bool AudioFileOutput::isBeingWritten(const QString &path)
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (handle < 0) {
        return false;
    }
    const bool locked = ::flock(handle, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(handle);
    return locked;
}

void AudioFileOutput::write(const AudioPCMBuffer &buffer)
{
    if (buffer.format() != m_format) {
        throw MediaError(QStringLiteral("A buffer in %1 cannot be written to a file in %2")
                             .arg(buffer.format().description(), m_format.description()));
    }
    const quint32 channels = m_format.channelCount;
    for (quint32 first = 0; first < buffer.frameLength(); first += maxFramesPerPacket) {
        const quint32 frames = std::min(maxFramesPerPacket, buffer.frameLength() - first);
        const float *samples
            = buffer.samples<float>(0).data() + std::size_t(first) * (m_format.interleaved ? channels : 1);
        if (!m_format.interleaved && channels > 1) {
            m_interleaved.resize(std::size_t(frames) * channels);
            for (quint32 channel = 0; channel < channels; ++channel) {
                const float *source = buffer.samples<float>(channel).data() + first;
                for (quint32 frame = 0; frame < frames; ++frame) {
                    m_interleaved[std::size_t(frame) * channels + channel] = source[frame];
                }
            }
            samples = m_interleaved.data();
        }
        writePacket(samples, frames);
    }
    // Handing every buffer to the system at once is what keeps a killed recording: a few small writes
    // a second cost nothing next to capturing.
    ffmpeg::avio_flush(m_context->pb);
    if (m_context->pb->error < 0) {
        throw MediaError(QStringLiteral("Could not write audio"), m_context->pb->error);
    }
    // A file system caches writes for many seconds (and allocates their room only when it writes them
    // out): a disk that turns read-only meanwhile would lose all of it.
    if (double(m_framesWritten - m_framesSynced) >= syncIntervalSeconds * m_format.sampleRate) {
        if (::fdatasync(m_syncHandle) != 0) {
            throw MediaError(QStringLiteral("Could not write audio"), AVERROR(errno));
        }
        m_framesSynced = m_framesWritten;
    }
}

void AudioFileOutput::writePacket(const float *samples, quint32 frames)
{
    const ffmpeg::PacketPtr packet(ffmpeg::av_packet_alloc());
    if (!packet) {
        throw MediaError(QStringLiteral("Could not write audio"), AVERROR(ENOMEM));
    }
    packet->data = const_cast<quint8 *>(reinterpret_cast<const quint8 *>(samples));
    packet->size = int(std::size_t(frames) * m_format.channelCount * sizeof(float));
    packet->pts = m_framesWritten;
    packet->dts = m_framesWritten;
    packet->duration = frames;
    packet->stream_index = 0;
    const int result = ffmpeg::av_write_frame(m_context.get(), packet.get());
    // The container has taken the packet's time even when the file refused its bytes, so the next
    // packet follows it whatever happened.
    m_framesWritten += frames;
    if (result < 0) {
        throw MediaError(QStringLiteral("Could not write audio"), result);
    }
}

} // namespace kestrelune
