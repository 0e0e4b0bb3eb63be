#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelune {

class AudioPCMBuffer;

// The pauses of a running recording on the monotonic clock, each from the moment the recording was
// paused to that of its resume. A capture cuts its stream by them at the moments its samples were
// captured, not when they reached it: the microphone and the system audio, delivered each at its own
// pace and in its own lengths, then both leave out the same stretch of sound. A value; its owner
// guards it.
class RecordingPauses {
public:
    using Clock = std::chrono::steady_clock;

    // A pause while paused, or a resume while not, changes nothing.
    void pause(Clock::time_point at);
    void resume(Clock::time_point at);
    [[nodiscard]] bool isPaused() const;
    void clear();

    // How much of the stretch the recording ran in, unpaused.
    [[nodiscard]] Clock::duration recordedWithin(Clock::time_point from, Clock::time_point to) const;

    // What of the buffer was captured while the recording ran, in order: the buffer itself when all of
    // it was, the stretches that were as buffers of their own otherwise. A buffer that does not tell
    // when it was captured counts as captured now, all at once.
    [[nodiscard]] std::vector<std::shared_ptr<AudioPCMBuffer>> keptParts(
        const std::shared_ptr<AudioPCMBuffer> &buffer) const;

private:
    // One without an end still holds.
    struct Span {
        Clock::time_point begun;
        std::optional<Clock::time_point> ended;
    };

    std::vector<Span> m_spans;
};

} // namespace kestrelune
