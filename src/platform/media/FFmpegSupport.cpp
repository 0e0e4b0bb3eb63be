#include "platform/media/FFmpegSupport.h"

#include "platform/files/OwnerOnlyFiles.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace kestrelune::ffmpeg {

AVSampleFormat sampleFormat(const AudioFormat &format)
{
    switch (format.commonFormat) {
    case AudioCommonFormat::float32:
        return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case AudioCommonFormat::float64:
        return format.interleaved ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_DBLP;
    case AudioCommonFormat::int16:
        return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case AudioCommonFormat::int32:
        return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    return AV_SAMPLE_FMT_NONE;
}

AVChannelLayout defaultLayout(int channelCount)
{
    AVChannelLayout layout {};
    ffmpeg::av_channel_layout_default(&layout, channelCount);
    return layout;
}

ResamplerPtr makeResampler(const AVChannelLayout &inputLayout, AVSampleFormat inputFormat, int inputRate,
    const AVChannelLayout &outputLayout, AVSampleFormat outputFormat, int outputRate)
{
    SwrContext *raw = nullptr;
    // The libraries only read the layouts; their declaration lacks the const.
    if (ffmpeg::swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout *>(&outputLayout), outputFormat, outputRate,
            const_cast<AVChannelLayout *>(&inputLayout), inputFormat, inputRate, 0, nullptr)
        < 0) {
        return nullptr;
    }
    ResamplerPtr resampler(raw);
    const int inputs = inputLayout.nb_channels;
    const int outputs = outputLayout.nb_channels;
    // The default matrix spreads one channel over two at -3 dB and folds two into one at -3 dB each,
    // which lets a loud stereo pair exceed full scale. One channel is copied to every output at its
    // own level, and several channels fold into one as their average, which never exceeds full scale.
    if (inputs != outputs && (inputs == 1 || outputs == 1)) {
        std::vector<double> matrix(std::size_t(inputs) * std::size_t(outputs), inputs == 1 ? 1.0 : 1.0 / inputs);
        if (ffmpeg::swr_set_matrix(resampler.get(), matrix.data(), inputs) < 0) {
            return nullptr;
        }
    }
    if (ffmpeg::swr_init(resampler.get()) < 0) {
        return nullptr;
    }
    return resampler;
}

void limitLibraryLogging()
{
    static std::once_flag limited;
    std::call_once(limited, [] { ffmpeg::av_log_set_level(AV_LOG_ERROR); });
}

QByteArray fileURL(const QString &path)
{
    return QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

int openOwnerOnlyOutput(AVIOContext **output, const QString &path)
{
    if (const int result = ffmpeg::avio_open(output, fileURL(path).constData(), AVIO_FLAG_WRITE); result < 0) {
        return result;
    }
    if (!ownerOnly::restrictFile(QFileInfo(path).absoluteFilePath())) {
        ffmpeg::avio_closep(output);
        return AVERROR(EPERM);
    }
    return 0;
}

} // namespace kestrelune::ffmpeg
