#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kestrelune {

class AudioPCMBuffer;

// The microphone recorder as the recording engine holds it. Main thread, but for the handlers, which
// run on the capture's output thread.
class MicrophoneRecording {
public:
    using BufferHandler = std::function<void(const std::shared_ptr<AudioPCMBuffer> &buffer)>;
    using WriteFailureHandler = std::function<void(const std::exception_ptr &failure)>;
    // False when the microphone went away while recording and none took its place, true when one is
    // recorded again; on the main thread.
    using InputAvailabilityHandler = std::function<void(bool available)>;

    virtual ~MicrophoneRecording() = default;

    // Receives every buffer that is written (or failed to be written) while recording and not paused.
    [[nodiscard]] virtual BufferHandler onAudioBuffer() const = 0;
    virtual void setOnAudioBuffer(BufferHandler handler) = 0;
    // Told the writer's error each time the file refuses a buffer, on the capture's output thread;
    // the capture goes on. Set before a start.
    virtual void setOnWriteFailure(WriteFailureHandler handler) = 0;
    // Set before a start.
    virtual void setOnInputAvailabilityChange(InputAvailabilityHandler handler) = 0;

    // Each throws the recorder's error. A pause leaves out what was captured from its moment on, up to
    // the moment of the resume, whenever it reaches the recorder.
    virtual void startRecording(const QString &path) = 0;
    virtual void stopRecording() = 0;
    virtual void pauseRecording(std::chrono::steady_clock::time_point at) = 0;
    virtual void resumeRecording(std::chrono::steady_clock::time_point at) = 0;

    [[nodiscard]] virtual bool isRecording() const = 0;
    [[nodiscard]] virtual bool isPaused() const = 0;
};

} // namespace kestrelune
