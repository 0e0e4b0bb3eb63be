#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace kestrelune {

// When the samples of one record stream were captured, on the monotonic clock. The frames count from
// the stream's first, which was captured no later than every delivery allows: no delivery comes before
// its last sample has been captured, and the one that came with the least delay tells it best; those
// that came late (held back a while) move it not.
class StreamCaptureClock {
public:
    using Clock = std::chrono::steady_clock;

    // `begun`: when the first frame was captured at the latest, as far as is known before it comes.
    StreamCaptureClock(double sampleRate, Clock::time_point begun);

    // Counts a delivery of the frames that came at `arrived` (nothing when that tells nothing, as for
    // samples a closing stream hands on) and returns when the first of them was captured.
    Clock::time_point take(qint64 frames, std::optional<Clock::time_point> arrived);

    [[nodiscard]] Clock::time_point begun() const { return m_begun; }
    // Just after the last frame counted.
    [[nodiscard]] Clock::time_point capturedUntil() const { return m_begun + durationOf(m_frames); }
    // How long the frames last at the stream's rate.
    [[nodiscard]] Clock::duration durationOf(qint64 frames) const;

private:
    double m_sampleRate;
    Clock::time_point m_begun;
    qint64 m_frames = 0;
};

} // namespace kestrelune
