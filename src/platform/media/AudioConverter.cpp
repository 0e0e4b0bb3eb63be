#include "platform/media/AudioConverter.h"

#include "platform/media/AudioPCMBuffer.h"
#include "platform/media/FFmpegSupport.h"

#include <limits>
#include <vector>

namespace kestrelune {

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat &from, const AudioFormat &to)
{
    if (!from.isValid() || !to.isValid()) {
        return nullptr;
    }
    const AVChannelLayout inputLayout = ffmpeg::defaultLayout(int(from.channelCount));
    const AVChannelLayout outputLayout = ffmpeg::defaultLayout(int(to.channelCount));
    ffmpeg::ResamplerPtr resampler = ffmpeg::makeResampler(inputLayout, ffmpeg::sampleFormat(from),
        int(from.sampleRate), outputLayout, ffmpeg::sampleFormat(to), int(to.sampleRate));
    if (!resampler) {
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(from, to, resampler.release()));
}

AudioConverter::AudioConverter(const AudioFormat &from, const AudioFormat &to, SwrContext *resampler)
    : m_from(from)
    , m_to(to)
    , m_resampler(resampler)
{
}

AudioConverter::~AudioConverter() = default;

void AudioConverter::ResamplerDeleter::operator()(SwrContext *context) const
{
    ffmpeg::ResamplerDeleter {}(context);
}

bool AudioConverter::convert(const AudioPCMBuffer &input, AudioPCMBuffer &output)
{
    if (input.format() != m_from || output.format() != m_to
        || input.frameLength() > quint32(std::numeric_limits<int>::max())) {
        return false;
    }
    std::vector<const quint8 *> inputPlanes(input.format().planeCount());
    for (quint32 plane = 0; plane < inputPlanes.size(); ++plane) {
        inputPlanes[plane] = input.plane(plane);
    }
    std::vector<quint8 *> outputPlanes(output.format().planeCount());
    for (quint32 plane = 0; plane < outputPlanes.size(); ++plane) {
        outputPlanes[plane] = output.plane(plane);
    }
    const int capacity = int(std::min<quint32>(output.frameCapacity(), quint32(std::numeric_limits<int>::max())));
    const int converted = ffmpeg::swr_convert(
        m_resampler.get(), outputPlanes.data(), capacity, inputPlanes.data(), int(input.frameLength()));
    if (converted < 0) {
        return false;
    }
    output.setFrameLength(quint32(converted));
    return true;
}

} // namespace kestrelune
