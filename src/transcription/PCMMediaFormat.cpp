#include "transcription/PCMMediaFormat.h"

#include <algorithm>

namespace kestrelune {

AudioFormat mediaFormatOf(const PCMAudioFormat &format)
{
    AudioFormat result;
    switch (format.sampleType) {
    case PCMSampleType::int16:
        result.commonFormat = AudioCommonFormat::int16;
        break;
    case PCMSampleType::int32:
        result.commonFormat = AudioCommonFormat::int32;
        break;
    case PCMSampleType::float32:
        result.commonFormat = AudioCommonFormat::float32;
        break;
    case PCMSampleType::float64:
        result.commonFormat = AudioCommonFormat::float64;
        break;
    }
    result.sampleRate = format.sampleRate;
    result.channelCount = quint32(std::max(format.channelCount, 0));
    result.interleaved = format.layout == PCMLayout::interleaved;
    return result;
}

} // namespace kestrelune
