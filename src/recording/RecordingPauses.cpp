/*
 * Keeps the pauses as a list of time spans and works out from them what was recorded. Pausing and
 * resuming only append or close a span; the list is then used to subtract pauses from a duration
 * and to cut paused frames out of buffers. Because buffers are cut by their capture time, one that
 * arrives late is still cut in the right place, as long as its spans have not been cleared.
 */
#include "recording/RecordingPauses.h"

#include "platform/media/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrelune {
namespace {

// The same frames of another buffer, in a buffer of their own that tells when its first was captured.
std::shared_ptr<AudioPCMBuffer> framesOf(
    const AudioPCMBuffer &buffer, quint32 first, quint32 count, RecordingPauses::Clock::time_point begun)
{
    const AudioFormat &format = buffer.format();
    auto part = std::make_shared<AudioPCMBuffer>(format, count);
    part->setFrameLength(count);
    // With interleaved 16-bit stereo a frame takes 4 bytes, so first = 100 starts the copy at byte
    // 400.
    const std::size_t frameBytes = format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    for (quint32 plane = 0; plane < format.planeCount(); ++plane) {
        std::memcpy(
            part->plane(plane), buffer.plane(plane) + std::size_t(first) * frameBytes, std::size_t(count) * frameBytes);
    }
    // At 48000 Hz a part starting at frame 480 is stamped 10 ms after the buffer's own time.
    part->setCaptureTime(begun
        + std::chrono::duration_cast<RecordingPauses::Clock::duration>(
            std::chrono::duration<double>(double(first) / format.sampleRate)));
    return part;
}

} // namespace

void RecordingPauses::pause(Clock::time_point at)
{
    // A repeated pause is ignored, so only the last span can be open.
    if (!isPaused()) {
        m_spans.push_back({ at, std::nullopt });
    }
}

void RecordingPauses::resume(Clock::time_point at)
{
    if (isPaused()) {
        // A moment before the pause began is raised to its start, leaving an empty span.
        m_spans.back().ended = std::max(at, m_spans.back().begun);
    }
}

bool RecordingPauses::isPaused() const
{
    return !m_spans.empty() && !m_spans.back().ended;
}

void RecordingPauses::clear()
{
    m_spans.clear();
}

RecordingPauses::Clock::duration RecordingPauses::recordedWithin(Clock::time_point from, Clock::time_point to) const
{
    Clock::duration recorded = to - from;
    for (const Span &span : m_spans) {
        const Clock::time_point begun = std::max(from, span.begun);
        // An open span counts up to `to`. From 0 to 10 s, with pauses at 3 to 5 s and from 8 s on,
        // 6 s remain.
        const Clock::time_point ended = std::min(to, span.ended.value_or(to));
        if (ended > begun) {
            recorded -= ended - begun;
        }
    }
    return recorded;
}

std::vector<std::shared_ptr<AudioPCMBuffer>> RecordingPauses::keptParts(
    const std::shared_ptr<AudioPCMBuffer> &buffer) const
{
    const quint32 frames = buffer->frameLength();
    const std::optional<Clock::time_point> captured = buffer->captureTime();
    if (!captured) {
        // Without a capture time the buffer is judged by the present moment and kept or dropped
        // whole.
        const Clock::time_point now = Clock::now();
        const bool paused = std::ranges::any_of(
            m_spans, [now](const Span &span) { return now >= span.begun && (!span.ended || now < *span.ended); });
        return paused ? std::vector<std::shared_ptr<AudioPCMBuffer>> {} : std::vector { buffer };
    }
    // The first frame captured at or after the moment.
    const double sampleRate = buffer->format().sampleRate;
    const auto frameAt = [&](Clock::time_point at) {
        // At 48000 Hz a moment 10.01 ms in falls at 480.48 and gives frame 481; moments outside
        // the buffer are clamped to its ends.
        const double frame = std::ceil(std::chrono::duration<double>(at - *captured).count() * sampleRate);
        return quint32(std::clamp(frame, 0.0, double(frames)));
    };
    std::vector<std::shared_ptr<AudioPCMBuffer>> kept;
    quint32 next = 0;
    const auto keepUpTo = [&](quint32 end) {
        if (end > next) {
            // A buffer no pause touches is passed on itself, without a copy.
            kept.push_back(next == 0 && end == frames ? buffer : framesOf(*buffer, next, end - next, *captured));
        }
    };
    for (const Span &span : m_spans) {
        const quint32 begun = frameAt(span.begun);
        const quint32 ended = span.ended ? frameAt(*span.ended) : frames;
        if (ended <= next || begun >= frames) {
            continue;
        }
        // For 480 frames and a pause over frames 100 to 199, this keeps 0 to 99, and the call
        // after the loop keeps 200 to 479.
        keepUpTo(begun);
        next = std::max(next, ended);
    }
    keepUpTo(frames);
    return kept;
}

} // namespace kestrelune
