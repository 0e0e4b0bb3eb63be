#include "transcription/PCMAudioBuffer.h"

#include "platform/media/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>

namespace kestrelune {

int PCMAudioFormat::bytesPerSample() const
{
    switch (sampleType) {
    case PCMSampleType::int16:
        return 2;
    case PCMSampleType::int32:
    case PCMSampleType::float32:
        return 4;
    case PCMSampleType::float64:
        return 8;
    }
    return 0;
}

bool PCMAudioFormat::isValid() const
{
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

qint64 PCMAudioBuffer::frameCount() const
{
    if (!isValid()) {
        return 0;
    }
    const qint64 samplesPerPlaneFrame = format.layout == PCMLayout::interleaved ? format.channelCount : 1;
    return planes.first().size() / (samplesPerPlaneFrame * format.bytesPerSample());
}

bool PCMAudioBuffer::isValid() const
{
    if (!format.isValid()) {
        return false;
    }
    const qsizetype expectedPlanes = format.layout == PCMLayout::interleaved ? 1 : format.channelCount;
    if (planes.size() != expectedPlanes) {
        return false;
    }
    const qint64 frameBytes
        = qint64(format.bytesPerSample()) * (format.layout == PCMLayout::interleaved ? format.channelCount : 1);
    const qsizetype planeSize = planes.first().size();
    if (planeSize % frameBytes != 0) {
        return false;
    }
    return std::ranges::all_of(planes, [planeSize](const QByteArray &plane) { return plane.size() == planeSize; });
}

PCMAudioBuffer transcriptionPayload(const AudioPCMBuffer &buffer)
{
    const AudioFormat &format = buffer.format();
    const auto byteCount
        = qsizetype(buffer.frameLength()) * qsizetype(format.bytesPerSample()) * qsizetype(format.channelCount);
    return PCMAudioBuffer {
        PCMAudioFormat { format.sampleRate, PCMSampleType::int16, int(format.channelCount), PCMLayout::interleaved },
        { QByteArray(reinterpret_cast<const char *>(buffer.plane(0)), byteCount) },
    };
}

} // namespace kestrelune
