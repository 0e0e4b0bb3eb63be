#pragma once

#include "platform/Error.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kestrelune {

class AudioPCMBuffer;

// A source's failure, telling those who record through the interface whether it found no
// microphone at all.
class AudioCaptureError : public Error {
public:
    [[nodiscard]] virtual bool foundNoInputDevice() const = 0;
};

// Whether the failure, or one that caused it (kept with std::throw_with_nested), is a source that
// found no microphone.
[[nodiscard]] bool foundNoInputDevice(const std::exception_ptr &failure);
// What a recording or a dictation that found no microphone tells the user, with what they can do.
[[nodiscard]] QString noMicrophoneDescription();

// A microphone source as dictation and the microphone recorder drive it. It hands every captured
// chunk to one handler as a buffer of 48 kHz mono 16-bit interleaved PCM that the handler may keep,
// one at a time and in capture order, on the source's own output thread.
class DictationAudioCapturing {
public:
    using BufferHandler = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer)>;
    // Told on the main thread, while capturing, when the microphone went away and no other could take
    // its place (false: nothing is captured from then on), and when one can be captured again (true).
    using InputAvailabilityHandler = std::function<void(bool available)>;
    // A stretch of time in which nothing was captured while capturing, on the monotonic clock: from
    // the moment just after the last sample handed on to that of the first sample of the next buffer.
    using CaptureGapHandler
        = std::function<void(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)>;

    virtual ~DictationAudioCapturing() = default;

    // Kept across starts and stops; set before a start to hear of that capture.
    virtual void setOnInputAvailabilityChange(InputAvailabilityHandler handler) = 0;
    // Told on the output thread, in order with the buffers and just before the first buffer after it,
    // of a gap where the capture went on from one stream of samples to another: while no microphone
    // was there, or while the source changed to another one. Kept across starts and stops; the first
    // buffer of a start has no gap before it.
    virtual void setOnCaptureGap(CaptureGapHandler handler) = 0;

    // Starts capturing into the handler, replacing any earlier one; returns once audio flows.
    // Throws the source's error; one that found no microphone is an AudioCaptureError saying so.
    virtual void start(BufferHandler onAudioBuffer) = 0;
    // Ends capturing and drops the handler: once it returns, no buffer reaches the handler. Never fails.
    virtual void stop() = 0;
    // As stop; a later start sets the source up from nothing. Never fails.
    virtual void tearDown() = 0;
};

} // namespace kestrelune
