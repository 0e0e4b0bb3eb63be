#include "platform/media/AudioFormat.h"

#include <cmath>
#include <limits>

namespace kestrelune {

bool AudioFormat::isValid() const
{
    return std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= std::numeric_limits<int>::max()
        && std::floor(sampleRate) == sampleRate && channelCount >= 1 && channelCount <= maxChannelCount;
}

quint32 AudioFormat::bytesPerSample() const
{
    switch (commonFormat) {
    case AudioCommonFormat::float32:
    case AudioCommonFormat::int32:
        return 4;
    case AudioCommonFormat::float64:
        return 8;
    case AudioCommonFormat::int16:
        return 2;
    }
    return 4;
}

QString AudioFormat::description() const
{
    QString sampleType;
    switch (commonFormat) {
    case AudioCommonFormat::float32:
        sampleType = QStringLiteral("Float32");
        break;
    case AudioCommonFormat::float64:
        sampleType = QStringLiteral("Float64");
        break;
    case AudioCommonFormat::int16:
        sampleType = QStringLiteral("Int16");
        break;
    case AudioCommonFormat::int32:
        sampleType = QStringLiteral("Int32");
        break;
    }
    return QStringLiteral("%1 ch, %2 Hz, %3, %4")
        .arg(channelCount)
        .arg(sampleRate, 0, 'g', 17)
        .arg(sampleType, interleaved ? QStringLiteral("interleaved") : QStringLiteral("deinterleaved"));
}

} // namespace kestrelune
