/*
 * Reduces audio buffers to a level between 0 and 1 and sends it to the waveform subject at a
 * limited rate. Each buffer is sampled and measured outside the lock; the result is merged into a
 * pending maximum under waveformLock, and once the publish interval has passed that maximum is
 * queued to this object's thread. Starting and stopping reset the pending value and the last
 * publish time that this throttle relies on.
 */
#include "recordingsession/RecordingViewModel.h"

#include "platform/media/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

namespace kestrelune {
namespace {

// Every `stride`-th sample of the first channel, as absolute values, from frame 0 up to `frames`.
template <typename Sample, typename Scale>
std::optional<float> levelOfSamples(
    std::span<const Sample> samples, quint32 frames, quint32 channelsPerFrame, quint32 stride, Scale scale)
{
    float peak = 0;
    float sum = 0;
    quint32 count = 0;
    // The stride must be at least 1 or the loop would not advance; waveformAmplitude ensures that.
    for (quint32 frame = 0; frame < frames; frame += stride) {
        const float value = std::fabs(scale(samples[std::size_t(frame) * channelsPerFrame]));
        peak = std::max(peak, value);
        sum += value;
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    // Blends peak and mean, less a small floor: peak 0.05 and mean 0.02 give 0.016 + 0.0136 -
    // 0.004 = 0.0256. Silence comes out at -0.004 and is raised to 0. A NaN sample reaches the
    // result through the sum, and needs its own test because NaN < 0 is false.
    const float level = 0.32F * peak + 0.68F * (sum / float(count)) + (-0.004F);
    return std::isnan(level) || level < 0 ? 0.0F : level;
}

} // namespace

void RecordingViewModel::startWaveformTracking()
{
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        m_bridge->lastWaveformPublishTime = 0;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    // Enabled only after the reset, so that buffers of the new run start from cleared values.
    m_bridge->isWaveformTrackingEnabled = true;
}

void RecordingViewModel::stopWaveformTracking()
{
    // Switched off before the reset: a handler that takes the lock later sees the flag and
    // returns, so it cannot refill the cleared values.
    m_bridge->isWaveformTrackingEnabled = false;
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        m_bridge->lastWaveformPublishTime = 0;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    m_waveformAmplitudeSubject.send(0.0);
}

std::optional<double> RecordingViewModel::waveformAmplitude(const AudioPCMBuffer &buffer)
{
    const quint32 frames = buffer.frameLength();
    if (frames == 0) {
        return std::nullopt;
    }
    // Long buffers are thinned out: with N as the sample count, 3.5 N frames give a stride of 3.
    // Shorter buffers are read frame by frame.
    const quint32 stride = frames < waveformAnalysisSampleCount ? 1 : frames / waveformAnalysisSampleCount;
    const AudioFormat &format = buffer.format();
    // Interleaved samples of one channel lie channelCount apart; otherwise channel 0 has its
    // samples side by side.
    const quint32 channelsPerFrame = format.interleaved ? format.channelCount : 1;
    std::optional<float> level;
    if (format.commonFormat == AudioCommonFormat::float32) {
        level = levelOfSamples(
            buffer.samples<float>(0), frames, channelsPerFrame, stride, [](float sample) { return sample; });
    } else if (format.commonFormat == AudioCommonFormat::int16) {
        level = levelOfSamples(buffer.samples<qint16>(0), frames, channelsPerFrame, stride,
            [](qint16 sample) { return float(sample) / 32768.0F; });
    }
    // Other sample formats end here without a level.
    if (!level) {
        return std::nullopt;
    }
    // The 0.0256 from the example above becomes about 0.22; levels from roughly 0.116 upwards are
    // capped at 1.
    return std::min(double(*level) * 8.6, 1.0);
}

void RecordingViewModel::handleAudioBufferForWaveform(const AudioPCMBuffer &buffer)
{
    if (!m_bridge->isWaveformTrackingEnabled) {
        return;
    }
    const std::optional<double> level = waveformAmplitude(buffer);
    if (!level) {
        return;
    }
    double published = 0;
    {
        const std::lock_guard lock(m_bridge->waveformLock);
        // Tracking may have been switched off while the level was computed.
        if (!m_bridge->isWaveformTrackingEnabled) {
            return;
        }
        // Keeps the loudest level since the last publish, so a short peak between two publishes
        // still shows.
        m_bridge->pendingWaveformAmplitude = std::max(m_bridge->pendingWaveformAmplitude, *level);
        const double now = monotonicSeconds();
        // A time of 0 means nothing has been published since the start, so the first level goes
        // out at once.
        if (m_bridge->lastWaveformPublishTime != 0
            && now - m_bridge->lastWaveformPublishTime < waveformPublishInterval) {
            return;
        }
        m_bridge->lastWaveformPublishTime = now;
        published = m_bridge->pendingWaveformAmplitude;
        m_bridge->pendingWaveformAmplitude = 0;
    }
    QMetaObject::invokeMethod(
        this, [this, published] { publishWaveformAmplitude(published); }, Qt::QueuedConnection);
}

void RecordingViewModel::publishWaveformAmplitude(double level)
{
    // The call was queued, so the recording may have been paused or ended since; such late levels
    // are dropped.
    if (m_recordingState == RecordingViewState::recording) {
        m_waveformAmplitudeSubject.send(level);
    }
}

} // namespace kestrelune
