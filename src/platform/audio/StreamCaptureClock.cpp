/*
 * Places each delivery at the stream's begin plus the time of the frames counted before it.
 */
#include "platform/audio/StreamCaptureClock.h"

#include <algorithm>

namespace kestrelune {

StreamCaptureClock::StreamCaptureClock(double sampleRate, Clock::time_point begun)
    : m_sampleRate(sampleRate)
    , m_begun(begun)
{
}

StreamCaptureClock::Clock::time_point StreamCaptureClock::take(qint64 frames, std::optional<Clock::time_point> arrived)
{
    const qint64 before = m_frames;
    m_frames += frames;
    if (arrived) {
        // At 48000 Hz, 960 frames counted by 100 ms mean a begin of 80 ms at the latest; min never
        // moves it later.
        m_begun = std::min(m_begun, *arrived - durationOf(m_frames));
    }
    return m_begun + durationOf(before);
}

StreamCaptureClock::Clock::duration StreamCaptureClock::durationOf(qint64 frames) const
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frames) / m_sampleRate));
}

} // namespace kestrelune
